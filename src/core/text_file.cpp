#include "core/text_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/data_dir.h"
#include "core/unicode.h"

namespace veltora {

namespace {

std::string errno_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

}  // namespace

Expected<std::string, std::string> read_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                  std::string_view too_large) {
  // Opened without waiting and checked before reading: a FIFO or device would block the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unexpected(errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  // Files of /proc and /sys look regular (size 0) but are the kernel's views, an environment or a
  // memory map among them: never a user's document.
  if (struct statfs fs {}; ::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)) {
    return unexpected(std::string("not a regular file"));
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return unexpected(std::string(too_large));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    if (n == 0) break;
    // Also bounds a file that grows while it is read.
    if (data.size() + static_cast<uint64_t>(n) > max_bytes) return unexpected(std::string(too_large));
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(data)) return unexpected(std::string(kNotUtf8Text));
  return data;
}

}  // namespace veltora
