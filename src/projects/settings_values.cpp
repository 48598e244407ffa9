/*
 * Parses stored setting texts strictly: the whole text must be one number in range.
 */
#include "projects/settings_values.h"

#include <charconv>

namespace veltora::projects {

// "+587" gives 587; "587 " has a character left over and "70000" overflows 16 bits, so both give
// 465.
uint16_t smtp_port_from_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return kDefaultSmtpPort;
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultSmtpPort;
  return port;
}

std::optional<int64_t> eula_time_from_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts a minus itself, so without this test "+-5" would read as -5.
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace veltora::projects
