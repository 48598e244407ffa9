/*
 * Carries output from a path the user chose to a finished file on disk. chosen_output_file vets
 * the path and splits it into folder and name; the StagedFile constructor opens the temporary,
 * write() gathers text in memory, flush() hands it to stdio, and commit() closes the file before
 * it renames it. write_fresh_file runs the same sequence on a name it has reserved. System errors
 * go through fail_with as exceptions, and the destructor then removes a temporary that was not
 * committed.
 */
#include "core/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/refusal.h"
#include "core/uuid.h"

namespace veltora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_with(std::error_code ec) { throw Refusal(os_error_text(ec)); }
[[noreturn]] void fail_with_errno(int err) { fail_with(std::error_code(err, std::generic_category())); }

#ifdef VELTORA_TEST_HOOKS
// The largest size_t stands for "no failure set", so a limit of 0 remains usable and fails the
// first flush that has data.
constexpr size_t kNoFailure = static_cast<size_t>(-1);
std::atomic<size_t> g_fail_after{kNoFailure};
#endif

constexpr int kMaxNumberedNames = 1000;

// "a.xlsx", then "a (2).xlsx", "a (3).xlsx", …; a name without an extension (or a dot file) gets the
// number at its end.
std::string numbered_name(const std::string& name, int n) {
  // The first candidate is the plain name. Later ones split at the last dot only: "a.tar.gz"
  // becomes "a.tar (2).gz", and ".env" becomes ".env (2)".
  if (n == 1) return name;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would count as below
    // 0x20 without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

}  // namespace

ChosenFile chosen_output_file(std::string_view text) {
  if (text.empty()) throw Refusal("未指定保存路径");
  if (has_control_character(text)) throw Refusal("保存路径不能包含换行等控制字符");
  const fs::path path{std::string(text)};
  if (!path.is_absolute()) throw Refusal("保存路径必须是绝对路径：" + std::string(text));
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") throw Refusal("保存路径缺少文件名：" + std::string(text));
  check_replaceable_target(path);
  return {path.parent_path(), name.string()};
}

void check_replaceable_target(const fs::path& target) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a folder is seen as a link and
  // accepted.
  const fs::file_status entry = fs::symlink_status(target, ec);
  if (ec || entry.type() == fs::file_type::not_found || entry.type() == fs::file_type::regular ||
      entry.type() == fs::file_type::symlink) {
    return;  // a path that cannot be looked at fails later with the system's own reason
  }
  const char* what = entry.type() == fs::file_type::directory ? "是文件夹" : "不是普通文件（如管道或设备）";
  throw Refusal(fmt::format("目标{}，不会覆盖：{}", what, target.string()));
}

fs::path write_fresh_file(const fs::path& dir, const std::function<std::string(int attempt)>& name_of,
                          std::string_view text) {
  if (std::error_code ec = create_private_dirs(dir)) fail_with(ec);
  for (int attempt = 1;; ++attempt) {
    const std::string name = name_of(attempt);
    const fs::path target = dir / name;
    // The name is reserved by an empty file of its own, which the staged file then replaces.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A taken name moves on to the next attempt, so name_of has to vary with its argument. On
      // the last attempt EEXIST is reported like any other error.
      if (errno == EEXIST && attempt < kMaxNumberedNames) continue;
      fail_with_errno(errno);
    }
    ::close(fd);
    try {
      // The default options replace an existing file, which is needed here because the reservation
      // already stands at the target.
      StagedFile file(dir, name);
      file.write(text);
      return file.commit();
    } catch (...) {
      std::error_code ignored;
      // Unwinding has already destroyed the StagedFile and its temporary; what remains to be
      // removed is the empty reservation.
      fs::remove(target, ignored);
      throw;
    }
  }
}

std::string write_failed_text(const fs::path& path, std::string_view reason) {
  return "无法写入 " + path.string() + "：" + std::string(reason);
}

StagedFile::StagedFile(const fs::path& dir, const std::string& name, StagedFileOptions options)
    : final_(dir / name), options_(options) {
  if (options_.create_folder) {
    if (std::error_code ec = create_private_dirs(dir)) fail_with(ec);
  } else if (std::error_code ec; !fs::is_directory(dir, ec)) {
    fail_with_errno(ec ? ec.value() : ENOENT);
  }
  // Refused early so nothing is written in vain; commit() checks again without a race.
  if (std::error_code ec; !options_.replace_existing && !options_.number_when_taken &&
                          fs::exists(fs::symlink_status(final_, ec))) {
    fail_with_errno(EEXIST);
  }
  if (options_.replace_existing) check_replaceable_target(final_);
  temp_ = dir / (options_.staging_prefix.empty() ? "." + name + "." + new_uuid_v4() + ".tmp"
                                                 : "." + options_.staging_prefix + new_uuid_v4() + ".tmp");
  // O_EXCL makes the open fail rather than reuse an entry of that name. The umask can still clear
  // bits of the requested mode, which is why commit() sets them again.
  const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(options_.mode.value_or(0666)));
  if (fd < 0) fail_with_errno(errno);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    // Saved first, because close and unlink may overwrite errno. The cleanup is done by hand since
    // a constructor that throws does not run its own destructor.
    const int err = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    fail_with_errno(err);
  }
  // The spare room lets small writes cross the flush threshold without making the buffer grow.
  buffer_.reserve(kFlushAt + 4096);
}

StagedFile::~StagedFile() {
  // file_ is still set only if commit() did not get as far as taking the handle over.
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

void StagedFile::write(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kFlushAt) flush();
}

void StagedFile::flush() {
  if (buffer_.empty()) return;
#ifdef VELTORA_TEST_HOOKS
  // With a limit of 10, 8 bytes written and 5 waiting, 13 exceeds 10, so 2 more bytes go out
  // before the failure.
  if (const size_t limit = g_fail_after.load(); limit != kNoFailure && written_ + buffer_.size() > limit) {
    const size_t room = limit > written_ ? limit - written_ : 0;
    [[maybe_unused]] const size_t put = std::fwrite(buffer_.data(), 1, room, file_);
    std::fflush(file_);
    written_ += room;
    fail_with_errno(ENOSPC);
  }
#endif
  // A short write may leave errno at zero, which would read as success, so EIO takes its place.
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail_with_errno(errno ? errno : EIO);
  written_ += buffer_.size();
  buffer_.clear();
}

fs::path StagedFile::commit() {
  flush();
  FILE* f = file_;
  // The local f owns the handle from here on. Without this reset a later throw would make the
  // destructor close it a second time.
  file_ = nullptr;
  if (options_.mode && ::fchmod(::fileno(f), static_cast<mode_t>(*options_.mode)) != 0) {
    const int err = errno;
    std::fclose(f);
    fail_with_errno(err);
  }
  // fsync covers only what the kernel already holds, so the stdio buffer has to be flushed first.
  if (options_.sync && (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0)) {
    const int err = errno;
    std::fclose(f);
    fail_with_errno(err);
  }
  // Closing can flush remaining bytes and report a late write error, so it comes before the rename
  // makes the file visible.
  if (std::fclose(f) != 0) fail_with_errno(errno);
  if (options_.replace_existing) {
    check_replaceable_target(final_);  // something may have been put there while the file was written
    std::error_code ec;
    fs::rename(temp_, final_, ec);
    if (ec) fail_with(ec);
  } else if (options_.number_when_taken) {
    const fs::path dir = final_.parent_path();
    const std::string name = final_.filename().string();
    for (int n = 1;; ++n) {
      const fs::path candidate = dir / numbered_name(name, n);
      // RENAME_NOREPLACE tests and renames in one step, so an entry that appears meanwhile gives
      // EEXIST instead of being overwritten, and the loop tries the next number.
      if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        final_ = candidate;
        break;
      }
      if (errno != EEXIST || n == kMaxNumberedNames) fail_with_errno(errno);
    }
  } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
    fail_with_errno(errno);
  }
  // Set only after the rename has succeeded; on an earlier failure the destructor still removes
  // the temporary.
  committed_ = true;
  if (options_.sync) {
    // The rename itself reaches the disk with the folder's entry.
    if (int dir = ::open(final_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return final_;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
void fail_staged_writes_after(std::optional<size_t> bytes) { g_fail_after = bytes.value_or(kNoFailure); }
}  // namespace test_hooks
#endif

}  // namespace veltora
