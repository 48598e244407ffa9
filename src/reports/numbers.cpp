/*
 * Writes doubles as report text, passing each through finite_or_zero before formatting, with
 * rounded built on coord and percent on decimals.
 */
#include "reports/numbers.h"

#include <charconv>
#include <cmath>

#include "core/numfmt.h"

namespace veltora::reports {

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

std::string decimals(double x, int n) { return format_fixed(finite_or_zero(x), n); }

std::string coord(double x) {
  x = finite_or_zero(x);
  // -0.0 equals 0 as well, so a small negative value that rounds to zero loses its sign here.
  if (x == 0) return "0";
  if (std::fabs(x) < 1e16) return plain_number(x);
  // Whole numbers this large: the shortest significant digits, then zeros (fixed notation would
  // spell out the exact binary value).
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string sci(buffer, result.ptr);
  // For 1.5e20 the text is "1.5e+20": digits "15", exponent 20, so 21 - 2 = 19 zeros are appended.
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  const size_t exponent = static_cast<size_t>(std::stoi(sci.substr(e + 1)));
  if (digits.size() < exponent + 1) digits.append(exponent + 1 - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string rounded(double x) { return coord(round_half_away(finite_or_zero(x))); }

std::string size_text(double x) {
  x = finite_or_zero(x);
  // The clamp comes before the cast, which is undefined for a double outside the integer's range;
  // 12.9 gives "12".
  if (x < 0) x = 0;
  if (x > 4294967295.0) x = 4294967295.0;
  return std::to_string(static_cast<uint64_t>(x));
}

std::string percent(double value) { return decimals(finite_or_zero(value) * 100.0, 0) + "%"; }

}  // namespace veltora::reports
