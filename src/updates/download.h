#pragma once
// Downloading the release archive named by the verified manifest into the data directory's
// `updates` folder: streamed to a private temporary file, bounded by the manifest's size, its
// SHA-256 checked on a read-back, then moved to its final name. The archive verified last is
// remembered (path and digest) so that only it can be installed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::updates {

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // announced length, 0 when none
  double percentage = 0;
  std::string status;  // "downloading", "verifying", "completed"
};

// The archive a download of this process verified.
struct VerifiedDownload {
  std::filesystem::path path;
  std::string sha256;  // lower-case hex
};

inline constexpr std::string_view kDefaultArchiveName = "update.tar.xz";

// The last path segment of `url` when it is a plain name ([A-Za-z0-9._+-]{1,128}, no leading
// "."), else "update.tar.xz". Query and fragment are not part of the name.
std::string archive_file_name(std::string_view url);

// The name with its extension (after the last "." that is not the first character) replaced by
// "tmp", or ".tmp" appended when it has none: "update.tar.xz" gives "update.tar.tmp".
std::string temporary_file_name(std::string_view name);

// Keeps the three most recently written archives (".tar.xz", name without "update.") and removes
// every "*.tmp". Failures are skipped.
void tidy_updates_folder(const std::filesystem::path& dir);

// Lower-case hex SHA-256 of a file read in chunks; the error is the system's text.
Expected<std::string, std::string> file_sha256(const std::filesystem::path& file);

// The whole download. `url` and `checksum` must be those of this platform's entry in the verified
// manifest (fetched once when none is held yet). The error is the text for the user; on an error
// no final file is produced and no temporary one is left.
Expected<std::filesystem::path, std::string> download_update(const std::string& url, const std::string& checksum,
                                                             std::int64_t now_unix,
                                                             const std::function<void(const DownloadProgress&)>& progress);

std::optional<VerifiedDownload> last_verified_download();

}  // namespace veltora::updates
