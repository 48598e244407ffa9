// The --apply-update mode: the archive is read once, its bytes hashed as libarchive takes them and
// extracted into a staging folder that only becomes a release folder when the digest matched; then
// `current` is switched by a rename, the running instance asked to quit and the new release started.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/owner_pid.h"
#include "core/text_keys.h"
#include "updates/installation.h"

namespace veltora::updates {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "veltora_lib::updates";
// Limit for the wait in ask_to_quit. When it runs out the update goes on all the same, so this
// bounds the delay and does not guarantee that the old instance has gone.
constexpr auto kQuitWait = 30s;
constexpr const char* kUsage = "用法: veltora --apply-update <archive> --sha256 <hex> --wait-pid <pid> [--restart]";

std::string errno_text(int error) { return os_error_text(std::error_code(error, std::generic_category())); }

// Exactly 64 hex digits, the length of a SHA-256 in text. Both letter cases pass, which is why
// apply_update lowers the option before comparing.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

// The archive's bytes as libarchive asks for them, each one hashed on the way.
struct HashingReader {
  int fd = -1;
  EVP_MD_CTX* digest = nullptr;
  std::array<char, 1 << 16> buffer{};
  int error = 0;

  // Returns the byte count, 0 at the end of the file or -1 with `error` set. A read cut short by a
  // signal is repeated, so it neither ends the stream nor skips bytes in the digest.
  ssize_t next() {
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        return -1;
      }
      if (n > 0) EVP_DigestUpdate(digest, buffer.data(), static_cast<size_t>(n));
      return n;
    }
  }
};

// Read callback for libarchive. The block points into the reader's own buffer, so it holds only
// until the next call; a return of 0 tells libarchive that the input has ended.
la_ssize_t read_archive_bytes(struct archive* in, void* client, const void** block) {
  auto* reader = static_cast<HashingReader*>(client);
  const ssize_t n = reader->next();
  if (n < 0) {
    archive_set_error(in, reader->error, "%s", errno_text(reader->error).c_str());
    return ARCHIVE_FATAL;
  }
  *block = reader->buffer.data();
  return n;
}

// The entry's path inside the tree ("" for the tree itself), or nullopt when it would leave it.
std::optional<std::string> inside_path(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::string_view rest(name);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest == ".") rest = {};
  if (rest.starts_with("/")) return std::nullopt;
  for (const auto& segment : fs::path(rest)) {
    if (segment == "..") return std::nullopt;
  }
  return std::string(rest);
}

// A link target that, read from the link's folder, stays inside the tree.
bool link_stays_inside(const std::string& entry, const char* target) {
  if (target == nullptr || *target == '\0' || *target == '/') return false;
  long depth = 0;
  for (const auto& segment : fs::path(entry).parent_path()) {
    if (!segment.empty() && segment != ".") ++depth;
  }
  for (const auto& segment : fs::path(target)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Extracts `fd` into `into` and returns the digest of every byte of the file, or the text of the failure.
Expected<std::string, std::string> extract_hashed(int fd, const fs::path& into) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return unexpected(std::string("digest unavailable"));
  // Declared before `in`, and so destroyed after it: libarchive holds a raw pointer to this reader
  // until the archive is freed.
  auto reader = std::make_unique<HashingReader>();
  reader->fd = fd;
  reader->digest = digest.get();

  std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_xz(in.get());
  archive_read_support_format_tar(in.get());
  // No owner flag is given, so the extracted files belong to the user running the update and not
  // to the owner recorded in the archive.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open(in.get(), reader.get(), nullptr, read_archive_bytes, nullptr) != ARCHIVE_OK) {
    return unexpected("解压更新包失败: " + archive_text(in.get()));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated throughout the loop; results below ARCHIVE_WARN end the extraction.
    if (r < ARCHIVE_WARN) return unexpected("解压更新包失败: " + archive_text(in.get()));
    const char* name = archive_entry_pathname(entry);
    const auto inside = inside_path(name);
    const auto type = archive_entry_filetype(entry);
    // Only regular files, folders and symlinks that stay inside are accepted. Hard links are
    // tested separately because libarchive reports them through their own field, not through the
    // file type.
    const bool allowed_type = archive_entry_hardlink(entry) == nullptr &&
                              (type == AE_IFREG || type == AE_IFDIR ||
                               (type == AE_IFLNK && inside && link_stays_inside(*inside, archive_entry_symlink(entry))));
    if (!inside || !allowed_type) return unexpected(fmt::format("更新包含不安全的条目: {}", name ? name : ""));
    // The entry for the tree itself ("./") needs no work, as the staging folder already exists.
    if (inside->empty()) continue;
    archive_entry_set_pathname(entry, (into / *inside).c_str());
    // Drops setuid, setgid and sticky bits and write access for group and others: 04777 becomes
    // 0755, and 0664 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return unexpected("解压更新包失败: " + archive_text(out.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return unexpected("解压更新包失败: " + archive_text(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
        return unexpected("解压更新包失败: " + archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return unexpected("解压更新包失败: " + archive_text(out.get()));
  }
  // Closing applies the folder times and modes that libarchive put off until the contents were
  // written, so its result counts as well; here even a warning fails.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return unexpected("解压更新包失败: " + archive_text(out.get()));
  // Whatever follows the archive's end still belongs to the file the digest covers.
  for (ssize_t n = reader->next(); n != 0; n = reader->next()) {
    if (n < 0) return unexpected("读取更新包失败: " + errno_text(reader->error));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes.data(), &length);
  std::string hex;
  // Two lower-case digits for each byte, so 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", bytes[i]);
  return hex;
}

// Sends SIGTERM and waits until the process is gone or the time is up. It reports nothing to the
// caller: a failure or timeout is only logged.
void ask_to_quit(pid_t pid) {
  // For kill, 0 and negative numbers mean process groups or every process, and 1 is init, so none
  // of them may be signalled. Our own pid would end the update half-way.
  if (pid <= 1 || pid == ::getpid()) return;
  if (::kill(pid, SIGTERM) != 0) {
    // ESRCH means the instance has already ended, which is the wanted state and gives no warning.
    if (errno != ESRCH) VLOG_WARN(kTarget, "[Update] 无法通知运行中的实例 {} 退出: {}", pid, errno_text(errno));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      VLOG_WARN(kTarget, "[Update] 运行中的实例 {} 未在时限内退出", pid);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Points `current` at `target` (relative to the root) by renaming a fresh link over it.
std::optional<std::string> switch_current(const fs::path& root, const fs::path& target) {
  const fs::path fresh = root / fmt::format("current.new-{}", ::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0) return "切换当前版本失败: " + errno_text(errno);
  if (::rename(fresh.c_str(), (root / "current").c_str()) != 0) {
    // Saved first, because the unlink below may change errno.
    const int error = errno;
    ::unlink(fresh.c_str());
    return "切换当前版本失败: " + errno_text(error);
  }
  return std::nullopt;
}

// Removes the staging folder unless released.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    if (!released_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }
  void release() { released_ = true; }

 private:
  fs::path path_;
  bool released_ = false;
};

}  // namespace

// Three outcomes: nullopt when the program was not started in this mode, the usage text when the
// arguments are wrong, and otherwise the options. A flag that lacks its value falls through to the
// usage text; when a flag is repeated, the last value wins.
std::optional<Expected<ApplyOptions, std::string>> parse_apply_options(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--apply-update") return std::nullopt;
  if (argc < 3) return Expected<ApplyOptions, std::string>(unexpected(std::string(kUsage)));
  ApplyOptions options;
  options.archive = argv[2];
  bool has_pid = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--restart") {
      options.restart = true;
    } else if (arg == "--sha256" && i + 1 < argc) {
      options.sha256 = argv[++i];
    } else if (arg == "--wait-pid" && i + 1 < argc) {
      char* end = nullptr;
      const long pid = std::strtol(argv[++i], &end, 10);
      // Refuses an empty value, trailing characters as in "12x", zero, negatives, and numbers that
      // do not fit a 32-bit pid.
      if (end == argv[i] || *end != '\0' || pid <= 0 || pid > 0x7fffffff) {
        return Expected<ApplyOptions, std::string>(unexpected(std::string(kUsage)));
      }
      options.wait_pid = static_cast<pid_t>(pid);
      has_pid = true;
    } else {
      return Expected<ApplyOptions, std::string>(unexpected(std::string(kUsage)));
    }
  }
  // Also catches a missing --sha256, as the empty default is not 64 digits long.
  if (!is_hex_digest(options.sha256) || !has_pid || options.archive.empty()) {
    return Expected<ApplyOptions, std::string>(unexpected(std::string(kUsage)));
  }
  return Expected<ApplyOptions, std::string>(std::move(options));
}

// Returns nullopt on success and the user's text on failure. Nothing visible changes until the
// digest and the program have been checked; after that come the release rename, the switch of
// `current`, the quit request and the start, in that order.
std::optional<std::string> apply_update(const ApplyOptions& options, const fs::path& root) {
  if (const std::string problem = installation_problem(own_program(), root); !problem.empty()) return problem;

  // One update at a time; the lock ends with the process.
  const fs::path lock_path = root / "update.lock";
  // Close-on-exec matters here: a started release that inherited the descriptor would keep the
  // lock after this process ends and block the next update.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return "无法锁定安装目录: " + errno_text(errno);
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return std::string(kUpdateInProgress);

  // The file is opened once, and the type check and the extraction use this same descriptor, so
  // replacing the path meanwhile has no effect. A symlink as the last path component is refused.
  const int fd = ::open(options.archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return std::string(kInstallerMissing);
  }

  const fs::path versions = root / "versions";
  std::error_code ec;
  // What an interrupted update left behind; no other update runs while the lock is held.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".staging-")) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  ec.clear();
  Staging staging(versions / fmt::format(".staging-{}", ::getpid()));
  if (!fs::create_directory(staging.path(), ec)) {
    ::close(fd);
    return "无法创建安装目录: " + os_error_text(ec);
  }
  const auto digest = extract_hashed(fd, staging.path());
  ::close(fd);
  if (!digest) return digest.error();
  if (*digest != ascii_lower(options.sha256)) return "更新包校验失败（sha256 不匹配）：" + *digest;

  struct stat program {};
  // lstat does not follow links, so a bin/veltora that is itself a symlink is refused, as is one
  // its owner may not execute.
  if (::lstat((staging.path() / "bin" / "veltora").c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return std::string("更新包中没有可运行的 bin/veltora");
  }

  // The folder name is the first 12 of the 64 digest digits, so the same archive leads to the same
  // folder each time.
  const std::string name = digest->substr(0, 12);
  const fs::path release = versions / name;
  const fs::path previous = fs::read_symlink(root / "current", ec);
  const bool had_previous = !ec;
  // Must come before the removal below, which would otherwise delete the release that is in use.
  if (had_previous && previous.lexically_normal() == fs::path("versions") / name) return std::string("该版本已经安装");
  // A folder of this name that is not current is a leftover, and rename cannot replace a folder
  // that has contents.
  fs::remove_all(release, ec);
  if (::rename(staging.path().c_str(), release.c_str()) != 0) return "安装新版本失败: " + errno_text(errno);
  staging.release();
  if (auto error = switch_current(root, fs::path("versions") / name)) {
    // Without the link nothing points at the new folder, so it is taken away again and a later
    // attempt starts afresh.
    fs::remove_all(release, ec);
    return error;
  }
  VLOG_INFO(kTarget, "[Update] 新版本已安装到 {}", release.string());

  ask_to_quit(options.wait_pid);
  if (!options.restart) return std::nullopt;
  const fs::path started = root / "current" / "bin" / "veltora";
  const auto pid = spawn_detached(started, {started.string()});
  // Success here means only that the program was started; how it runs afterwards is not watched.
  if (pid) return std::nullopt;

  // The new release does not start: the old one becomes current again and starts instead.
  VLOG_ERROR(kTarget, "[Update] 启动新版本失败: {}", pid.error());
  // With a previous link the old target is restored exactly as it was read; without one the link
  // is removed, as there was none before.
  if (had_previous) {
    if (auto error = switch_current(root, previous)) VLOG_ERROR(kTarget, "[Update] {}", *error);
  } else {
    ::unlink((root / "current").c_str());
  }
  const fs::path old_program = own_program();
  if (!old_program.empty()) {
    if (const auto old = spawn_detached(old_program, {old_program.string()}); !old) {
      VLOG_ERROR(kTarget, "[Update] 启动原版本失败: {}", old.error());
    }
  }
  // The failure is returned even when the old program started again, so run_apply_update still
  // exits with 1.
  return "启动新版本失败: " + pid.error();
}

// Turns the result into an exit code, 0 or 1. The error text goes to the log and to stderr.
int run_apply_update(const ApplyOptions& options) {
  const auto root = install_root();
  if (!root) {
    std::fprintf(stderr, "%s\n", "找不到用户的安装目录");
    return 1;
  }
  VLOG_INFO(kTarget, "[Update] 开始安装 {}", options.archive.string());
  if (const auto error = apply_update(options, *root)) {
    VLOG_ERROR(kTarget, "[Update] 安装失败: {}", *error);
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return 0;
}

}  // namespace veltora::updates
