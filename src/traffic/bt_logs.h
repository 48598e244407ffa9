#pragma once
// What each of the panel's log files is (a fixed rule table over the name and its folder) and a
// plain-language explanation of the whole list: the parser model's text when it answers usefully
// (cached under a fingerprint of the list), else a fixed summary.
//
//   auto kind = traffic::classify_bt_log_file("a.com.error.log", "");   // site_error, 「a.com」
//
// Threads: any; the cache lives in the setting bt_logs_ai_explain (last writer wins).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::traffic {

inline constexpr std::string_view kNoLogList = "还没有日志清单——先点「拉取日志列表」";
inline constexpr size_t kExplainMinChars = 60;  // a model text must be longer than this

struct LogFileClass {
  std::string kind;  // site_access, archive, site_error, waf, panel, system, default, other
  std::string label;
  bool analyzable = false;
  std::string note;
};

// The first matching row of the rule table, over the lower-cased name and relative folder.
LogFileClass classify_bt_log_file(std::string_view name, std::string_view rel_dir);

// Each listed file with "kind", "label", "analyzable" and "note" added, in listing order.
nlohmann::json classify_listed_files(const nlohmann::json& files);

// {"files": the classified files, newest first}, or the listing's error text.
Expected<nlohmann::json, std::string> classify_bt_log_files(db::DbPool& pool);

// Lowercase hex MD5 of the sorted "name|size" texts joined by ";": the same for any order.
std::string bt_logs_fingerprint(const nlohmann::json& files);

// The prompt for the classified files; sizes and ages relative to `now` (Unix seconds).
std::string build_bt_logs_explain_prompt(const nlohmann::json& files, int64_t now);

// The fixed summary of the classified files.
std::string bt_logs_rule_summary(const nlohmann::json& files);

// The explanation object {cached, fingerprint, generatedAt, provider?, source, text}. Throws Refusal
// with the listing's text, the empty-list text or a failed cache write; database errors pass.
nlohmann::json explain_bt_logs_ai(db::DbPool& pool, bool refresh);

}  // namespace veltora::traffic
