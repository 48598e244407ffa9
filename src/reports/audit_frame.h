#pragma once
// The frame both audit documents share: escaping, the white-label texts, the style sheet with the
// embedded report font, the time format, the project name and the report file in `reports/`.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/markup.h"
#include "database/pool.h"
#include "reports/blocks.h"
#include "reports/inputs.h"

namespace veltora::reports {

// The one-line licence comment, a line break and the @font-face rule, then the fixed rules.
std::string audit_report_css();

// Unix seconds as "%Y-%m-%d %H:%M" in UTC; the empty text for a year outside 0-9999.
std::string format_audit_time(int64_t seconds);

// The name of the project the audit belongs to ("未命名项目" when that project is gone).
// Throws Refusal when no audit has the id; database errors pass unchanged.
std::string get_audit_project_name(db::DbPool& pool, const std::string& audit_id);

// "<li>{text}</li>" for every string of the array value[key], escaped; empty in every other case.
std::string json_list_items(const nlohmann::json& value, std::string_view key);

// "report-{kind}-{host}-{stamp}.html": host from normalize_domain(url) or "site", stamp the UTC
// time "%Y%m%d-%H%M%S".
std::string audit_report_file_name(std::string_view url, std::string_view kind, int64_t now);

// Writes the document into `reports/` of the data folder under a temporary name and renames it into
// place, so a failed write leaves nothing behind; a name already taken (an export of the same site in
// the same second) gets "-2", "-3", … before ".html", never replacing a file. Returns the full path. Throws Refusal with the
// data folder's or the operating system's text.
std::filesystem::path write_audit_report_file(std::string_view url, std::string_view kind, std::string_view html);

}  // namespace veltora::reports
