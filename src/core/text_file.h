#pragma once
// Opening files a user named, and reading a whole file that must hold UTF-8 text. Only regular
// files are read: a FIFO or device would block the reader, a folder is no document, and the
// kernel's files under /proc and /sys (an environment, a memory map) look regular but are no
// user's file.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora {

inline constexpr std::string_view kNotUtf8Text = "文件不是有效的 UTF-8 文本";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kLinkInPath = "symbolic link in the path";

// A file descriptor, closed with the object.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class PathLinks {
  Follow,  // symbolic links anywhere in the path are followed
  Refuse,  // no part of the path may be a symbolic link: each folder is opened without following
           // one, so the file read is the one the path names, whatever changes meanwhile
};

struct OpenFileError {
  enum class Kind {
    System,      // the operating system's text ("No such file or directory"), errno in error_number
    NotRegular,  // kNotRegularFile: a FIFO, device, socket, or a file under /proc or /sys
    LinkInPath,  // kLinkInPath: with PathLinks::Refuse, a part of the path is a symbolic link
  };
  Kind kind;
  std::string text;
  int error_number = 0;
};

struct RegularFile {
  FileHandle handle;  // open for reading (blocking reads), at offset 0
  uint64_t size = 0;  // as the file system reported it when opened
};

// Opens `path` for reading when it is a regular file, without waiting on a FIFO or device. A folder
// gives the system's "Is a directory".
Expected<RegularFile, OpenFileError> open_regular_file(const std::filesystem::path& path,
                                                       PathLinks links = PathLinks::Follow);

// The rest of an opened file when it is valid UTF-8 (a byte-order mark is kept: callers decide about
// it); otherwise the operating system's text or kNotUtf8Text. A file larger than `max_bytes` is
// refused with `too_large` before anything is read (and one that grows past it while read).
Expected<std::string, std::string> read_text(RegularFile& file,
                                             uint64_t max_bytes = std::numeric_limits<uint64_t>::max(),
                                             std::string_view too_large = {});

// open_regular_file and read_text in one; every error as its text.
Expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                  uint64_t max_bytes = std::numeric_limits<uint64_t>::max(),
                                                  std::string_view too_large = {},
                                                  PathLinks links = PathLinks::Follow);

}  // namespace veltora
