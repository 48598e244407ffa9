/*
 * Opens a path and reads it whole into a string, refusing what is no regular file. Control runs
 * from read_text_file through open_regular_file to read_text, with open_without_links doing the
 * opening when links are refused. The type checks look at the open descriptor, not at the path
 * again, so what was checked is what gets read. FileHandle owns each descriptor, so early returns
 * need no cleanup.
 */
#include "core/text_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/data_dir.h"
#include "core/unicode.h"

namespace veltora {

namespace {

// O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
// terminal from becoming the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::string errno_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

OpenFileError system_error(int err) { return {OpenFileError::Kind::System, errno_text(err), err}; }

OpenFileError link_in_path() { return {OpenFileError::Kind::LinkInPath, std::string(kLinkInPath)}; }

// Looks at the entry itself, not its target. A failed lookup counts as no link, so the caller then
// reports its own error.
bool is_link_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Walks the path one component at a time from "/" (or the working folder), opening each folder
// with O_NOFOLLOW, then the file itself with O_NOFOLLOW.
Expected<FileHandle, OpenFileError> open_without_links(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  // The <= handles the part after the last slash. "/a//./b/" gives "a" and "b", while ".." is kept
  // and opened like a folder.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  // O_PATH needs no read permission on the folder; the descriptor only serves as the base of the
  // next openat.
  FileHandle dir(::open(!text.empty() && text.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return unexpected(system_error(errno));
  if (parts.empty()) return dir;  // "/" or ".": a folder, refused by the caller
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    FileHandle next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // Saved first, because the lookup in is_link_at may overwrite errno.
      const int err = errno;
      // O_PATH opens a link itself, which O_DIRECTORY then refuses as no folder.
      if ((err == ENOTDIR || err == ELOOP) && is_link_at(dir.get(), parts[i])) return unexpected(link_in_path());
      return unexpected(system_error(err));
    }
    // The move closes the previous folder, so the walk holds one folder open between steps.
    dir = std::move(next);
  }
  FileHandle file(::openat(dir.get(), parts.back().c_str(), kReadFlags | O_NOFOLLOW));
  if (file.get() < 0) {
    const int err = errno;
    // Without O_PATH, O_NOFOLLOW reports a link as ELOOP; the lookup confirms it.
    if (err == ELOOP && is_link_at(dir.get(), parts.back())) return unexpected(link_in_path());
    return unexpected(system_error(err));
  }
  return file;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<RegularFile, OpenFileError> open_regular_file(const std::filesystem::path& path, PathLinks links) {
  FileHandle handle;
  if (links == PathLinks::Refuse) {
    auto opened = open_without_links(path);
    if (!opened) return unexpected(std::move(opened.error()));
    handle = std::move(*opened);
  } else {
    handle = FileHandle(::open(path.c_str(), kReadFlags));
    if (handle.get() < 0) return unexpected(system_error(errno));
  }
  // Checked on the opened handle before anything is read.
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return unexpected(system_error(errno));
  // Opening a folder read-only succeeds, so the error is supplied here.
  if (S_ISDIR(st.st_mode)) return unexpected(system_error(EISDIR));
  const OpenFileError not_regular{OpenFileError::Kind::NotRegular, std::string(kNotRegularFile)};
  if (!S_ISREG(st.st_mode)) return unexpected(not_regular);
  // If fstatfs itself fails, the file is accepted as regular.
  if (struct statfs fs {}; ::fstatfs(handle.get(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)) {
    return unexpected(not_regular);
  }
  ::fcntl(handle.get(), F_SETFL, ::fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
  return RegularFile{std::move(handle), static_cast<uint64_t>(st.st_size)};
}

Expected<std::string, std::string> read_text(RegularFile& file, uint64_t max_bytes, std::string_view too_large) {
  if (file.size > max_bytes) return unexpected(std::string(too_large));
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.handle.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is repeated.
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    if (n == 0) break;
    // Also bounds a file that grows while it is read.
    if (data.size() + static_cast<uint64_t>(n) > max_bytes) return unexpected(std::string(too_large));
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, since a character may straddle two buffer fills.
  if (!is_valid_utf8(data)) return unexpected(std::string(kNotUtf8Text));
  return data;
}

Expected<std::string, std::string> read_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                  std::string_view too_large, PathLinks links) {
  auto file = open_regular_file(path, links);
  // Only the text is passed on; the kind and error number end here.
  if (!file) return unexpected(std::move(file.error().text));
  return read_text(*file, max_bytes, too_large);
}

}  // namespace veltora
