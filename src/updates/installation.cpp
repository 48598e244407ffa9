/*
 * Starts the update of the running program from an archive that is already on disk. The given path
 * is matched against the download verified earlier, the file is hashed again, the per-user
 * installation is checked for write access, and only then is a detached process spawned in the
 * --apply-update mode. A background thread waits for that process and clears its pid from the
 * shared, mutex-guarded state, which until then makes further requests fail. Errors come back as
 * text for the user, and success is an empty optional.
 */
#include "updates/installation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "updates/download.h"

extern char** environ;

namespace veltora::updates {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "veltora_lib::updates";
#ifdef VELTORA_TEST_HOOKS
constexpr const char* kInstallRootVariable = "VELTORA_TEST_INSTALL_ROOT";
#endif

// The mutex guards every field below. A nonzero `running` blocks another install until the watcher
// thread has reaped that pid.
struct InstallState {
  std::mutex mutex;
  pid_t running = 0;  // the applying process while it lives
  std::optional<fs::path> program;  // test builds: another program to start
  pid_t wait_pid = 0;               // test builds: another instance to end
};

InstallState& install_state() { return process_singleton<InstallState>(); }

std::string errno_text(int error) { return os_error_text(std::error_code(error, std::generic_category())); }

// Symbolic links are resolved in the part of each path that exists, so two spellings of one folder
// compare equal. An error on either side counts as "not the same".
bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  const fs::path ca = fs::weakly_canonical(a, ec_a);
  const fs::path cb = fs::weakly_canonical(b, ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// Compares resolved paths by components, not by text. With dir /d/versions, /d/versions/ab/bin/x
// gives "ab/bin/x" and is inside, while /d/versions2/x gives "../versions2/x" and is not. The
// folder itself gives "." and counts as inside.
bool is_inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec_p, ec_d;
  const fs::path p = fs::weakly_canonical(path, ec_p);
  const fs::path d = fs::weakly_canonical(dir, ec_d);
  if (ec_p || ec_d) return false;
  const fs::path relative = p.lexically_relative(d);
  return !relative.empty() && *relative.begin() != "..";
}

// Reaps the applying process so that a failed update lets the user try again.
void watch_apply_process(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR repeats it. `status` is
    // meaningful only after a successful wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code, so it lands in the failure branch together with
    // nonzero exits.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      VLOG_INFO(kTarget, "[Update] 更新进程已完成");
    } else {
      VLOG_WARN(kTarget, "[Update] 更新进程失败，状态 {}", status);
    }
    std::lock_guard lock(install_state().mutex);
    // Cleared on success and failure alike, and only if the record still names this child.
    if (install_state().running == pid) install_state().running = 0;
  }).detach();
}

}  // namespace

std::optional<fs::path> install_root() {
#ifdef VELTORA_TEST_HOOKS
  // Only an absolute path is taken from the environment; a relative or empty value falls through
  // to the normal per-user folder.
  if (const char* root = std::getenv(kInstallRootVariable); root && *root == '/') return fs::path(root);
#endif
  const auto base = platform_data_base();
  if (!base) return std::nullopt;
  return *base / kDataDirName;
}

// Follows the kernel's link to the running executable, so the result does not depend on argv[0] or
// the working directory. An empty path signals failure, and install_update refuses to continue
// with it.
fs::path own_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

std::string installation_problem(const fs::path& program, const fs::path& root) {
  // A program already under versions/ skips the folder test, since each release gets a folder of
  // its own there. Elsewhere, an unwritable folder such as /usr/bin leads to the package manager
  // message, while a writable one goes on to the checks of the per-user root.
  if (!is_inside(program, root / "versions")) {
    const fs::path folder = program.parent_path();
    if (::access(folder.c_str(), W_OK) != 0) {
      return fmt::format("当前程序安装在 {}，本用户无法写入，请通过系统的软件包管理器更新", folder.string());
    }
  }
  if (const std::error_code ec = create_private_dirs(root / "versions")) {
    return fmt::format("无法创建安装目录 {}: {}", root.string(), os_error_text(ec));
  }
  // Creating the folders can succeed without proving write access, as they may have existed
  // before. Both are needed: `current` is switched in the root and releases are placed in
  // versions/. errno is read straight after the failing call.
  if (::access(root.c_str(), W_OK) != 0 || ::access((root / "versions").c_str(), W_OK) != 0) {
    return fmt::format("安装目录 {} 无法写入: {}", root.string(), errno_text(errno));
  }
  return {};
}

Expected<pid_t, std::string> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn wants mutable char pointers and a null terminator, hence the copy. `owned` must
  // stay unchanged from here until the spawn, or the pointers in argv would dangle.
  std::vector<std::string> owned = args;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive an exec. Without the empty mask and the default
  // dispositions, the child could inherit a blocked SIGTERM or an ignored SIGCHLD from this
  // program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so the returned value is what
  // gets translated.
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return unexpected(errno_text(error));
  return pid;
}

std::optional<std::string> install_update(const std::string& file_path) {
  const fs::path path(file_path);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link in place of the archive fails the
  // regular-file test below.
  if (file_path.empty() || ::lstat(path.c_str(), &st) != 0) return std::string(kInstallerMissing);

  // Only the archive this process downloaded and verified, where it left it, as a plain file.
  const auto verified = last_verified_download();
  const DataDirResult data_dir = resolve_data_dir();
  if (!verified || !data_dir || !S_ISREG(st.st_mode) || path.string() != verified->path.string() ||
      !same_file_path(path.parent_path(), *data_dir / "updates")) {
    VLOG_WARN(kTarget, "[Update] 拒绝安装未经本次下载校验的文件 {}", file_path);
    return std::string(kNotVerifiedHere);
  }

  // Held from the test of `running` until the new pid is stored, including the hashing. Two
  // simultaneous requests therefore cannot both start a process: the second waits, then finds the
  // pid set.
  std::unique_lock lock(install_state().mutex);
  if (install_state().running != 0) return std::string(kUpdateInProgress);

  // The file may have changed since the download was verified, so its current content is hashed
  // and must equal the remembered digest. The same digest is handed to the new process.
  const auto digest = file_sha256(path);
  if (!digest || *digest != verified->sha256) {
    VLOG_WARN(kTarget, "[Update] 更新包 {} 的校验值已变化", file_path);
    return std::string(kChangedSinceDownload);
  }

  const fs::path program = install_state().program.value_or(own_program());
  const auto root = install_root();
  if (program.empty() || !root) return std::string(kInstallerStartFailed) + "找不到当前程序或安装目录";
  // Judges the running executable even when a test build has substituted another program to start.
  if (const std::string problem = installation_problem(own_program(), *root); !problem.empty()) return problem;

  const pid_t wait_pid = install_state().wait_pid != 0 ? install_state().wait_pid : ::getpid();
  const auto pid = spawn_detached(program, {program.string(), "--apply-update", path.string(), "--sha256", *digest,
                                           "--wait-pid", std::to_string(wait_pid), "--restart"});
  if (!pid) {
    VLOG_ERROR(kTarget, "[Update] 启动更新进程失败: {}", pid.error());
    return std::string(kInstallerStartFailed) + pid.error();
  }
  // Stored before the watcher starts; otherwise a child that ends at once could be cleared first
  // and then recorded as running forever.
  install_state().running = *pid;
  lock.unlock();
  VLOG_INFO(kTarget, "[Update] 已启动更新进程 {}，安装 {}", *pid, file_path);
  watch_apply_process(*pid);
  return std::nullopt;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
void set_install_root(const fs::path& root) {
  if (root.empty()) {
    ::unsetenv(kInstallRootVariable);
  } else {
    ::setenv(kInstallRootVariable, root.c_str(), 1);
  }
}
void set_apply_program(const fs::path& program) {
  std::lock_guard lock(install_state().mutex);
  install_state().program = program.empty() ? std::nullopt : std::optional<fs::path>(program);
}
void set_wait_pid(pid_t pid) {
  std::lock_guard lock(install_state().mutex);
  install_state().wait_pid = pid;
}
bool apply_running() {
  std::lock_guard lock(install_state().mutex);
  return install_state().running != 0;
}
}  // namespace test_hooks
#endif

}  // namespace veltora::updates
