#pragma once
// Files a browser tab exchanges with the program, where the desktop window uses its dialogs: a chosen or
// dropped file is uploaded into `imports/`, and generated files are downloaded from `reports/` and
// `imports/` only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The offered name reduced to a plain file name: no folders, no control characters, no leading dots,
// at most 200 bytes of valid UTF-8 (the extension kept); "upload" when nothing is left.
std::string plain_file_name(std::string_view offered);

// Removes the regular files of `<data_dir>/imports/` last changed before `now` - kUploadLifetime (never
// a folder or a link); returns how many went. Failures are logged.
std::size_t prune_old_uploads(const std::filesystem::path& data_dir,
                              std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Stores the bytes under `<data_dir>/imports/` (mode 0600, never replacing a file: "a (2).xlsx" and so on)
// and returns the stored path, or the text to show. Old uploads are pruned first; an upload that would
// take the folder past its caps is refused. Uploads are stored one at a time.
Expected<std::filesystem::path, std::string> store_upload(const std::filesystem::path& data_dir,
                                                          std::string_view offered_name, std::string_view bytes);

// The real path of a regular file inside `<data_dir>/reports/` or `<data_dir>/imports/` (symbolic links
// resolved first), or the text to show when the path names anything else.
Expected<std::filesystem::path, std::string> downloadable_file(const std::filesystem::path& data_dir,
                                                               std::string_view requested);

// The Content-Type and Content-Disposition of a download.
std::string_view download_content_type(const std::filesystem::path& file);
std::string attachment_disposition(std::string_view file_name);

}  // namespace veltora
