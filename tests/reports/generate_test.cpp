// Report generation's own helpers: the fingerprint, the mail form of a page, the audit summary, the
// platform changes and the report file names.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "database/repos/site_audits.h"
#include "reports/generate.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

using nlohmann::json;

// Expected values: Python 3.11's hash of bytes (SipHash-1-3) run with PYTHONHASHSEED=0, modulo 2^64.
TEST(MetricsFingerprint, MatchesAnIndependentSipHash) {
  // The text quoted above each case joins five values with bars: score.overall, score.samples,
  // previousScore.samples, the length of byDay and score.byProvider. In the second case these are
  // 72.0, 10, 3, 2 and the array with sorted keys; previousScore.overall and latest do not appear
  // in it. A missing value is written as null.
  const std::pair<const char*, const char*> documents[] = {
      // "null|null|null|0|null"
      {"{}", "c6602e73d480c093"},
      // "72.0|10|3|2|[{\"provider\":\"a\",\"score\":72.5}]": whole floats keep ".0", keys in byte order
      {R"({"score":{"byProvider":[{"score":72.5,"provider":"a"}],"samples":10,"overall":72.0},
          "previousScore":{"samples":3,"overall":1},"byDay":[1,2],"latest":[5]})",
       "135dca5ace4bfd95"},
      // "55|4|null|0|[{\"a\":\"中文\",\"z\":1}]": byDay not an array counts 0
      {R"({"score":{"overall":55,"samples":4,"byProvider":[{"z":1,"a":"中文"}]},"byDay":{}})", "cb6e1c91ab1f601e"},
  };
  for (const auto& [doc, hex] : documents) EXPECT_EQ(metrics_fingerprint(json::parse(doc)), hex) << doc;
}

// The markers go together with everything between them. A lone marker, or an end before its start,
// leaves the page as it was.
TEST(StripReportFont, RemovesOnlyAnOrderedPair) {
  const std::pair<std::string, std::string> cases[] = {
      {"<style>a{}</style>", "<style>a{}</style>"},
      {"a/*font-face-start*/b", "a/*font-face-start*/b"},
      {"a/*font-face-end*/b", "a/*font-face-end*/b"},
      {"a/*font-face-end*/b/*font-face-start*/c", "a/*font-face-end*/b/*font-face-start*/c"},
      {"<style>x/*font-face-start*/@font-face{}/*font-face-end*/y</style>", "<style>xy</style>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_report_font(in), out) << in;
}

// Builds the row in memory, without a database. The default created_at of 0 is the Unix epoch,
// which the first summary shows as 1970-01-01 00:00.
db::SiteAuditRow audit_row(const std::string& groups, const std::string& checks, int64_t created_at = 0) {
  db::SiteAuditRow row;
  row.id = "a1";
  row.url = "https://rival.example/";
  row.groups_json = groups;
  row.checks_json = checks;
  row.created_at = created_at;
  return row;
}

TEST(AuditSummary, WeightsCountsIssuesAndTime) {
  const ReportAuditSummary weighted = report_audit_summary(
      audit_row(R"([{"label":"A","score":100,"weight":30},{"label":"B","score":80,"weight":25},
                    {"label":"C","score":60,"weight":20},{"label":"D","score":40,"weight":15},
                    {"label":"E","score":20,"weight":10}])",
                R"([{"status":"fail","title":"t1"},{"status":"fail"},{"status":"warn","title":"t3"},
                    {"status":"fail","title":"t4"},{"status":"fail","title":"t5"},{"status":"fail","title":"t6"},
                    {"status":"pass","title":"ok"},"odd",{"status":"FAIL","title":"x"}])"),
      true);
  // (100×30 + 80×25 + 60×20 + 40×15 + 20×10) / 100 = 70. The plain mean of the scores is 60, so
  // ignoring the weights would fail here.
  EXPECT_DOUBLE_EQ(weighted.score, 70);
  EXPECT_EQ(weighted.groups.size(), 5u);
  EXPECT_TRUE(weighted.is_competitor);
  EXPECT_EQ(weighted.url, "https://rival.example/");
  EXPECT_EQ(weighted.checks_total, 9u);
  EXPECT_EQ(weighted.checks_fail, 5u);  // the untitled one counts
  EXPECT_EQ(weighted.checks_warn, 1u);
  // Whatever is not exactly "fail" or "warn" lands here: the real pass, the bare string "odd" and
  // the upper-case "FAIL". The three counts therefore add up to checks_total.
  EXPECT_EQ(weighted.checks_pass, 3u);
  // Fails and warnings share one list in stored order. The untitled fail leaves no entry, and t5
  // and t6 no longer fit.
  EXPECT_EQ(weighted.top_issues, (std::vector<std::string>{"t1", "t3", "t4"}));
  EXPECT_EQ(weighted.audited_at, "1970-01-01 00:00");

  // One weight is 0 and the other is absent, so the weights sum to 0 and the score must come out
  // as 0 instead of a division by zero. Checks that do not parse count as none.
  const ReportAuditSummary zero =
      report_audit_summary(audit_row(R"([{"score":90,"weight":0},{"score":50}])", "not json", 1767225600), false);
  EXPECT_EQ(zero.score, 0);
  EXPECT_EQ(zero.checks_total, 0u);
  EXPECT_TRUE(zero.top_issues.empty());
  EXPECT_EQ(zero.audited_at, "2026-01-01 00:00");

  // The last second of year 9999 is still written. One second later, or one second before
  // 0001-01-01, gives an empty text.
  EXPECT_EQ(audit_time_text(253402300799LL), "9999-12-31 23:59");
  EXPECT_EQ(audit_time_text(253402300800LL), "");
  EXPECT_EQ(audit_time_text(-62135596801LL), "");
}

// The change is latest minus previous in percentage points: qwen goes from 0.25 to 0.125, which is
// -12.5. "aa" has no latest rate, which counts as 0 and gives -50, while "gone" is absent from the
// latest round and gets no entry.
TEST(PlatformChanges, PreviousRoundAgainstLatest) {
  const json metrics = json::parse(R"({
    "previousScore":{"byProvider":[{"provider":"qwen","mentionRate":0.25},{"provider":"zz","mentionRate":0.5},
                                   {"provider":"aa","mentionRate":0.5},{"provider":"gone","mentionRate":0.1}]},
    "latest":[{"provider":"zz","mentionRate":0.75},{"provider":"qwen","mentionRate":0.125},{"provider":"aa"}]})");
  const std::vector<PlatformChange> changes = platform_changes(metrics);
  // Fatal, because the entries are indexed below. Their order follows neither input array: aa,
  // qwen, zz is ascending both by change and by provider id.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].label, "aa");
  EXPECT_DOUBLE_EQ(changes[0].change, -50);
  EXPECT_EQ(changes[1].label, "通义千问（百炼）");
  EXPECT_DOUBLE_EQ(changes[1].change, -12.5);
  EXPECT_EQ(changes[2].label, "zz");
  EXPECT_DOUBLE_EQ(changes[2].change, 25);
  EXPECT_TRUE(platform_changes(json::object()).empty());
}

TEST(ReportFileName, SafeShortComponent) {
  std::string long_chinese;
  for (int i = 0; i < 200; ++i) long_chinese += "品";
  // Each forbidden character becomes its own dash, but a run of two or more dots becomes a single
  // one, and a lone dot stays. Control characters vanish, including the two-byte U+0085. That
  // literal is split before "ab" because a hex escape would otherwise swallow those letters as
  // further digits.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c", "a-b-c"},
      {"x\"*<>?\\|y", "x-------y"},
      {"a..b...c.d", "a-b-c.d"},
      {"..", "-"},
      {std::string("t\x01\x7f") + "\xc2\x85" + "ab\tc", "tabc"},
      {long_chinese, long_chinese.substr(0, 60 * 3)},  // 180 bytes reached before 64 characters
      {std::string(100, 'a'), std::string(64, 'a')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(report_file_brand(in), out) << in;
}

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened yields an empty
// string, which then fails the comparison.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The same brand in the same second gives the same base name, so the later files get -2 and -3 and
// the earlier ones keep their content. The test does not create data/reports itself; the first
// write has to.
TEST(ReportFile, NeverReplacesAnotherReport) {
  veltora::testing::TempDir dir;
  const auto reports = dir.path() / "data" / "reports";
  const int64_t now = 1767225600;  // 2026-01-01 00:00:00 UTC
  const auto first = write_report_file(reports, "a/b:c", now, "one");
  const auto second = write_report_file(reports, "a/b:c", now, "two");
  const auto third = write_report_file(reports, "a/b:c", now, "three");
  EXPECT_EQ(first, reports / "report-a-b-c-20260101-000000.html");
  EXPECT_EQ(second, reports / "report-a-b-c-20260101-000000-2.html");
  EXPECT_EQ(third, reports / "report-a-b-c-20260101-000000-3.html");
  EXPECT_EQ(read_all(first), "one");
  EXPECT_EQ(read_all(second), "two");
  EXPECT_EQ(read_all(third), "three");

  std::string long_chinese;
  for (int i = 0; i < 200; ++i) long_chinese += "品";
  const auto chinese = write_report_file(reports, long_chinese, now, "页");
  EXPECT_EQ(chinese.parent_path(), reports);
  // The brand is cut to 180 bytes; with "report-", the time stamp and ".html" the name has 208
  // bytes, below the usual file name limit of 255. Uncut, the brand alone would take 600.
  EXPECT_LT(chinese.filename().string().size(), 255u);
  EXPECT_EQ(read_all(chinese), "页");
  // Exactly the four reports: no write may leave a temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reports), std::filesystem::directory_iterator()), 4);
}

}  // namespace
}  // namespace veltora::reports
