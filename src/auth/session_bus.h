#pragma once
// Finding the user's session bus (where the Secret Service lives) for programs that agent hosts
// start with a trimmed environment: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace veltora::auth {

// "unix:path=<run_user_root>/<uid>/bus" when both variables are unset or empty and that path is a
// socket owned by `uid`; nullopt otherwise (a set variable already tells the bus libraries where
// to look).
std::optional<std::string> fallback_session_bus_address(const char* bus_address, const char* runtime_dir, uid_t uid,
                                                         const std::filesystem::path& run_user_root = "/run/user");

// Sets DBUS_SESSION_BUS_ADDRESS to the fallback address when there is one. Changes the
// environment: call first thing in main, before other threads exist.
void adopt_fallback_session_bus();

}  // namespace veltora::auth
