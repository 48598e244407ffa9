#pragma once
// Installing a verified release archive into the per-user installation and restarting into it.
//
// The per-user installation (its root is `$XDG_DATA_HOME/veltora`, else `~/.local/share/veltora`):
//   versions/<first 12 hex of the archive's SHA-256>/bin/veltora   one folder per installed release
//   current -> versions/<…>                                        the release that starts, switched atomically
//   update.lock                                                    held while an update is applied
//
// `install_update` (the running program) checks the archive the download verified and starts this
// program again in its own mode: veltora --apply-update <archive> --sha256 <hex> --wait-pid <pid>
// --restart. That mode extracts, switches `current`, asks the running instance to quit and starts
// the new release.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::updates {

inline constexpr std::string_view kInstallerMissing = "安装文件不存在";
inline constexpr std::string_view kInstallerStartFailed = "启动安装程序失败: ";
inline constexpr std::string_view kNotVerifiedHere = "只能安装本次下载并校验过的更新包";
inline constexpr std::string_view kChangedSinceDownload = "更新包在下载后被改动，已拒绝安装";
inline constexpr std::string_view kUpdateInProgress = "更新正在进行中";

// The root of the per-user installation; nullopt when no per-user base folder is known.
std::optional<std::filesystem::path> install_root();

// The program that applies updates: this very executable.
std::filesystem::path own_program();

// Why the running program cannot be updated by this user (empty when it can): it lives outside the
// per-user installation in a folder this user may not write, or the per-user root cannot be made.
std::string installation_problem(const std::filesystem::path& program, const std::filesystem::path& root);

// Starts `program` with exactly `args` (argv[0] is the program path): a new session, an empty signal
// mask, standard streams on /dev/null and no other descriptor inherited. The error is the system's text.
Expected<pid_t, std::string> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The command `install_update`: the text for the user on an error, when nothing was started.
std::optional<std::string> install_update(const std::string& file_path);

struct ApplyOptions {
  std::filesystem::path archive;
  std::string sha256;
  pid_t wait_pid = 0;
  bool restart = false;
};

// The arguments after the program name, when they start with "--apply-update"; nullopt otherwise.
// A malformed command line gives the text to print.
std::optional<Expected<ApplyOptions, std::string>> parse_apply_options(int argc, char** argv);

// The whole --apply-update mode against `root`. On an error (the text returned) the old release
// stays current and no new release is started.
std::optional<std::string> apply_update(const ApplyOptions& options, const std::filesystem::path& root);

// Entry of the mode from main: logs, prints a failure to stderr, returns the exit code.
int run_apply_update(const ApplyOptions& options);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: the installation root (also for the programs this one starts, through the
// environment), the program `install_update` starts, and the pid it asks to wait for.
void set_install_root(const std::filesystem::path& root);
void set_apply_program(const std::filesystem::path& program);
void set_wait_pid(pid_t pid);
// Whether the applying process started last is still running.
bool apply_running();
}  // namespace test_hooks
#endif

}  // namespace veltora::updates
