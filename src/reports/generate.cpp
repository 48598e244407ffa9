/*
 * Turns a project's stored data into a finished report file. generate_report waits for its turn,
 * reads the figures, starts the commentaries in parallel, collects them, renders one of the two
 * pages and writes it. Metrics and profile are required, so their errors reach the caller, while a
 * failed read of the source map or the audit is logged and replaced by an empty value. The
 * remaining functions are conversions that work on their arguments alone, apart from the one that
 * writes the file.
 */
#include "reports/generate.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/data_dir.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/siphash.h"
#include "core/staged_file.h"
#include "core/unicode.h"
#include "database/repos/projects.h"
#include "database/repos/site_audits.h"
#include "metrics/project_metrics.h"
#include "reports/ai_sections.h"
#include "reports/blocks.h"
#include "reports/documents.h"
#include "reports/read.h"
#include "reports/report_jobs.h"
#include "sources/source_analysis.h"
#include "sources/source_map.h"

namespace veltora::reports {

namespace {

using nlohmann::json;

// Both limits cover the brand part only. With prefix, stamp and extension the longest
// first-attempt name is 7 + 180 + 1 + 15 + 5 = 208 bytes, below the 255 that common file systems
// allow.
constexpr size_t kBrandMaxChars = 64;
// Three-byte characters meet this limit first: 60 of them fill 180 bytes, before the count reaches
// 64.
constexpr size_t kBrandMaxBytes = 180;
constexpr size_t kTopIssues = 3;

// The list row supplies the id and the competitor flag, the second read the full record. A record
// gone between the two reads counts as no audit.
std::optional<ReportAuditSummary> newest_audit(db::DbPool& pool, const std::string& project_id) {
  try {
    const std::vector<db::SiteAuditListRow> rows = db::list_site_audit_rows(pool, project_id, 1);
    if (rows.empty()) return std::nullopt;
    std::optional<db::SiteAuditRow> row = db::get_site_audit_row(pool, rows.front().id);
    if (!row) return std::nullopt;
    return report_audit_summary(*row, rows.front().is_competitor);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::reports", "[Report] 项目 {} 的体检记录读取失败，报告不含体检部分: {}", project_id, e.what());
    return std::nullopt;  // a report goes out without its audit section rather than not at all
  }
}

// On failure the nullptr becomes a JSON null, so the renderers still receive a value they can read
// from.
json source_map_or_null(db::DbPool& pool, const std::string& project_id) {
  try {
    return sources::build_source_map(pool, project_id, true);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::reports", "[Report] 项目 {} 的信源地图读取失败，报告不含信源地图: {}", project_id, e.what());
    return nullptr;
  }
}

// The sources note: the analysis runs on a thread of its own with copies of its inputs, so one
// that passes its limit is left to finish while the report goes on without it.
std::future<ReportNote> start_sources_note(const db::DbPool& pool, const std::string& project_id) {
  // A future from std::async would block in its destructor until the task ends. A promise with a
  // detached thread lets the caller drop the future at its limit, and the shared pointer keeps the
  // promise alive for the thread.
  auto promise = std::make_shared<std::promise<ReportNote>>();
  std::future<ReportNote> future = promise->get_future();
  std::thread([promise, pool, project_id]() {
    // Starts as the fallback, so an analysis that throws delivers the same note the caller uses
    // after a timeout.
    ReportNote note{"", "rule"};
    try {
      const json result = sources::analyze_cited_sources(pool, project_id, "sources", false);
      note.text = read_text(result, {"text"});
      if (is_text_at(result, {"source"})) note.source = read_text(result, {"source"});
    } catch (const std::exception& e) {
      // no citations, or a failed read: the section goes without a note
      VLOG_WARN("veltora_lib::reports", "[Report] 项目 {} 的信源解读未生成: {}", project_id, e.what());
    }
    // Reached after a caught exception as well; a promise destroyed without a value would make
    // get() throw broken_promise.
    promise->set_value(std::move(note));
  }).detach();
  return future;
}

std::future<ReportNote> start_section_note(const db::DbPool& pool, const std::string& project_id,
                                           const std::string& brand, const char* kind, const std::string& fingerprint,
                                           const json& metrics) {
  // The launch policy is explicit because the default may defer the call until get(), which would
  // run the commentaries one after another. std::async copies the arguments, so the task does not
  // depend on the caller's references.
  return std::async(std::launch::async, ai_report_section, pool, project_id, brand, std::string(kind), fingerprint,
                    metrics);
}

// The first attempt carries no number: "report-Acme-<stamp>.html", then
// "report-Acme-<stamp>-2.html". The stamp falls back to zeros, so the name keeps its shape.
std::string report_name(std::string_view brand, int64_t now, int attempt) {
  std::string stamp = format_unix_seconds(now, false, "%Y%m%d-%H%M%S").value_or("00000000-000000");
  std::string name = "report-" + std::string(brand) + "-" + stamp;
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name + ".html";
}

}  // namespace

std::string metrics_fingerprint(const json& metrics) {
  auto value = [&](Path path) {
    const json* v = read_at(metrics, path);
    // A missing value is written as null, which keeps an absent score distinct from a score of 0.
    return dump_compact(v ? *v : json(nullptr));
  };
  // byDay enters only as its number of entries, byProvider as its whole JSON. A score of 71.5 from
  // 40 samples after 38, with 12 day entries, gives "71.5|40|38|12|[...]".
  std::string text = value({"score", "overall"}) + "|" + value({"score", "samples"}) + "|" +
                     value({"previousScore", "samples"}) + "|" +
                     std::to_string(read_list(metrics, {"byDay"}).size()) + "|" + value({"score", "byProvider"});
  // This byte is part of the hashed input; leaving it out would change every fingerprint.
  text.push_back(static_cast<char>(0xFF));
  // Sixteen digits and the terminating zero; the padded format keeps leading zeros, so the length
  // is fixed.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, text)));
  return hex;
}

std::string strip_report_font(std::string_view html) {
  const size_t start = html.find(texts::kFontStart);
  const size_t end = html.find(texts::kFontEnd);
  if (start == std::string_view::npos || end == std::string_view::npos || start >= end) return std::string(html);
  // One copy of what is kept: the report may be many megabytes.
  const std::string_view head = html.substr(0, start);
  // The cut includes both markers: the head ends before the first and the tail begins after the
  // last byte of the second.
  const std::string_view tail = html.substr(end + texts::kFontEnd.size());
  std::string out;
  out.reserve(head.size() + tail.size());
  out.append(head).append(tail);
  return out;
}

std::string audit_time_text(int64_t unix_seconds) {
  // 0001-01-01 and 9999-12-31 23:59:59 UTC
  if (unix_seconds < -62135596800LL || unix_seconds > 253402300799LL) return "";
  return format_unix_seconds(unix_seconds, false, "%Y-%m-%d %H:%M").value_or("");
}

// JSON that cannot be parsed is replaced by null and does not fail the summary; URL, competitor
// flag and time are still filled in.
ReportAuditSummary report_audit_summary(const db::SiteAuditRow& row, bool is_competitor) {
  ReportAuditSummary summary;
  summary.url = row.url;
  summary.is_competitor = is_competitor;
  const json groups = parse_json(row.groups_json).value_or(json());
  double weighted = 0, weights = 0;
  for (const json& element : read_list(groups)) {
    AuditGroupScore group = audit_group_score(element);
    // A group without a positive weight is listed but does not count. Scores 90 at weight 3 and 60
    // at weight 1 give 330 / 4 = 82.5.
    if (group.weight > 0) {
      weighted += group.score * group.weight;
      weights += group.weight;
    }
    summary.groups.push_back(std::move(group));
  }
  // Without any weighted group the score is 0, which also avoids dividing by zero.
  summary.score = weights > 0 ? weighted / weights : 0;
  const json checks = parse_json(row.checks_json).value_or(json());
  for (const json& check : read_list(checks)) {
    ++summary.checks_total;
    const std::string status = check.is_object() ? read_text(check, {"status"}) : "";
    const bool fail = is_text_at(check, {"status"}) && status == "fail";
    const bool warn = is_text_at(check, {"status"}) && status == "warn";
    if (fail) ++summary.checks_fail;
    if (warn) ++summary.checks_warn;
    // Anything that is neither fail nor warn counts as passed, a missing or unknown status
    // included, so the three counters add up to checks_total.
    if (!fail && !warn) ++summary.checks_pass;
    // Issues are taken in the order of the list, failures and warnings alike; later ones are
    // counted but not named.
    if ((fail || warn) && is_text_at(check, {"title"}) && summary.top_issues.size() < kTopIssues) {
      summary.top_issues.push_back(read_text(check, {"title"}));
    }
  }
  summary.audited_at = audit_time_text(row.created_at);
  return summary;
}

std::vector<PlatformChange> platform_changes(const json& metrics) {
  // Baseline: the previous round's rate per platform, the same figures section 一 compares with.
  std::map<std::string, double> baseline;
  // The map puts the result in id order, and emplace keeps the first of two rows with the same
  // provider.
  for (const json& row : read_list(metrics, {"previousScore", "byProvider"})) {
    if (!is_text_at(row, {"provider"})) continue;
    baseline.emplace(read_text(row, {"provider"}), read_number(row, {"mentionRate"}));
  }
  std::vector<PlatformChange> changes;
  for (const auto& [provider, previous_rate] : baseline) {
    const json* latest = nullptr;
    for (const json& item : read_list(metrics, {"latest"})) {
      if (is_text_at(item, {"provider"}) && read_text(item, {"provider"}) == provider) {
        latest = &item;
        break;
      }
    }
    if (!latest) continue;
    // Rates are fractions: 0.50 now against 0.42 before gives a change of 8 points.
    changes.push_back({platform_display_name(provider), (read_number(*latest, {"mentionRate"}) - previous_rate) * 100});
  }
  return changes;
}

std::string report_file_brand(std::string_view brand) {
  // Must come before the loop, which takes each character's length from its first byte alone and
  // relies on the rest being there.
  const std::string text = sanitize_utf8(brand);
  std::string out;
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < kBrandMaxChars) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view ch(text.data() + i, len);
    i += len;
    uint32_t cp = lead;
    // Control characters end at 0x9F, so only one- and two-byte characters need their real code
    // point. Longer ones keep the lead byte, 0xE0 or more, which passes the test below. The bytes
    // C2 85 decode to 0x85 and are dropped.
    if (len == 2) cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(ch[1]) & 0x3Fu);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    std::string chunk(ch);
    if (len == 1 && std::string_view("\"*/:<>?\\|").find(ch[0]) != std::string_view::npos) chunk = "-";
    // A single dot stays: "a.b" is unchanged, while "a...b" becomes "a-b".
    if (len == 1 && ch[0] == '.' && i < text.size() && text[i] == '.') {
      // a run of two or more dots becomes one "-"
      while (i < text.size() && text[i] == '.') ++i;
      chunk = "-";
    }
    // Stops at the first piece that does not fit, so no character is split. Dropped control
    // characters use up neither limit.
    if (out.size() + chunk.size() > kBrandMaxBytes) break;
    out += chunk;
    ++chars;
  }
  return out;
}

std::filesystem::path write_report_file(const std::filesystem::path& dir, std::string_view brand, int64_t now,
                                        std::string_view html) {
  const std::string safe_brand = report_file_brand(brand);
  return write_fresh_file(dir, [&](int attempt) { return report_name(safe_brand, now, attempt); }, html);
}

std::filesystem::path generate_report(db::DbPool& pool, const std::string& project_id, bool brief, ReportJob* job) {
  // Taken before any read, so a report that had to wait shows the figures as they are after the
  // wait. The turn is held until the function returns.
  const ReportTurn turn(job);
  const json metrics = metrics::compute_project_metrics(pool, project_id);
  const json source_map = source_map_or_null(pool, project_id);
  const ReportAuditSummary audit = newest_audit(pool, project_id).value_or(ReportAuditSummary{});
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  const std::vector<PlatformChange> changes = platform_changes(metrics);
  const std::string fingerprint = metrics_fingerprint(metrics);

  // The five commentaries run side by side on threads of their own, whatever the runtime's size;
  // each limit counts from its own call.
  const auto sources_deadline = std::chrono::steady_clock::now() + report_limits().source_analysis;
  std::future<ReportNote> sources_note = start_sources_note(pool, project_id);
  std::future<ReportNote> sections[4];
  // The positions must match the sections[] indexes read below, or a commentary lands in the wrong
  // section.
  const char* const kinds[] = {"overview", "platform", "trend", "sentiment"};
  for (size_t i = 0; i < 4; ++i) {
    sections[i] = start_section_note(pool, project_id, profile.brand_name, kinds[i], fingerprint, metrics);
  }
  ReportNotes notes;
  // Since all four are already running, these waits together last about as long as the slowest
  // one, not the sum.
  notes.overview = sections[0].get();
  notes.platform = sections[1].get();
  notes.trend = sections[2].get();
  notes.sentiment = sections[3].get();
  // The deadline may have passed during the waits above; wait_until then returns at once, and a
  // note that is ready is still used.
  notes.sources = sources_note.wait_until(sources_deadline) == std::future_status::ready ? sources_note.get()
                                                                                          : ReportNote{"", "rule"};

  const WhiteLabel white_label = load_white_label(pool);
  // One clock reading serves both the page and the file name, so they refer to the same moment.
  const int64_t now = unix_now();
  const std::string html =
      brief ? render_brief_report(white_label, profile.name, profile.brand_name, metrics, source_map, audit, notes, now)
            : render_full_report(white_label, profile.name, profile.brand_name, metrics, source_map, audit, changes,
                                 notes, now);
  const auto path = write_report_file(reports_dir(), profile.brand_name, now, html);
  // Listed as done before the turn passes on, so the list never shows more running than may run.
  if (job) job->finish(path);
  return path;
}

}  // namespace veltora::reports
