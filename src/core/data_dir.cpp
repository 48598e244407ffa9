/*
 * Locates, migrates and creates the per-user folders on disk, and turns system error codes into
 * text for the user. The lookups share a few environment helpers: resolve_data_dir takes the
 * platform base, renames a legacy folder into place, then creates the directory and narrows its
 * mode, while the console functions probe a list of candidates and create nothing. No state is
 * kept between calls, so a changed environment variable counts from the next call on.
 */
#include "core/data_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/refusal.h"
#include "core/unicode.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;

// Call it right after the failing system call, before another call can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// stat follows links, so a link to a directory counts as a directory.
bool is_dir_entry(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any failure to read the entry's attributes counts as absent (a dangling link included).
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Renames without ever replacing an existing entry at `to`.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL and ENOSYS mean that the flag or the call is unsupported. Any other error is final:
  // EEXIST must not reach the plain rename below, which could replace the target.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: the caller has just seen `to` absent.
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return last_error();
}

// An empty or relative value counts as unset; a relative one would make the result depend on the
// working directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    const char* what = nullptr;
    switch (ec.value()) {
      case ENOSPC:
      case EDQUOT:
        what = "磁盘空间不足，请清理磁盘后重试";
        break;
      case EFBIG:
        what = "文件大小超出系统限制，请放宽文件大小限制（ulimit -f）后重试";
        break;
      case EROFS:
        what = "文件系统是只读的，请换一个可写的位置后重试";
        break;
      case EIO:
        what = "磁盘读写出错，请检查磁盘后重试";
        break;
      default:
        break;
    }
    if (what != nullptr) return fmt::format("{}：{}", what, ec.message());
  }
  return ec.message();
}

std::optional<fs::path> platform_data_base() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> platform_cache_base() {
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home / ".cache";
  return std::nullopt;
}

namespace {

std::optional<fs::path> data_dir_override() {
  const char* value = std::getenv("VLTR_DATA_DIR");
  if (value != nullptr && is_valid_utf8(value)) return fs::path(value);
  return std::nullopt;
}

// lstat does not follow links, so a dangling link is still found here, unlike in entry_exists.
bool has_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<fs::path> console_data_base() {
  if (auto value = data_dir_override()) return value;
  return platform_data_base();
}

std::vector<fs::path> console_data_dir_candidates() {
  std::vector<fs::path> out;
  if (auto value = data_dir_override()) {
    out.push_back(*value / kDataDirName);
    out.push_back(*value);
  } else if (auto base = platform_data_base()) {
    out.push_back(*base / kDataDirName);
  }
  return out;
}

std::optional<fs::path> find_console_data_dir() {
  for (const fs::path& place : console_data_dir_candidates()) {
    if (has_entry(place / kDatabaseFileName)) return place;
  }
  return std::nullopt;
}

std::error_code create_private_dirs(const fs::path& dir) {
  if (is_dir_entry(dir)) return {};
  fs::path prefix;
  // For "/a/b" the components are "/", "a" and "b", so the prefix grows from "/" to "/a" to
  // "/a/b". The root and the empty component left by a trailing slash need no mkdir.
  for (const auto& component : dir) {
    prefix /= component;
    if (component.empty() || prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    std::error_code ec = last_error();
    // EEXIST is fine when a directory is there, perhaps made by another process a moment ago; a
    // plain file of that name ends the walk with the error.
    if (ec.value() == EEXIST && is_dir_entry(prefix)) continue;
    return ec;
  }
  return {};
}

DataDirResult resolve_data_dir() {
  std::optional<fs::path> base = platform_data_base();
  if (!base) return unexpected(std::string("无法定位系统应用数据目录"));
  fs::path dir = *base / kDataDirName;
  // Once the new name exists, the legacy folder is left where it is, even if both are present.
  if (!entry_exists(dir)) {
    fs::path legacy = *base / kLegacyDataDirName;
    if (is_dir_entry(legacy)) {
      if (std::error_code ec = rename_no_replace(legacy, dir)) {
        return unexpected(
            fmt::format("数据目录迁移失败（{} -> {}）：{}", legacy.string(), dir.string(), os_error_text(ec)));
      }
    }
  }
  if (std::error_code ec = create_private_dirs(dir)) {
    return unexpected(fmt::format("数据目录创建失败（{}）：{}", dir.string(), os_error_text(ec)));
  }
  // A folder made earlier (or by hand) with wider access is narrowed: it holds keys and the database.
  struct stat st {};
  // Mode 0755 & 077 gives 055, so the folder is narrowed; 0700 gives 0 and is left alone.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return dir;
}

std::filesystem::path reports_dir() {
  DataDirResult dir = resolve_data_dir();
  if (!dir.ok()) throw Refusal(dir.error());
  return *dir / "reports";
}

}  // namespace veltora
