#pragma once
// The plain records that report generation fills and the renderers read, and the white-label loader
// (also used by the site-audit exports).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::reports {

// The white-label texts of every exported report.
struct WhiteLabel {
  std::string name;
  std::string color;
  std::string footer;
};

// Settings wl_name, wl_color, wl_footer in that order; an unreadable, absent or empty value gives
// the default, any other text is used as stored (a name of blanks stays). Never fails.
WhiteLabel load_white_label(db::DbPool& pool);

struct AuditGroupScore {
  std::string label;
  double score = 0;
  double weight = 0;
};

// One stored group element: `label` when a text, `score` and `weight` when numbers; anything else
// (a non-object element included) gives an empty label and zeros.
AuditGroupScore audit_group_score(const nlohmann::json& element);

// The newest site audit as the renderers see it; checks_total 0 means there is none to show.
struct ReportAuditSummary {
  std::string url;
  std::vector<AuditGroupScore> groups;
  std::string audited_at;               // "%Y-%m-%d %H:%M" UTC, or empty
  std::vector<std::string> top_issues;  // at most 3
  double score = 0;
  uint64_t checks_total = 0;
  uint64_t checks_pass = 0;
  uint64_t checks_warn = 0;
  uint64_t checks_fail = 0;
  bool is_competitor = false;
};

// One section commentary; `source` is "llm" when the parser model wrote it, else "rule".
struct ReportNote {
  std::string text;
  std::string source;
};

struct ReportNotes {
  ReportNote overview;
  ReportNote platform;
  ReportNote trend;
  ReportNote sentiment;
  ReportNote sources;
};

// A platform's mention-rate change in percentage points (full report); lists run by platform id.
struct PlatformChange {
  std::string label;  // catalogue display name, or the raw id
  double change = 0;
};

}  // namespace veltora::reports
