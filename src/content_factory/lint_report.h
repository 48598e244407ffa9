#pragma once
// The lint report: findings, counters, score and grade, and its compact JSON form.

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::content_factory {

struct LintFinding {
  std::string rule_id;
  std::string severity;  // "HARD", "MEDIUM", "SOFT", "BUSINESS", or "WARN" for a style check
  std::string message;
  uint64_t line_no = 0;
  std::string excerpt;
  std::string suggest;
  bool operator==(const LintFinding&) const = default;
};

struct LintStats {
  uint64_t body_chars = 0;
  uint64_t headings = 0;
  uint64_t tables = 0;
  uint64_t bold_total = 0;
  uint64_t bold_lead_paras = 0;
  uint64_t prose_colons = 0;
  uint64_t dashes = 0;
  uint64_t avg_sentence_len = 0;
  bool operator==(const LintStats&) const = default;
};

struct LintReport {
  std::vector<LintFinding> findings;  // by line_no, then rule_id bytes
  LintStats stats;
  uint32_t score = 100;  // 30..100
  std::string grade;     // "通过", "需修改", "高风险"
  // Set by the caller, not the lint: why the built-in pack stood in for the user's (written as
  // `rule_pack_note` after the other members, only when there is one).
  std::string rule_pack_note;
};

// The members in declared order (the page's and the lint history's report), or in byte order of
// their keys (the MCP tool's, as a generic JSON object is written).
enum class ReportKeys { Declared, Sorted };

// Compact, every key present. Written straight from the findings.
std::string write_lint_report_json(const LintReport& report, ReportKeys keys = ReportKeys::Declared);

// The text with declared keys as one JSON string, escaped as the compact writer escapes a string: what the page gets,
// since it keeps the report's text as the lint history stores it.
std::string write_lint_report_json_string(const LintReport& report);

}  // namespace veltora::content_factory
