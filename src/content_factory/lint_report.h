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
};

// Compact, members in declared order, every key present.
std::string write_lint_report_json(const LintReport& report);

}  // namespace veltora::content_factory
