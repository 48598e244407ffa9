#pragma once
// Reading entries of a zip archive (xlsx workbooks, docx documents). The files come from users, so
// every entry is inflated under a cap with a running count: a small archive can inflate to gigabytes,
// and the size the directory claims is not to be trusted.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/text_file.h"

namespace veltora::zip {

struct OpenError {
  enum class Kind {
    File,        // the file cannot be opened (a folder among them): the system's text
    NotRegular,  // a FIFO, device or socket, or a file under /proc or /sys: never read
    LinkInPath,  // opened with PathLinks::Refuse and a part of the path is a symbolic link
    Archive,     // it is no zip archive (or a damaged one): the archive reader's text
  };
  Kind kind;
  std::string text;
  int error_number = 0;  // errno for File
};

struct EntryError {
  enum class Kind {
    Missing,  // no entry of that name
    Open,     // the entry cannot be opened: encrypted, unsupported compression, damaged header, I/O
    Data,     // inflating failed (damaged data, checksum)
    TooLarge, // it inflates to more than the cap
  };
  Kind kind;
  std::string text;  // the archive reader's text; empty for Missing and TooLarge
};

enum class NameMatch { Exact, IgnoreCase };

class Archive;

// One opened entry, ready to be inflated.
class Entry {
 public:
  Entry(Entry&&) noexcept;
  Entry& operator=(Entry&&) noexcept;
  ~Entry();

  // The whole inflated data, refused once it passes `cap` bytes.
  Expected<std::string, EntryError> read_all(std::size_t cap);

 private:
  friend class Archive;
  struct Impl;
  explicit Entry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Archive {
 public:
  // Opens regular files only (open_regular_file). `check_consistency` also compares every local
  // header with the central directory up front.
  static Expected<Archive, OpenError> open(const std::filesystem::path& path, bool check_consistency = false,
                                           PathLinks links = PathLinks::Follow);
  // The archive in a file already opened; takes the file over.
  static Expected<Archive, OpenError> open(RegularFile file, bool check_consistency = false);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // An entry whose directory size already passes `cap` fails as TooLarge without being opened.
  Expected<Entry, EntryError> open_entry(std::string_view name, std::size_t cap, NameMatch match = NameMatch::Exact);

  // open_entry and read_all in one.
  Expected<std::string, EntryError> read(std::string_view name, std::size_t cap, NameMatch match = NameMatch::Exact);

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltora::zip
