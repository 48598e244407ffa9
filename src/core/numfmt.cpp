/*
 * Rounds numbers, turns them into percents and renders them as text. The conversions to int64_t
 * check the range before they cast, since casting a double that does not fit is undefined;
 * whole_percent relies on saturating_i64 for this.
 */
#include "core/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace veltora {

double round_half_away(double x, int digits) {
  if (digits == 0) return std::round(x);
  double scale = std::pow(10.0, digits);
  return std::round(x * scale) / scale;
}

int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (x >= kLimit) return std::numeric_limits<int64_t>::max();
  // Exactly -2^63 is not below the limit: it fits int64_t and goes through the cast.
  if (x < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

int64_t whole_percent(double rate) { return saturating_i64(std::round(rate * 100.0)); }

int64_t truncating_percent(int64_t value, int64_t divisor) {
  if (divisor == 0) divisor = 1;
  // The product can outgrow 64 bits, so it is formed in 128; -2 of 3 gives -200 / 3 = -66.
  __int128 q = static_cast<__int128>(value) * 100 / divisor;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

std::string format_fixed(double x, int decimals) {
  if (decimals < 0) decimals = 0;
  int size = std::snprintf(nullptr, 0, "%.*f", decimals, x);
  if (size <= 0) return std::string();
  // One byte more than the text, for the terminator snprintf writes; resize drops it again.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, x);
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string plain_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation of the largest double needs 309 digits before the point; small magnitudes
  // need up to ~330 characters after it.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  if (result.ec != std::errc()) return format_fixed(x, 0);
  return std::string(buffer, result.ptr);
}

}  // namespace veltora
