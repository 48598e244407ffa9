#pragma once
// Release version texts as the update check compares them: dot-separated unsigned numbers, an
// optional leading lower-case "v", anything unreadable counting as 0.

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace veltora::updates {

// Never empty: "" reads as {0}, "1..3" as {1, 0, 3}, "0.1.53-beta" as {0, 1, 0}, "V1.0.0" as {0, 0, 0}.
std::vector<std::uint64_t> parse_version(std::string_view text);

// The order of `a` relative to `b`, missing positions counting as 0 (0.1.52 equals 0.1.52.0).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace veltora::updates
