/*
 * Locates the running executable, the folder with its resources and the user's home. resource_dir
 * builds on program_path, so in test builds an overridden program path moves the resources too.
 */
#include "core/app_paths.h"
#include "core/log.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace veltora {

namespace fs = std::filesystem;

namespace {

#ifdef VELTORA_TEST_HOOKS
std::mutex g_program_mutex;
fs::path g_program_override;
#endif

}  // namespace

fs::path program_path() {
#ifdef VELTORA_TEST_HOOKS
  {
    std::lock_guard lock(g_program_mutex);
    if (!g_program_override.empty()) return g_program_override;
  }
#endif
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("无法确定程序路径: " + ec.message());
  return exe;
}

fs::path resource_dir() {
  fs::path dir;
  // An unknown program path is only logged here; callers get an empty path instead of the
  // exception.
  try {
    dir = program_path().parent_path();
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib", "[App] 程序路径未知，不找程序旁的资源: {}", e.what());
    return {};
  }
  std::error_code ec;
  // For /opt/app/bin/prog this is /opt/app/share/veltora. It counts as installed only if it has an
  // icons folder; otherwise the program's own folder is used.
  const auto installed = dir.parent_path() / "share" / "veltora";
  if (fs::is_directory(installed / "icons", ec)) return installed;
  return dir;
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for no fixed limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit; the buffer doubles until it does or has reached 1 MiB. The
  // found strings point into this buffer, so the path is built before it goes away.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') return fs::path(found->pw_dir);
  return std::nullopt;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
void set_program_path(const fs::path& path) {
  std::lock_guard lock(g_program_mutex);
  g_program_override = path;
}
}  // namespace test_hooks
#endif

}  // namespace veltora
