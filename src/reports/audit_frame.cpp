/*
 * Supplies what surrounds the content of both audit pages and puts the finished page on disk. The
 * style text carries the font inside the page, so the saved HTML needs no font file beside it. The
 * time, project name and list helpers turn stored values into text for the renderers. The writer
 * resolves the data folder, names the file from address, kind and current time, and leaves the
 * choice of a free name to write_fresh_file.
 */
#include "reports/audit_frame.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/clock.h"
#include "core/data_dir.h"
#include "core/json_util.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/text_keys.h"
#include "database/repos/projects.h"

namespace veltora::reports {

namespace {


constexpr std::string_view kFontComment =
    "/* VLTR-Report: a subset of Noto Sans SC (variable weight 100-900), the interface font. "
    "Copyright Google Inc. This Font Software is licensed under the SIL Open Font License, Version 1.1 "
    "(http://scripts.sil.org/OFL). */";

// The embedded families come first and installed fonts follow, so text still shows when no font is
// embedded. The renderers use these class names literally (badge, pass, warn, fail, up, down,
// score, num, meta), so rename them in both places.
constexpr std::string_view kRules =
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "body{font-family:'VLTR-Report','VLTR-Symbols','Source Han Sans SC','Noto Sans SC','PingFang SC','Microsoft YaHei',sans-serif;"
    "max-width:900px;margin:24px auto;color:#1e293b}"
    "h1{font-size:22px}"
    "h2{font-size:16px;border-left:4px solid #1d67f0;padding-left:8px}"
    "h3{font-size:13px;margin:10px 0 4px}"
    "table{border-collapse:collapse;width:100%;font-size:13px}"
    "td,th{border:1px solid #e2e8f0;padding:6px 8px;text-align:left;vertical-align:top}"
    "th{background:#f1f5f9}"
    ".meta{color:#64748b;font-size:12px}"
    ".score{display:flex;align-items:center;gap:16px;background:#eff6ff;border:1px solid #bfdbfe;"
    "border-radius:8px;padding:16px 20px}"
    ".score .num{font-size:44px;font-weight:700;color:#1d67f0}"
    "ul{margin:4px 0;padding-left:22px}"
    "li{font-size:13px;line-height:1.7}"
    ".badge{display:inline-block;border-radius:4px;padding:1px 8px;font-size:12px;white-space:nowrap}"
    ".pass{background:#dcfce7;color:#16a34a}"
    ".warn{background:#fef3c7;color:#d97706}"
    ".fail{background:#fee2e2;color:#dc2626}"
    ".up{color:#16a34a;font-weight:700}"
    ".down{color:#dc2626;font-weight:700}"
    // Printed and saved as PDF on A4, whatever the browser's locale would choose.
    "@page{size:A4}";

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr int64_t kYear0 = -62167219200;
constexpr int64_t kYear10000 = 253402300800;

}  // namespace

std::string audit_report_css() {
  const std::string& font = report_font_base64();
  std::string css;
  // Only a size hint, as the font dominates the text; the string still grows if the rules need
  // more.
  css.reserve(font.size() + 2048);
  css += kFontComment;
  css += '\n';
  css += "@font-face{font-family:'VLTR-Report';src:url(data:font/woff2;base64,";
  css += font;
  css += ") format('woff2-variations');font-weight:100 900;font-display:swap}";
  css += report_symbols_rule();
  css += kRules;
  return css;
}

std::string format_audit_time(int64_t seconds) {
  // The lower bound is included and the upper excluded, so 253402300799 is the last second
  // accepted. This keeps the year to four digits at most.
  if (seconds < kYear0 || seconds >= kYear10000) return "";
  // strftime writes the year 0 as "0"; the year is always four digits here.
  std::optional<std::string> year = format_unix_seconds(seconds, false, "%Y");
  std::optional<std::string> rest = format_unix_seconds(seconds, false, "-%m-%d %H:%M");
  if (!year || !rest) return "";
  // A year of "0" gets three zeros, giving "0000-01-01 00:00" for the lower bound. The size test
  // keeps the unsigned subtraction from wrapping.
  return std::string(year->size() < 4 ? 4 - year->size() : 0, '0') + *year + *rest;
}

std::string get_audit_project_name(db::DbPool& pool, const std::string& audit_id) {
  std::string project_id;
  {
    // The inner scope ends the statement and gives up the connection before get_project_profile
    // draws on the same pool.
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT project_id FROM site_audits WHERE id = ?");
    st.bind(1, audit_id);
    if (!st.step()) throw Refusal("no rows returned by a query that expected to return at least one row");
    project_id = st.text(0);
  }
  return db::get_project_profile(pool, project_id).name;
}

std::string json_list_items(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* list = json_member(value, key);
  if (list == nullptr || !list->is_array()) return "";
  std::string out;
  for (const auto& item : *list) {
    // Items that are not strings are skipped: ["a<b", 3] gives one entry, "<li>a&lt;b</li>".
    if (auto text = json_str(item)) out += fmt::format("<li>{}</li>", xml_escape(*text));
  }
  return out;
}

std::string audit_report_file_name(std::string_view url, std::string_view kind, int64_t now) {
  std::string host = normalize_domain(url).value_or("site");
  std::string stamp = format_unix_seconds(now, false, "%Y%m%d-%H%M%S").value_or("");
  // With kind "audit", host "example.com" and now 0 this gives
  // "report-audit-example.com-19700101-000000.html".
  return fmt::format("report-{}-{}-{}.html", kind, host, stamp);
}

std::filesystem::path write_audit_report_file(std::string_view url, std::string_view kind, std::string_view html) {
  DataDirResult data_dir = resolve_data_dir();
  if (!data_dir) throw Refusal(data_dir.error());
  // Built once, outside the callback, so each attempt keeps the same time stamp even if the second
  // changes meanwhile.
  const std::string name = audit_report_file_name(url, kind, unix_now());
  // A second export of the same site within the same second takes "-2" before ".html", as full reports do.
  return write_fresh_file(*data_dir / "reports", [&](int attempt) {
    if (attempt == 1) return name;
    // The 5 is the length of ".html", so this relies on audit_report_file_name ending in exactly
    // that suffix.
    return name.substr(0, name.size() - 5) + "-" + std::to_string(attempt) + ".html";
  }, html);
}

}  // namespace veltora::reports
