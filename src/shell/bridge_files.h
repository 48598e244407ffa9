#pragma once
// Files a browser tab exchanges with the program, where the desktop window uses its dialogs: a chosen or
// dropped file is uploaded into `imports/`, and generated files are downloaded from `reports/` and
// `imports/` only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora {

// The largest file a tab may upload.
inline constexpr std::size_t kMaxUploadBytes = 10u * 1024 * 1024;
// What `imports/` may hold at most, uploads and generated files together; uploads last changed more
// than kUploadLifetime ago are removed at the next upload and when the bridge starts.
inline constexpr std::uint64_t kMaxImportsBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kMaxImportsFiles = 1000;
inline constexpr std::chrono::hours kUploadLifetime{24};
// Uploads received at once. A tab uploads one file at a time, so only a script or a flood goes past
// this: the next one is refused from its headers (never kept waiting with its body unread, where its
// time would run out, nor read into memory).
inline constexpr std::size_t kMaxConcurrentUploads = 4;

// The offered name reduced to a plain file name: no folders, no control characters, no leading dots,
// at most 200 bytes of valid UTF-8 (the extension kept); "upload" when nothing is left.
std::string plain_file_name(std::string_view offered);

// Removes the regular files of `<data_dir>/imports/` last changed before `now` - kUploadLifetime, and the
// staged parts of uploads whose program is gone (never a folder or a link); returns how many went.
// Failures are logged.
std::size_t prune_old_uploads(const std::filesystem::path& data_dir,
                              std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

struct UploadRefusal {
  int status = 400;  // the HTTP status to answer with
  std::string text;  // the text to show
};

class StagedFile;

// An upload while its body arrives, streamed into a staged file under `<data_dir>/imports/` (mode 0600).
// From its start it holds its place in the folder: its declared length (the upload cap when none is
// declared) and one file count against the folder's caps, beside what is there, until it is stored or
// dropped. Dropping it before commit() removes what was written. Threads: one at a time per object.
class IncomingUpload {
 public:
  // Prunes old uploads, then refuses an upload over the upload cap, past kMaxConcurrentUploads or
  // past the folder's caps; otherwise opens its staged file.
  static Expected<std::unique_ptr<IncomingUpload>, UploadRefusal> begin(const std::filesystem::path& data_dir,
                                                                         std::string_view offered_name,
                                                                         std::optional<std::uint64_t> declared);
  ~IncomingUpload();
  IncomingUpload(const IncomingUpload&) = delete;
  IncomingUpload& operator=(const IncomingUpload&) = delete;

  // The next bytes; the text to show when they cannot be written (a full disk).
  std::optional<std::string> write(std::string_view bytes);
  // Puts the file in place under its plain name, never replacing a file ("a (2).xlsx" and so on);
  // the stored path, or the text to show.
  Expected<std::filesystem::path, std::string> commit();

 private:
  IncomingUpload(std::unique_ptr<StagedFile> file, std::uint64_t reserved);
  void release();

  std::unique_ptr<StagedFile> file_;
  std::string staging_name_;
  std::uint64_t reserved_ = 0;
  bool held_ = true;
};

// The real path of a regular file inside `<data_dir>/reports/` or `<data_dir>/imports/` (symbolic links
// resolved first), or the text to show when the path names anything else.
Expected<std::filesystem::path, std::string> downloadable_file(const std::filesystem::path& data_dir,
                                                               std::string_view requested);

// The Content-Type and Content-Disposition of a download.
std::string_view download_content_type(const std::filesystem::path& file);
std::string attachment_disposition(std::string_view file_name);

}  // namespace veltora
