#pragma once
// How the settings page's stored texts read back: each reader falls back to its default on odd values.

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltora::projects {

inline constexpr uint16_t kDefaultSmtpPort = 465;

// A decimal 0..65535 with an optional leading "+"; anything else gives 465.
uint16_t smtp_port_from_text(std::string_view text);

// A signed 64-bit decimal with an optional sign; anything else gives nothing.
std::optional<int64_t> eula_time_from_text(std::string_view text);

}  // namespace veltora::projects
