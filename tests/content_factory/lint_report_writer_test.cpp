// The lint report is written straight from its findings; its bytes must equal those of the value
// the report used to be built as, in all three forms the programs send.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "content_factory/lint_report.h"
#include "core/json_util.h"

namespace {

using namespace veltora::content_factory;
using nlohmann::json;
using nlohmann::ordered_json;

// The report as a value, members in declared order, as it was built before.
ordered_json report_value(const LintReport& report) {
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
  return out;
}

LintReport fixture() {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  LintReport report;
  report.findings = {
      {"zui-x", "HARD", "「最好的」「最X」极限词(最佳/最强/最大…)", 3, "这是最好的选择。", "改为中性表述"},
      {"", "", "", 0, "", ""},
      {"q\"uote", "WARN", "back\\slash and \"quotes\"", kMax, "tab\there\nline\r\x01\x1f\x7f", "\b\f"},
      {"emoji", "SOFT", "😀 \xE2\x80\xA8 \xE2\x80\xA9 \xEF\xBF\xBF", 1, std::string("nul \0 in", 8), "ok"},
      {"bad-utf8", "MEDIUM", "bad \xff byte", 2, "truncated \xE4\xB8", "lone \x80 and \"q\""},
  };
  report.stats = {kMax, 1, 2, 3, 4, 5, 6, 38};
  report.score = 30;
  report.grade = "高风险";
  return report;
}

TEST(LintReportWriter, EveryFormEqualsTheValueItWasBuiltAs) {
  for (const LintReport& report : {fixture(), LintReport{}}) {
    const std::string declared = veltora::dump_compact(report_value(report));
    EXPECT_EQ(write_lint_report_json(report), declared);
    // The page's answer: that text as a string.
    EXPECT_EQ(write_lint_report_json_string(report), veltora::dump_compact(json(declared)));
    // The MCP tool's: the text read back as a generic value, its members in key order.
    EXPECT_EQ(write_lint_report_json(report, ReportKeys::Sorted), veltora::dump_compact(json::parse(declared)));
  }
}

}  // namespace
