#pragma once
// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/veltora.desktop
// (~/.config when XDG_CONFIG_HOME is unset or relative), started without extra arguments.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltora::desktop {

std::filesystem::path autostart_entry();

// Writes the entry for `program` atomically. Throws std::runtime_error.
void enable_autostart(const std::filesystem::path& program);
// Removes the entry; a missing one is fine. Throws std::runtime_error.
void disable_autostart();
bool autostart_enabled();

// One argument of an Exec line, quoted and escaped as a desktop entry requires.
std::string desktop_exec_argument(std::string_view argument);

}  // namespace veltora::desktop
