#include "content_factory/lint_report.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"

namespace veltora::content_factory {

std::string write_lint_report_json(const LintReport& report) {
  using nlohmann::ordered_json;
  ordered_json findings = ordered_json::array();
  for (const LintFinding& f : report.findings) {
    ordered_json item = ordered_json::object();
    item["rule_id"] = f.rule_id;
    item["severity"] = f.severity;
    item["message"] = f.message;
    item["line_no"] = f.line_no;
    item["excerpt"] = f.excerpt;
    item["suggest"] = f.suggest;
    findings.push_back(std::move(item));
  }
  const LintStats& s = report.stats;
  ordered_json stats = ordered_json::object();
  stats["body_chars"] = s.body_chars;
  stats["headings"] = s.headings;
  stats["tables"] = s.tables;
  stats["bold_total"] = s.bold_total;
  stats["bold_lead_paras"] = s.bold_lead_paras;
  stats["prose_colons"] = s.prose_colons;
  stats["dashes"] = s.dashes;
  stats["avg_sentence_len"] = s.avg_sentence_len;
  ordered_json out = ordered_json::object();
  out["findings"] = std::move(findings);
  out["stats"] = std::move(stats);
  out["score"] = report.score;
  out["grade"] = report.grade;
  return dump_compact(out);
}

}  // namespace veltora::content_factory
