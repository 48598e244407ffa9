/*
 * Works out a D-Bus session address from the uid when the environment gives none, then exports it
 * for bus libraries that read the variable later.
 */
#include "auth/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace veltora::auth {

std::optional<std::string> fallback_session_bus_address(const char* bus_address, const char* runtime_dir, uid_t uid,
                                                         const std::filesystem::path& run_user_root) {
  if ((bus_address != nullptr && *bus_address != '\0') || (runtime_dir != nullptr && *runtime_dir != '\0')) {
    return std::nullopt;
  }
  // For uid 1000 and the default root this is /run/user/1000/bus. lstat then judges the entry
  // itself, so a symlink there is refused even when it leads to a socket.
  const std::filesystem::path socket = run_user_root / std::to_string(uid) / "bus";
  struct stat st {};
  // Another user's socket is never used: the secrets asked for there would not be this user's.
  if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) return std::nullopt;
  return "unix:path=" + socket.string();
}

void adopt_fallback_session_bus() {
  if (auto address = fallback_session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                  std::getenv("XDG_RUNTIME_DIR"), ::getuid())) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  }
}

}  // namespace veltora::auth
