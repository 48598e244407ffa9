/*
 * Turns dotted version text into a list of numbers and orders two such lists from left to right.
 * The first position that differs decides, so 0.2 is above 0.1.99.
 */
#include "updates/versions.h"

#include <charconv>

#include "core/unicode.h"

namespace veltora::updates {

namespace {

std::uint64_t segment_value(std::string_view segment) {
  segment = trim_ws(segment);
  // One plus sign is accepted: "+5" gives 5, while "++5" fails the digit check and gives 0.
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
  // A number too large for 64 bits, such as 18446744073709551616, also gives 0.
  return ec == std::errc() && end == segment.data() + segment.size() ? value : 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = trim_ws(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = text.find('.');
    // Without a dot, substr takes the rest of the text. A trailing dot leaves an empty last
    // segment, so "1." gives {1, 0}.
    parts.push_back(segment_value(text.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace veltora::updates
