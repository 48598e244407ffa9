// The HTML audit report and the comparison document: golden documents, the status, verdict and change
// tables, the frame's helpers, and the exports through the bridge into `reports/`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/groups.h"
#include "core/clock.h"
#include "core/staged_file.h"
#include "database/repos/site_audits.h"
#include "projects/project_bridge.h"
#include "reports/audit_frame.h"
#include "reports/audit_report.h"
#include "support/test_support.h"

namespace veltora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using reports::render_audit_compare_html;
using reports::render_audit_report_html;

// A fixed generation time handed to the renderers as plain text, so the golden documents and the
// exact string checks do not depend on the clock.
constexpr const char* kGenerated = "2026-12-17 09:30";

// The document with the font block (comment lines and @font-face rules) replaced by "@FONT@".
std::string without_font(const std::string& html) {
  // The search for the end begins at the start mark, so an earlier match of the print rule cannot
  // be taken. If the start is missing, the second search runs from npos and also finds nothing,
  // and the fixed message returned below makes the golden comparison fail with a readable reason.
  const size_t start = html.find("<style>/* VLTR-Report");
  const size_t end = html.find("*{-webkit-print-color-adjust", start);
  if (start == std::string::npos || end == std::string::npos) return "font block not found";
  // `<style>` is 7 characters long, so start + 7 keeps the opening tag in front of the
  // placeholder. The print rule that ends the block is kept too, which leaves the rest of the
  // style sheet under golden comparison.
  return html.substr(0, start + 7) + "@FONT@" + html.substr(end);
}

// Reads an expected document from the `siteaudit` folder of the test data. A wanted change in the
// markup of either document means updating the file there as well.
std::string golden(const std::string& name) {
  return read_file(fs::path(VELTORA_TEST_DATA_DIR) / "siteaudit" / name);
}

// One stored audit that packs awkward input into a small row: quotes and an ampersand in the URL,
// markup in texts, a bare number among the groups and among the strengths, and an empty list of
// fixes. Changing a value here changes the golden report.
db::SiteAuditRow small_audit() {
  db::SiteAuditRow row;
  row.id = "a1";
  row.url = "https://www.Example.com/?a=1&b=\"2\"";
  row.is_competitor = false;
  // The score is stored on its own and does not follow from the groups: weighting them would give
  // 80 × 0.3 + 62.5 × 0.7 = 67.75, not 72.5. A renderer that recomputed it would miss the golden
  // document.
  row.score = 72.5;
  row.groups_json = R"([{"key":"crawler","label":"抓取 & 访问","score":80,"weight":30},)"
                    R"({"key":"content","label":"内容","score":62.5,"weight":70}, 7])";
  // The last check names a group that is absent from groups_json and spells its status in
  // capitals, so the golden report also fixes how an unmatched group key and a status of different
  // case are shown.
  row.checks_json =
      R"([{"id":"robots","group":"crawler","title":"robots.txt 可访问","status":"pass","detail":"200","fix":"x"},)"
      R"({"id":"llms","group":"content","title":"llms.txt","status":"warn","detail":"缺少 <h1>","fix":"补上"},)"
      R"({"id":"faq","group":"content","title":"FAQ","status":"fail","detail":"it's \"none\"","fix":"写 FAQ"},)"
      R"({"id":"odd","group":"other","title":"Odd","status":"PASS","detail":"","fix":""}])";
  row.ai_json = R"({"score":73.5,"strengths":["清晰",3,"<b>"],"fixes":[]})";
  row.created_at = 0;
  return row;
}

// Two audits taken 86400 seconds, exactly one day, apart. The groups come in a different order on
// each side, "content" occurs twice in the target with scores 1 and 62.5, and each side has a key
// the other lacks, so pairing by position instead of by key would show up in the golden
// comparison.
json small_comparison() {
  return json::parse(R"({
    "own": {"url": "https://a.cn", "score": 74.1, "createdAt": 1700000000,
            "groups": [{"key":"crawler","label":"抓取","score":80},{"key":"content","label":"内容","score":60},
                       {"key":"only-base","label":"基线独有","score":10}]},
    "competitor": {"url": "https://b.cn/<x>", "score": 76.3, "createdAt": 1700086400,
            "groups": [{"key":"content","score":1},{"key":"crawler","score":80},{"key":"content","score":62.5},
                       {"key":"only-target","score":5}]},
    "checks": [
      {"id":"k1","title":"保持","group":"crawler","own":{"status":"pass","detail":"好"},"competitor":{"status":"pass","detail":""}},
      {"id":"k2","title":"修好","group":"content","own":{"status":"warn","detail":"a & b"},"competitor":{"status":"pass","detail":"ok"}},
      {"id":"k3","title":"还差","group":"content","own":{"status":"fail","detail":""},"competitor":{"status":"warn","detail":"w"}},
      {"id":"k4","title":"新问题","group":"crawler","own":{"status":"pass","detail":"p"},"competitor":{"status":"fail","detail":"f"}}
    ]})");
}

TEST(AuditReportDocument, GoldenReportAndComparison) {
  // The project name, the brand and the footer are passed as separate texts, and the first two
  // carry characters that matter in HTML, so a text inserted without escaping changes the result.
  const std::string report = render_audit_report_html(small_audit(), "品牌<A> & \"B\"", "Acme's", "页脚", kGenerated);
  EXPECT_EQ(without_font(report), golden("audit_report.golden.html"));
  const std::string cmp = render_audit_compare_html("Veltora", "脚注", "项目", small_comparison(), kGenerated);
  EXPECT_EQ(without_font(cmp), golden("audit_compare.golden.html"));
}

// Walks the fallbacks for damaged columns: groups_json is not JSON at all, ai_json is valid JSON
// of the wrong shape, and one check has an unknown status while another has none. The report must
// still be complete.
TEST(AuditReportDocument, StatusesCountsAndRepairOrder) {
  db::SiteAuditRow row;
  row.url = "https://a.cn";
  row.groups_json = "{broken";
  row.checks_json = R"([{"group":"crawler","title":"W","status":"warn"},{"group":"crawler","title":"X","status":"other"},)"
                    R"({"group":"crawler","title":"F","status":"fail"},{"group":"crawler","title":"N"},)"
                    R"({"group":"crawler","title":"P","status":"pass"}])";
  row.ai_json = R"(["not an object"])";
  row.score = 80.0;
  const std::string html = render_audit_report_html(row, "p", "n", "f", kGenerated);

  EXPECT_NE(html.find("<div class=\"num\">80</div>"), std::string::npos);
  // A status other than "pass" or "warn" counts as failed: P passes, W is a warning, and F, X
  // ("other") and N (no status) make up the 3 failures.
  EXPECT_NE(html.find("检查 5 项：通过 1 / 待优化 1 / 未通过 3"), std::string::npos);
  // Any JSON counts as a review; a missing score shows 0 and missing lists stay empty.
  EXPECT_NE(html.find("（内容可引用度 0 / 100）</h2>"), std::string::npos);
  EXPECT_NE(html.find("<h3>亮点</h3><ul></ul>"), std::string::npos);
  // "fail" first, then the others in stored order.
  static const std::regex kTitle("<td><b>(\\w)</b></td>");
  // Cuts out the part between the repair heading and the detail heading, so that only titles from
  // the repair list reach the order check. The heading says 4 because P, the one passed check,
  // needs no repair.
  std::string repairs = html.substr(html.find("<h2>整改清单（4 项）"), html.find("<h2>检查项明细") - html.find("<h2>整改清单"));
  std::string order;
  for (std::sregex_iterator it(repairs.begin(), repairs.end(), kTitle), end; it != end;
       ++it) {
    order += (*it)[1].str();
  }
  // Only the literal status "fail" moves to the front. X and N are shown with the failed badge,
  // yet keep their stored places behind W, which gives F, then W, X, N.
  EXPECT_EQ(order, "FWXN");
  EXPECT_NE(html.find("<span class=\"badge fail\">未通过</span></td><td><b>X</b>"), std::string::npos);
  // Without groups the detail table names the raw group key; a passed check has no fix.
  EXPECT_NE(html.find("<tr><td>crawler</td><td>P</td><td><span class=\"badge pass\">通过</span></td><td></td><td>—</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<table><tr><th>检查组</th><th>得分</th><th>权重</th></tr></table>"), std::string::npos);
}

// Covers the two ways to have nothing to repair, which must read differently from a broken report:
// a single passed check, and a checks column that holds an object instead of a list.
TEST(AuditReportDocument, NoReviewAllPassedAndNoChecks) {
  db::SiteAuditRow row;
  row.checks_json = R"([{"status":"pass","fix":"unused"}])";
  std::string html = render_audit_report_html(row, "p", "n", "f", kGenerated);
  // The row never received an ai_json, so the review section is left out entirely instead of being
  // shown with zeros.
  EXPECT_EQ(html.find("AI 内容评审"), std::string::npos);
  EXPECT_NE(html.find("<h2>整改清单</h2><p class=\"meta\">本次体检没有待整改项，全部检查通过。</p>"), std::string::npos);

  row.checks_json = R"({"not":"a list"})";
  row.ai_json = "not json";
  html = render_audit_report_html(row, "p", "n", "f", kGenerated);
  // Text that does not parse drops the review section just like a missing value. Valid JSON of the
  // wrong shape, as in the test before, keeps the section.
  EXPECT_EQ(html.find("AI 内容评审"), std::string::npos);
  EXPECT_NE(html.find("检查 0 项：通过 0 / 待优化 0 / 未通过 0"), std::string::npos);
  EXPECT_NE(html.find("<h2>整改清单</h2>"), std::string::npos);
  EXPECT_NE(html.find("<h2>检查项明细（共 0 项）</h2><table><tr><th>检查组</th><th>检查项</th><th>状态</th><th>说明</th>"
                      "<th>整改建议</th></tr></table>"),
            std::string::npos);
}

// Returns just the rows of the check table, from behind its last header cell up to the next
// closing table tag, so a badge text elsewhere in the document cannot satisfy a check.
std::string check_rows(const std::string& html) {
  const std::string header = "<th>对比说明</th></tr>";
  const size_t start = html.find(header) + header.size();
  return html.substr(start, html.find("</table>", start) - start);
}

TEST(AuditCompareDocument, VerdictsBadgesAndOrder) {
  // The statuses are held as json rather than strings, so null and a number can stand in the table
  // too. Both read as not passed, and "Pass" shows that the comparison respects case: it counts as
  // a problem that has since been fixed.
  const struct {
    json base;
    json target;
    const char* badge;
  } cases[] = {
      {"warn", "pass", "<span class=\"badge pass\">已修复</span>"},
      {"fail", "warn", "<span class=\"badge warn\">仍待整改</span>"},
      {nullptr, 3, "<span class=\"badge warn\">仍待整改</span>"},
      {"pass", "fail", "<span class=\"badge fail\">新增问题</span>"},
      {"pass", "warn", "<span class=\"badge fail\">新增问题</span>"},
      {"pass", "pass", "<span class=\"badge \">维持通过</span>"},
      {"Pass", "pass", "<span class=\"badge pass\">已修复</span>"},
  };
  for (const auto& c : cases) {
    // Builds a comparison with one check and nothing else, so check_rows returns a single row and
    // the other parts fall back to their defaults.
    json cmp = {{"checks", {{{"own", {{"status", c.base}}}, {"competitor", {{"status", c.target}}}}}}};
    const std::string rows = check_rows(render_audit_compare_html("n", "f", "p", cmp, kGenerated));
    // The badge must sit at offset 8, right behind `<tr><td>`, which is 4 + 4 characters. This
    // proves that the verdict is the first cell and not merely present somewhere in the row.
    EXPECT_EQ(rows.find(c.badge), 8u) << c.base << " -> " << c.target << ": " << rows;
  }
  // Sorted 新增问题, 仍待整改, 已修复, 维持通过; stable within one verdict.
  const std::string html = render_audit_compare_html("n", "f", "p", small_comparison(), kGenerated);
  // One check falls under each verdict: k2 goes from warn to pass, k3 from fail to warn, k4 from
  // pass to fail, and k1 stays at pass. The expected order k4, k3, k2, k1 is the reverse of the
  // stored one, so unsorted output cannot pass.
  EXPECT_NE(html.find("（共 4 项：已修复 1 · 仍待整改 1 · 新增问题 1 · 维持通过 1）"), std::string::npos);
  EXPECT_LT(html.find("新问题"), html.find("还差"));
  EXPECT_LT(html.find("还差"), html.find("修好"));
  EXPECT_LT(html.find("修好"), html.find("保持"));
}

TEST(AuditCompareDocument, ScoreAndGroupChanges) {
  // Differences are shown with at most one decimal. A difference of 0.04 either way counts as no
  // change, while 0.05 already counts and is rounded up to +0.1. A whole difference drops its
  // decimal, so 10 to 13 reads "+3", and 76.3 - 74.1 must not show the noise of binary fractions.
  const struct {
    double base;
    double target;
    const char* overall;
    const char* group;
  } cases[] = {
      {74.1, 76.3, "变化 <span class=\"up\">▲ +2.2</span>", "<td><span class=\"up\">▲ +2.2</span></td>"},
      {80, 77.5, "变化 <span class=\"down\">▼ -2.5</span>", "<td><span class=\"down\">▼ -2.5</span></td>"},
      {50, 50.04, "变化 （持平）", "<td>—</td>"},
      {50, 49.96, "变化 （持平）", "<td>—</td>"},
      {10, 13, "变化 <span class=\"up\">▲ +3</span>", "<td><span class=\"up\">▲ +3</span></td>"},
      {10, 9.5, "变化 <span class=\"down\">▼ -0.5</span>", "<td><span class=\"down\">▼ -0.5</span></td>"},
      {0, 0.05, "变化 <span class=\"up\">▲ +0.1</span>", "<td><span class=\"up\">▲ +0.1</span></td>"},
  };
  for (const auto& c : cases) {
    // The same pair of numbers serves as overall score and as the score of the only group, so one
    // case checks both places. They differ in wording: no change is spelled out for the overall
    // score and is a dash in the group table.
    json cmp = {{"own", {{"score", c.base}, {"groups", {{{"key", "g"}, {"label", "G"}, {"score", c.base}}}}}},
                {"competitor", {{"score", c.target}, {"groups", {{{"key", "g"}, {"score", c.target}}}}}}};
    const std::string html = render_audit_compare_html("n", "f", "p", cmp, kGenerated);
    EXPECT_NE(html.find(c.overall), std::string::npos) << c.base << " -> " << c.target;
    EXPECT_NE(html.find(c.group), std::string::npos) << c.base << " -> " << c.target;
  }
  // Scores with no decimals: ties go to the even neighbour.
  json cmp = {{"own", {{"score", 72.5}}}, {"competitor", {{"score", 73.5}}}};
  EXPECT_NE(render_audit_compare_html("n", "f", "p", cmp, kGenerated).find("<div class=\"num\">72 → 74</div>"),
            std::string::npos);
  // Missing parts read as empty texts, zeros and empty tables.
  const std::string empty = render_audit_compare_html("n", "f", "p", json("junk"), kGenerated);
  EXPECT_NE(empty.find("基线：（1970-01-01 00:00）｜对比对象：（1970-01-01 00:00）"), std::string::npos);
  // A comparison that is a JSON string instead of an object still renders; all four counts appear
  // with 0 rather than being left out.
  EXPECT_NE(empty.find("（共 0 项：已修复 0 · 仍待整改 0 · 新增问题 0 · 维持通过 0）"), std::string::npos);
}

TEST(AuditReportFrame, TimesEscapingListsAndFileNames) {
  // The accepted range runs from the first second of year 0000 to the last second of year 9999.
  // One second beyond either end gives an empty text, as does INT64_MIN. Seconds are cut off, not
  // rounded: 1700000059 is 22:14:19 and reads 22:14.
  const struct {
    int64_t seconds;
    const char* text;
  } times[] = {
      {0, "1970-01-01 00:00"},
      {1700000059, "2023-11-14 22:14"},
      {-62167219200, "0000-01-01 00:00"},
      {253402300799, "9999-12-31 23:59"},
      {253402300800, ""},
      {-62167219201, ""},
      {INT64_MIN, ""},
  };
  for (const auto& t : times) EXPECT_EQ(reports::format_audit_time(t.seconds), t.text) << t.seconds;

  // Entries that are not strings, here 1 and null, are skipped without leaving an empty item, and
  // the strings kept are escaped.
  EXPECT_EQ(reports::json_list_items(json::parse(R"({"k":["a<",1,null,"b"]})"), "k"), "<li>a&lt;</li><li>b</li>");
  EXPECT_EQ(reports::json_list_items(json::parse(R"({"k":"a"})"), "k"), "");
  // The document itself is an array here, so it has no member "k" to look up; the result is empty
  // instead of an exception.
  EXPECT_EQ(reports::json_list_items(json::parse(R"([["a"]])"), "k"), "");

  const struct {
    const char* url;
    const char* kind;
    const char* name;
  } names[] = {
      {"https://WWW.Example.COM/x", "audit", "report-audit-example.com-20231114-221419.html"},
      {"  http://www.www.shop.cn  ", "auditcmp", "report-auditcmp-shop.cn-20231114-221419.html"},
      {"example.com", "audit", "report-audit-site-20231114-221419.html"},
      {"", "auditcmp", "report-auditcmp-site-20231114-221419.html"},
  };
  // The stamp keeps the seconds: 1700000059 becomes 20231114-221419 in UTC, whatever the time zone
  // of the machine running the test.
  for (const auto& n : names) EXPECT_EQ(reports::audit_report_file_name(n.url, n.kind, 1700000059), n.name);
}

TEST(AuditReportFrame, StyleSheetEmbedsTheInterfaceFontOnce) {
  const std::string css = reports::audit_report_css();
  ASSERT_TRUE(css.starts_with("/* VLTR-Report: a subset of Noto Sans SC"));
  // The licence line is a comment of its own that ends at the first line break. The font face rule
  // has to follow directly after it, which the next checks rely on when they cut at line_end.
  const size_t line_end = css.find('\n');
  EXPECT_NE(css.substr(0, line_end).find("SIL Open Font License, Version 1.1"), std::string::npos);
  EXPECT_TRUE(css.substr(line_end + 1).starts_with(
      "@font-face{font-family:'VLTR-Report';src:url(data:font/woff2;base64,d09GMg"));  // "wOF2"
  EXPECT_NE(css.find(") format('woff2-variations');font-weight:100 900;font-display:swap}\n"
                     "/* Font: VLTR-Symbols — a subset of Symbola, Copyright (C) 2007-2015 George Douros, free for any "
                     "use */\n@font-face{font-family:'VLTR-Symbols';src:url(data:font/woff2;base64,d09GMg"),
            std::string::npos);
  EXPECT_NE(css.find(") format('woff2');font-display:swap}*{-webkit-print"), std::string::npos);
  EXPECT_TRUE(css.ends_with(".down{color:#dc2626;font-weight:700}@page{size:A4}"));
  // Comparing addresses, not contents, proves that both calls return the same object, so the
  // encoded font is not built anew for each document.
  EXPECT_EQ(&reports::report_font_base64(), &reports::report_font_base64());
}

// Runs the export commands against a database with two audits that belong to different projects.
// The first project gets a name full of markup characters, so each export also shows whether the
// name is escaped on its way from the table into the file.
class AuditExportTest : public ProjectBridgeTest {
 protected:
  AuditExportTest() : ProjectBridgeTest({site_audit_report_commands(), settings_commands()}) {
    pool.execute("UPDATE projects SET name = ? WHERE id = 'default'", "A&B <\"Co\">");
    pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p2', '其他', 'B', 0, 0)");
    put("base", "default", "https://WWW.Shop.CN/", 0);
    // The target belongs to "p2", so a comparison that took its project name or host from the
    // wrong side would be noticed.
    put("target", "p2", "https://other.cn", 86400);
  }
  // The write failure is a setting shared by the whole process, not by the fixture. Without this
  // reset, tests that run later would fail on their own staged writes.
  ~AuditExportTest() override { test_hooks::fail_staged_writes_after(std::nullopt); }

  // Inserts the least an audit needs to be exported: a fixed score of 70, no groups, no review,
  // and one failed check. The tests tell audits apart by id, project, URL and time only.
  void put(const std::string& id, const std::string& project, const std::string& url, int64_t created_at) {
    pool.execute(
        "INSERT INTO site_audits (id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, "
        "created_at) VALUES (?, ?, ?, 0, 70, '[]', ?, NULL, ?)",
        id, project, url, R"([{"id":"x","title":"X","status":"fail","detail":"d"}])", created_at);
  }

  std::vector<std::string> report_files() {
    std::vector<std::string> names;
    // Iterating over a folder that does not exist throws, and the folder need not exist before a
    // successful export, so its absence counts as no files.
    if (!fs::exists(data_dir() / "reports")) return names;
    for (const auto& entry : fs::directory_iterator(data_dir() / "reports")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(AuditExportTest, ExportsWriteNamedDocumentsIntoReports) {
  const fs::path report = ok("export_site_audit", {{"auditId", "base"}}).get<std::string>();
  EXPECT_EQ(report.parent_path(), data_dir() / "reports");
  // The export takes its stamp from the running clock, so only the shape of the date and time can
  // be checked, while the host part is exact.
  EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex(R"(report-audit-shop\.cn-\d{8}-\d{6}\.html)")));
  const std::string html = read_file(report);
  EXPECT_NE(html.find("<title>官网 GEO 体检报告 - A&amp;B &lt;&quot;Co&quot;&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Veltora 官网 GEO 体检报告</h1>"), std::string::npos);
  EXPECT_NE(html.find("体检时间：1970-01-01 00:00｜"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"meta\">Veltora · 数据全部来自本机，探测费用由用户自有 API key 承担。</p>"),
            std::string::npos);

  // The comparison names the baseline's project and host, even against another project's audit.
  const fs::path cmp = ok("export_audit_compare", {{"baseId", "base"}, {"targetId", "target"}}).get<std::string>();
  EXPECT_TRUE(std::regex_match(cmp.filename().string(), std::regex(R"(report-auditcmp-shop\.cn-\d{8}-\d{6}\.html)")));
  EXPECT_NE(read_file(cmp).find("项目：A&amp;B &lt;&quot;Co&quot;&gt;｜基线：https://WWW.Shop.CN/（1970-01-01 00:00）"),
            std::string::npos);

  EXPECT_EQ(error("export_site_audit", {{"auditId", "nope"}}), "体检记录不存在");
  // Both ids are unknown here, and the message names the baseline: it is looked up, or at least
  // reported, before the target.
  EXPECT_EQ(error("export_audit_compare", {{"baseId", "nope"}, {"targetId", "nope"}}), "自己的体检记录不存在");
  EXPECT_EQ(error("export_audit_compare", {{"baseId", "base"}, {"targetId", "nope"}}), "竞品体检记录不存在");
  // Only the two successful exports left a file; the three rejected ones wrote nothing.
  EXPECT_EQ(report_files().size(), 2u);
}

TEST_F(AuditExportTest, AWriteThatFailsPartWayLeavesNothingBehind) {
  test_hooks::fail_staged_writes_after(100000);
  // The Chinese advice is followed by the system's own text for ENOSPC, so the cause stays visible
  // to the user.
  const std::string full = "磁盘空间不足，请清理磁盘后重试：No space left on device";
  EXPECT_EQ(error("export_site_audit", {{"auditId", "base"}}), full);
  EXPECT_EQ(error("export_audit_compare", {{"baseId", "base"}, {"targetId", "target"}}), full);
  // The listing takes in every entry of the folder whatever its name, so a leftover partial or
  // temporary file would fail this check as well as a finished report.
  EXPECT_TRUE(report_files().empty());
}

// An export of the same site in the same second as another keeps both: the later one takes "-2",
// "-3", … as full reports do. The names of every second of the next minute are taken beforehand, so
// the exports below meet a taken name whenever they run.
TEST_F(AuditExportTest, ExportsInTheSameSecondKeepBothFiles) {
  const fs::path folder = data_dir() / "reports";
  fs::create_directories(folder);
  const int64_t now = unix_now();
  for (const char* kind : {"audit", "auditcmp"}) {
    for (int64_t t = now; t < now + 60; ++t) {
      write_file(folder / reports::audit_report_file_name("https://shop.cn/", kind, t), "mine");
    }
  }
  // A set drops repeated paths, so reaching 4 entries proves that no two exports returned the same
  // file.
  std::set<fs::path> written;
  for (int i = 0; i < 2; ++i) {
    written.insert(ok("export_site_audit", {{"auditId", "base"}}).get<std::string>());
    written.insert(ok("export_audit_compare", {{"baseId", "base"}, {"targetId", "target"}}).get<std::string>());
  }
  ASSERT_EQ(written.size(), 4u);
  for (const fs::path& path : written) {
    // The suffix depends on timing: two exports of one kind within the same second get "-2" and
    // "-3", while exports in different seconds each get "-2". Both outcomes are accepted.
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex(R"(report-audit(cmp)?-shop\.cn-\d{8}-\d{6}-[23]\.html)")))
        << path;
    EXPECT_NE(read_file(path).find("<html"), std::string::npos) << path;
  }
  // The files that held the names first are untouched.
  size_t mine = 0;
  for (const std::string& name : report_files()) mine += read_file(folder / name) == "mine" ? 1 : 0;
  // 60 seconds × 2 kinds = 120 files still hold "mine". With the 4 exports the folder has 124
  // entries, so nothing was overwritten and nothing extra was left.
  EXPECT_EQ(mine, 120u);
  EXPECT_EQ(report_files().size(), 124u);
}

// Both documents printed by a real headless browser: the PDF must carry the embedded font.
TEST_F(AuditExportTest, HeadlessBrowserPrintsBothWithTheEmbeddedFont) {
  if (std::system("command -v chromium >/dev/null && command -v pdffonts >/dev/null") != 0) {
    GTEST_SKIP() << "chromium or pdffonts missing (scripts/install-deps.sh installs them)";
  }
  for (const fs::path& html : {fs::path(ok("export_site_audit", {{"auditId", "base"}}).get<std::string>()),
                              fs::path(ok("export_audit_compare", {{"baseId", "base"}, {"targetId", "target"}})
                                           .get<std::string>())}) {
    const fs::path pdf = temp() / (html.stem().string() + ".pdf");
    const fs::path fonts = temp() / (html.stem().string() + ".fonts");
    // The browser gets a profile folder of its own under the test's temporary folder. The `&&`
    // runs pdffonts only after a successful print, so the single exit status checked below covers
    // both programs.
    const std::string run = "chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir=" +
                            (temp() / "chromium").string() + " --print-to-pdf=" + pdf.string() + " file://" +
                            html.string() + " >/dev/null 2>&1 && pdffonts " + pdf.string() + " > " + fonts.string();
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    // The variable report font is drawn as Type 3 glyphs without a name; a fallback system font
    // would be listed by its own name (DejaVuSans, Noto Sans CJK).
    std::istringstream lines(read_file(fonts));
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
      // Skips the two heading lines that pdffonts prints before the fonts, along with blank lines.
      if (line.starts_with("name ") || line.starts_with("---") || line.empty()) continue;
      ++listed;
      std::vector<std::string> cols;
      std::istringstream words(line);
      for (std::string w; words >> w;) cols.push_back(w);
      ASSERT_GE(cols.size(), 5u) << line;
      EXPECT_EQ(cols[0], "[none]") << "a font other than the embedded one: " << line;
      // Columns are counted from the end because a font type such as "Type 3" contains a space and
      // shifts the columns behind it. The last five words are emb, sub, uni and the two numbers of
      // the object id, so size - 5 is the embedded flag.
      EXPECT_EQ(cols[cols.size() - 5], "yes") << "not embedded: " << line;
    }
    // A document with no fonts listed would pass the loop without a single check, so at least one
    // line is required.
    EXPECT_GT(listed, 0) << html;
  }
}

}  // namespace
}  // namespace veltora::testing
