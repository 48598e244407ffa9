#pragma once
// The pull of one log file from the BT panel into a private folder of this user, and its import:
// the file's folder is listed for its size, then the download channel streams it to disk chunk by
// chunk; a refused channel falls back to the whole-read interface (up to 200 MiB), whose answer is
// also kept on disk and decoded in chunks.
//
//   nlohmann::json summary = traffic::pull_bt_log_file(pool, project_id, " sub/a.log ");
//
// Each pull writes into a fresh sub-folder (mkdtemp) of `$XDG_CACHE_HOME/veltora/vltr-bt-logs`,
// opened without following links, so two pulls never share a file; the sub-folder is locked while
// the pull runs and removed when it ends, and a pull first removes the sub-folders no pull holds (left
// by a process that was killed). Failures are thrown as Refusal.
// Threads: any; pulls run side by side.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::traffic {

inline constexpr int64_t kPullMaxBytes = int64_t{2} << 30;         // exactly 2 GiB is accepted
inline constexpr int64_t kWholeReadMaxBytes = int64_t{200} << 20;  // exactly 200 MiB is accepted
inline constexpr int kPullTimeoutSeconds = 600;
inline constexpr std::string_view kPullFolderName = "vltr-bt-logs";
inline constexpr std::string_view kInvalidLogPath = "无效的日志文件路径";
inline constexpr std::string_view kNotALogFile = "仅支持拉取访问日志文件（.log / .log.gz 及其切割存档）";

struct RemoteLogName {
  std::string cleaned;  // as the answer's "remoteName"
  std::string dir;      // the folder without its trailing "/" ("" for the log folder itself)
  std::string base;     // what follows the last "/"
};

// Trims, drops leading "/", turns "\" into "/"; refuses "", "..", names without ".log" (in any case)
// and names ending with "/", in that order.
Expected<RemoteLogName, std::string> clean_remote_log_name(std::string_view remote);

// The private folder for pulled files, created 0700 when missing; refused when it is not a real
// folder of this user that others cannot write.
Expected<std::filesystem::path, std::string> private_pull_folder();

// The whole pull: {"importId", "totalLines", "parsedLines", "crawlerHits", "referrerHits",
// "source": "bt-panel", "remoteName"}.
nlohmann::json pull_bt_log_file(db::DbPool& pool, const std::string& project_id, std::string_view remote_name);

}  // namespace veltora::traffic
