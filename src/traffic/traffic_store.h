#pragma once
// Traffic imports: one parsed access log stored for a project (the import row and its per-day, path
// and extras rows), the list of a project's latest imports, the analysis document of one import and
// its deletion. Documents are JSON objects with their members in ascending byte order.
//
//   nlohmann::json summary = traffic::import_access_log(pool, project_id, "/var/log/nginx/access.log");
//   nlohmann::json doc = traffic::build_traffic_analysis(pool, summary["importId"], std::nullopt);
//
// Text for the user is thrown as Refusal; database errors pass through as DbError (their text is the
// answer). The expected project id (MCP tools, command line) refuses another project's import.
// Threads: any; blocking (the import reads the whole file), so callers run it off the event loop.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "traffic/access_log.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::traffic {

inline constexpr std::string_view kNoParsedLines =
    "未能从该文件解析出任何日志行。当前支持 nginx combined 格式（宝塔面板「网站→日志」导出即此格式，含 .log 与 .log.gz "
    "自动解压）；自定义日志格式暂不支持——请确认导出的是访问日志。";
inline constexpr std::string_view kImportMissing = "导入记录不存在";
inline constexpr std::string_view kProjectMissing = "项目不存在";
inline constexpr std::string_view kImportNotOwned = "导入记录不存在或不属于该项目";
inline constexpr size_t kPathsPerKey = 50;
inline constexpr size_t kTopDirs = 20;
inline constexpr int kListLimit = 50;

// Parses the file and stores the result in one transaction: a failed import stores nothing. A
// project id without a project is refused (kProjectMissing) before the file is read.
// Answers {"importId", "totalLines", "parsedLines", "crawlerHits", "referrerHits", "incomplete"}:
// "incomplete" is null for a file read to its end, else {"reason", "linesRead", "stoppedAtByte",
// "fileSize", "message"} (a truncated or damaged gzip, trailing bytes, a read error: only the lines
// before that point are counted and stored).
nlohmann::json import_access_log(db::DbPool& pool, const std::string& project_id, const std::string& file_path,
                                 const ParseLimits& limits = {});

// The project's imports, newest first (same second: later insert first), at most 50.
nlohmann::json list_traffic_imports(db::DbPool& pool, const std::string& project_id);

nlohmann::json build_traffic_analysis(db::DbPool& pool, const std::string& import_id,
                                      const std::optional<std::string>& expected_project);

// Deletes the import and, through the foreign keys, its detail rows.
void delete_traffic_import(db::DbPool& pool, const std::string& import_id,
                           const std::optional<std::string>& expected_project);

// The text after the last "/" or "\" (both count on every platform).
std::string_view last_path_component(std::string_view file_name);

}  // namespace veltora::traffic
