// The two report pages and the detail sections on the edge cases their rules name; expected
// markup is worked out by hand from those rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>

#include "fixtures.h"
#include "reports/documents.h"
#include "reports/sections.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

using nlohmann::json;
using testing::PageInputs;

using testing::brief;
using testing::full;

// A plain substring test. A failure shows only the expression and not the page, so checks in loops
// append the input that was in use.
bool has(const std::string& page, const std::string& snippet) { return page.find(snippet) != std::string::npos; }

// Metrics for the change marker and the gauge. A previous_samples of 0 stands for having no
// earlier round, whatever score is given with it.
json with_scores(double overall, double previous, int64_t previous_samples) {
  return {{"score", {{"overall", overall}, {"samples", 5}}},
          {"previousScore", {{"overall", previous}, {"samples", previous_samples}}}};
}

// With no metrics the page still comes out whole: the score reads 0.0, the marker says first
// round, and the tables checked here keep their header with either one placeholder row or no rows.
TEST(FullReport, EmptyMetricsAndThePageShell) {
  const std::string page = full(testing::empty_inputs());
  // rfind with position 0 matches at the start of the page only, so nothing may come before the
  // doctype.
  EXPECT_EQ(page.rfind("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>GEO 诊断报告 - Acme 项目"
                       "</title><style>/*font-face-start*/",
                       0),
            0u);
  EXPECT_TRUE(has(page, "/*font-face-end*/*{-webkit-print-color-adjust:exact;print-color-adjust:exact}\nbody{font-family:"
                        "'VLTR-Report','VLTR-Symbols','Source Han Sans SC','Noto Sans SC','PingFang SC','Microsoft YaHei',sans-serif;"
                        "max-width:960px;"));
  EXPECT_TRUE(has(page, "\n@media print{body{background:#fff}.section{box-shadow:none;border:1px solid #e2e8f0"
                        "}h1,h2,.chart-title{break-after:avoid}tr,.card,.ai-note,.wm,.score-head,.charts-row>div,svg{"
                        "break-inside:avoid}}</style></head><body><h1>Veltora GEO 诊断报告</h1>"));
  EXPECT_TRUE(has(page, "<div class=\"big\">0.0</div>"));
  EXPECT_TRUE(has(page, "<div class=\"meta\" style=\"margin-top:6px\"><span class=\"delta-flat\">首轮监测</span> · 本轮 0 条采样</div>"));
  EXPECT_TRUE(has(page, "<tr><td colspan=\"7\">暂无探测数据，请先运行一轮探测</td></tr>"));
  EXPECT_TRUE(has(page, "<tr><td colspan=\"6\">暂无趋势数据</td></tr>"));
  // Both appendix tables keep only their header rows; no audit: the appendix follows section 六.
  EXPECT_TRUE(has(page, "<tr><td colspan=\"4\">暂无引用数据</td></tr></table></div><div class=\"section\"><h2>附录：口径与稳定性</h2>"
                        "<p class=\"chart-title\">平台口径卡（API 口径与手机 APP 一致性）</p><table><tr><th>平台</th><th>校准状态</th>"
                        "<th>口径说明</th></tr></table><p class=\"chart-title\" style=\"margin-top:14px\">"));
  EXPECT_TRUE(has(page, "<th>一致率</th></tr></table></div><p class=\"foot\">Veltora · 数据全部来自本机"));
  EXPECT_FALSE(has(page, "七、"));
  // Counts the line breaks of the whole page, so a line added to or dropped from the sheet shows
  // here even when no snippet covers it.
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 31);  // the font block's three, the sheet's 28 (A4 page rule included)
}

// A change counts from a full 1.0 point on, judged before rounding: 81 against 80 is up, while
// 80.99 against 80 stays flat although it prints 1.0. The arrow carries the direction, so a fall
// of 3.24 prints 3.2 without a sign. The gauge is green from 80, amber from 50 and rose at 49.99.
TEST(FullReport, ScoreChangeMarkerAndGaugeColour) {
  struct Case {
    json metrics;
    std::string marker, arc;
  };
  // The last case gives samples as 2.0, a floating-point JSON number. That is not taken as a
  // sample count, so the marker falls back to the first round.
  const Case cases[] = {
      {with_scores(81, 80, 3), "<span class=\"delta-up\">较上轮 ↑ 1.0 分</span>", "#10b981"},
      {with_scores(50, 51, 3), "<span class=\"delta-down\">较上轮 ↓ 1.0 分</span>", "#f59e0b"},
      {with_scores(80, 80, 3), "<span class=\"delta-flat\">较上轮 — 0.0 分</span>", "#10b981"},
      {with_scores(80.99, 80, 3), "<span class=\"delta-flat\">较上轮 — 1.0 分</span>", "#10b981"},
      {with_scores(49.99, 53.23, 3), "<span class=\"delta-down\">较上轮 ↓ 3.2 分</span>", "#f43f5e"},
      {with_scores(60, 10, 0), "<span class=\"delta-flat\">首轮监测</span>", "#f59e0b"},
      {{{"score", {{"overall", 70}}}, {"previousScore", {{"overall", 10}, {"samples", 2.0}}}},
       "<span class=\"delta-flat\">首轮监测</span>", "#f59e0b"},
  };
  for (const Case& c : cases) {
    PageInputs in = testing::empty_inputs();
    in.metrics = c.metrics;
    const std::string page = full(in);
    EXPECT_TRUE(has(page, c.marker)) << c.metrics.dump();
    // The gauge's track has the same stroke width but no linecap, so the snippet can only match
    // the coloured arc.
    EXPECT_TRUE(has(page, "stroke=\"" + c.arc + "\" stroke-width=\"15\" stroke-linecap")) << c.metrics.dump();
  }
}

// kimi has a display name, while mine is unknown and appears as it is. Halfway values go to the
// even digit: 61.25 gives 61.2, 0.125 gives 12%, -0.125 gives -0.12. A null rank prints a dash;
// missing rates and sentiment print as 0.
TEST(FullReport, PlatformRowsChangesAndDays) {
  PageInputs in = testing::empty_inputs();
  in.metrics = json::parse(R"({"score":{"byProvider":[
      {"provider":"kimi","score":61.25,"mentionRate":0.5,"firstRate":0.125,"top3Rate":1,"avgRank":null,"sentiment":-0.125},
      {"provider":"mine","score":7,"avgRank":2}]},
    "byDay":[{"provider":"kimi","date":"2025-03-02","mentionRate":0.5,"avgRank":null,"sentiment":0.5,"samples":2},
             {"provider":"mine","date":"2025-03-02","mentionRate":0.25,"samples":2},
             {"provider":"kimi","date":"2025-03-01","mentionRate":0.1,"samples":1},
             {"provider":"kimi","mentionRate":0.9,"samples":1}]})");
  // Changes are in percentage points and need more than 0.5 either way to be coloured: 0.5 and
  // -0.5 stay grey, while 0.51 turns green though it prints 0.5. Here the number keeps its sign
  // beside the arrow, unlike the total's marker.
  in.changes = {{"Kimi（月之暗面）", 0.5}, {"mine", -0.5}, {"x", -3.24}, {"y", 0.51}};
  const std::string page = full(in);
  EXPECT_TRUE(has(page, "<tr><td>Kimi（月之暗面）</td><td><b>61.2</b></td><td>50%</td><td>12%</td><td>100%</td><td>-</td>"
                        "<td>-0.12</td></tr><tr><td>mine</td><td><b>7.0</b></td><td>0%</td><td>0%</td><td>0%</td>"
                        "<td>2.0</td><td>0.00</td></tr>"));
  EXPECT_TRUE(has(page, "<p class=\"chart-title\">各平台提及率环比（vs 上轮）</p><table><tr><th>平台</th><th>提及率 Δ</th></tr>"
                        "<tr><td>Kimi（月之暗面）</td><td style=\"color:#94a3b8\">— 0.5pp</td></tr>"
                        "<tr><td>mine</td><td style=\"color:#94a3b8\">— -0.5pp</td></tr>"
                        "<tr><td>x</td><td style=\"color:#ff4d4f\">↓ -3.2pp</td></tr>"
                        "<tr><td>y</td><td style=\"color:#52c41a\">↑ 0.5pp</td></tr></table>"));
  // Day rows in list order; the row without a date has an empty cell and no day on the chart.
  EXPECT_TRUE(has(page, "<tr><td>Kimi（月之暗面）</td><td>2025-03-02</td><td>50%</td><td>-</td><td>0.50</td><td>2</td></tr>"));
  EXPECT_TRUE(has(page, "<tr><td>Kimi（月之暗面）</td><td></td><td>90%</td><td>-</td><td>0.00</td><td>1</td></tr>"));
  // Two days (03-01, 03-02): labels at x 48 and 824; "mine" has no point on 03-01, so one circle.
  EXPECT_TRUE(has(page, ">03-01</text>"));
  EXPECT_TRUE(has(page, "<text x=\"824\" y=\"270\" font-size=\"10\" fill=\"#64748b\" text-anchor=\"middle\" font-weight=\"400\">03-02</text>"));
  EXPECT_TRUE(has(page, "stroke=\"#0f172a\" stroke-width=\"2\" stroke-dasharray=\"6 4\"/>"));

  // Without changes the heading goes too, not just the rows: the platform table then ends right
  // before section 三.
  in.changes.clear();
  const std::string no_changes = full(in);
  EXPECT_FALSE(has(no_changes, "各平台提及率环比"));
  EXPECT_TRUE(has(no_changes, "<td>0.00</td></tr></table></div><div class=\"section\"><h2>三、按日趋势</h2>"));
}

// The by-day list is not empty, so the chart's title is drawn, but its one entry has no date. The
// chart then gets no days and returns its own placeholder.
TEST(FullReport, ByDayWithoutDatesDrawsAnEmptyDayList) {
  PageInputs in = testing::empty_inputs();
  in.metrics = json::parse(R"({"score":{"byProvider":[{"provider":"kimi"}]},"byDay":[{"provider":"kimi","mentionRate":0.5}]})");
  const std::string page = full(in);
  EXPECT_TRUE(has(page, "<p class=\"chart-title\">各平台提及率走势（虚线为整体加权）</p><div style=\"background:#f8fafc;border:1px "
                        "dashed #e2e8f0;border-radius:8px;padding:26px 0;text-align:center;color:#94a3b8;font-size:13px\">"
                        "暂无趋势数据——先运行一轮探测</div>"));
}

// calibrated must be a real JSON true: the string counts as not calibrated, and its 80 is not
// shown. A negative agreement prints as 0%. mentionAgreementPct is already in percent, 92 for 92%,
// while the stability pct is a fraction, 0.7 for 70%. A missing note leaves its cell empty.
TEST(FullReport, AppendixCardsAndStability) {
  PageInputs in = testing::empty_inputs();
  in.metrics = json::parse(R"({"calibre":[{"name":"DeepSeek","calibrated":true,"mentionAgreementPct":92,"calibreNote":"a<b"},
      {"name":"Kimi","calibrated":"true","mentionAgreementPct":80},{"name":"X","calibrated":true,"mentionAgreementPct":-3}],
      "stability":[{"provider":"qwen","questions":10,"agreed":7,"pct":0.7}]})");
  const std::string page = full(in);
  EXPECT_TRUE(has(page, "<tr><td>DeepSeek</td><td>已校准 92%</td><td>a&lt;b</td></tr><tr><td>Kimi</td><td>未校准</td><td></td></tr>"
                        "<tr><td>X</td><td>已校准 0%</td><td></td></tr>"));
  EXPECT_TRUE(has(page, "<tr><td>通义千问（百炼）</td><td>10</td><td>7</td><td>70%</td></tr>"));
}

// The last sentiment column is a share of the row's total: 1 of 3 gives 33%, and a total of 0
// gives 0% instead of a division by zero. No aspect data is present, so the radar falls back to
// its placeholder while the distribution is still drawn.
TEST(DetailSections, SentimentAndQuestionTypes) {
  const json metrics = json::parse(R"({"sentimentDist":{"perProvider":[{"provider":"kimi","positive":1,"neutral":1,"negative":1},
      {"provider":"x","positive":0,"neutral":0,"negative":0}]},
      "byType":[{"questionType":"brand","samples":10,"mentionRate":0.205}],
      "previousByType":[{"questionType":"brand","samples":10,"mentionRate":0.2}]})");
  const std::string four = sentiment_section_html(metrics, {"", ""});
  EXPECT_TRUE(has(four, "<tr><td>Kimi（月之暗面）</td><td>1</td><td>1</td><td>1</td><td>33%</td></tr><tr><td>x</td><td>0</td>"
                        "<td>0</td><td>0</td><td>0%</td></tr></table></div>"));
  EXPECT_TRUE(has(four, "维度情绪数据不足（探测回答未含维度标注）"));
  EXPECT_EQ(four.rfind("<div class=\"section\"><h2>四、情绪与口碑</h2><div class=\"charts-row\"><div><p class=\"chart-title\">"
                       "各平台回答情绪分布</p><svg",
                       0),
            0u);
  // A change of 0.5 points (0.205 - 0.2: 0.49999999999999767 in doubles) stays grey.
  const std::string five = question_type_section_html(metrics);
  EXPECT_TRUE(has(five, "<tr><td>品牌词</td><td>20%</td><td>20%</td><td style=\"color:#94a3b8\">— 0.5pp</td><td>10</td></tr>"));
  // Chart and table each have their own text for no data, and both must appear: the chart's div
  // and a row spanning all five columns.
  const std::string none = question_type_section_html(json::object());
  EXPECT_TRUE(has(none, "暂无分类型数据</div>"));
  EXPECT_TRUE(has(none, "<tr><td colspan=\"5\">暂无分类型数据（可在「项目」页为问题标注类型后探测）</td></tr>"));
}

TEST(DetailSections, SourcesWithoutDataAndWithAnUnsetOwnSite) {
  // Three forms of no data: a null map, one marked empty, and one with only an unset own site and
  // no empty mark. Each must give the same three placeholders.
  for (const json& map : {json(), json{{"empty", true}, {"ownSite", nullptr}}, json{{"ownSite", nullptr}}}) {
    const std::string six = sources_section_html(map, {"", ""});
    EXPECT_TRUE(has(six, "暂无引用数据——先运行一轮探测</div>")) << map.dump();
    EXPECT_TRUE(has(six, "暂无常被引用的域名</div>")) << map.dump();
    EXPECT_TRUE(has(six, "<tr><td colspan=\"4\">暂无引用数据</td></tr>")) << map.dump();
  }
  // Once there is data, an unset own site still gets its row and bar, with 0 citations and the
  // 2-unit stub. The competitor has no name, shown as ?, and no share, shown as 0.0%. A share of
  // 0.4375 is 43.75 and prints 43.8%.
  const json map = json::parse(R"({"empty":false,"ownSite":null,"competitorSites":[{"stat":{"domain":"r.com","citations":5}}],
      "groups":[{"category":"新闻媒体","domains":[{"domain":"n.com","count":7,"share":0.4375}]}]})");
  const std::string six = sources_section_html(map, {"官网被引偏少", "rule"});
  EXPECT_TRUE(has(six, ">本品牌官网</text><rect x=\"160\" y=\"26\" width=\"2\" height=\"22\" rx=\"4\" fill=\"#1d67f0\"/>"));
  EXPECT_TRUE(has(six, "fill=\"#f59e0b\"/>"));  // the first competitor takes SERIES_COLORS[1]
  EXPECT_TRUE(has(six, "<tr><td>本品牌官网</td><td>-</td><td>0</td><td>0.0%</td></tr><tr><td>竞品「?」官网</td><td>r.com</td>"
                       "<td>5</td><td>0.0%</td></tr><tr><td>新闻媒体</td><td>n.com</td><td>7</td><td>43.8%</td></tr>"));
  EXPECT_TRUE(has(six, "<div class=\"ai-note\"><span class=\"tag\">AI 解读</span>官网被引偏少"));
}

// Fields are filled step by step to show which one opens the section: url, score and groups do
// nothing until checks_total is above 0. Scores print whole, 87.6 as 88, while the weights 20 and
// 12.5 print as they are.
TEST(DetailSections, AuditFactsGroupsAndIssues) {
  ReportAuditSummary audit;
  EXPECT_EQ(audit_section_html(audit), "");
  audit.url = "https://a.example/";
  audit.score = 87.6;
  audit.groups = {{"结构", 87.6, 20}, {"内容", 50, 12.5}};
  EXPECT_EQ(audit_section_html(audit), "");  // checks_total 0: no section, whatever else is set
  audit.checks_total = 4;
  audit.checks_pass = 2;
  audit.checks_warn = 1;
  audit.checks_fail = 1;
  audit.is_competitor = true;
  const std::string seven = audit_section_html(audit);
  EXPECT_TRUE(has(seven, "<div class=\"audit-facts\"><span class=\"audit-big\">88</span> 分 · https://a.example/（竞品官网）<br>"
                         "检查 4 项：通过 2 / 待优化 1 / 未通过 1 · <table style=\"margin-top:10px\"><tr><th>检查组</th>"
                         "<th>得分</th><th>权重</th></tr><tr><td>结构</td><td>88 / 100</td><td>权重 20 分</td></tr>"
                         "<tr><td>内容</td><td>50 / 100</td><td>权重 12.5 分</td></tr></table></div>"));
  EXPECT_FALSE(has(seven, "待改进："));
  // Without issues their line is left out altogether, as just checked. Now they are escaped and
  // joined with 、, and the time of the audit stands before them.
  audit.top_issues = {"a<b", "c"};
  audit.audited_at = "2025-03-30 08:00";
  EXPECT_TRUE(has(audit_section_html(audit), " · 2025-03-30 08:00<p class=\"audit-bad\">待改进：a&lt;b、c</p><table"));
}

// ---- brief report ----

json brief_metrics() {
  // Five conclusions hold on these metrics: a best platform, a low first-mention rate, a low top-3
  // rate, 10% negative answers and a rise of 10 points. The sixth needs a source map. ark has no
  // sample count and no previous row, and does not pull the two low rates below 10% and 5%.
  return json::parse(R"({
    "score":{"overall":60,"samples":10,"byProvider":[
      {"provider":"kimi","score":70,"mentionRate":0.36,"firstRate":0.1,"top3Rate":0.05,"avgRank":2.25,"positiveRate":0.5,
       "samples":5},
      {"provider":"qwen","score":70,"mentionRate":0.205,"firstRate":0.1,"top3Rate":0.05,"positiveRate":0.5,"samples":5},
      {"provider":"ark","score":10,"mentionRate":0.5}]},
    "previousScore":{"overall":50,"samples":8,"byProvider":[
      {"provider":"kimi","mentionRate":0.30},{"provider":"qwen","mentionRate":0.2}]},
    "sentimentDist":{"positive":5,"neutral":4,"negative":1}})");
}

// 甲 has no domain, and the third competitor has neither a name nor citations. The groups hold 2, 0
// and 5 domains, so taking three rows means stepping over the empty group and stopping inside the
// last one. json::array states outright that a list is an array, since nlohmann reads a brace list
// of string-led pairs as an object.
json rival_map(int64_t own, int64_t first, int64_t second) {
  return {{"empty", false},
          {"ownSite", {{"stat", {{"domain", "own.cn"}, {"citations", own}}}}},
          {"competitorSites", json::array({{{"name", "甲"}, {"stat", {{"citations", first}}}},
                                           {{"name", "乙"}, {"stat", {{"domain", "b.cn"}, {"citations", second}}}},
                                           {{"stat", {{"citations", 0}}}}})},
          {"groups", json::array({{{"category", "新闻媒体"}, {"domains", json::array({{{"domain", "n1"}, {"count", 3}},
                                                                                       {{"domain", "n2"}, {"count", 2}}})}},
                                  {{"category", "其他"}, {"domains", json::array()}},
                                  {{"category", "行业垂直"}, {"domains", json::array({{{"domain", "v1"}, {"count", 9}},
                                                                                       {{"domain", "v2"}, {"count", 8}},
                                                                                       {{"domain", "v3"}, {"count", 7}},
                                                                                       {{"domain", "v4"}, {"count", 6}},
                                                                                       {{"domain", "v5"}, {"count", 5}}})}}})}};
}

std::string item(const std::string& color, const std::string& text) {
  return "<li><span class=\"dot\" style=\"background:" + color + "\"></span>" + text + "</li>";
}

// The rise of 10 points and 乙 with 5 citations against 3 would give two more items, but the list
// ends after four. The closing tag in the snippet proves that nothing follows.
TEST(BriefReport, AllSixConclusionsHoldOnlyTheFirstFourShow) {
  PageInputs in = testing::empty_inputs();
  in.metrics = brief_metrics();
  in.source_map = rival_map(3, 5, 5);
  const std::string page = brief(in);
  // Best: qwen and kimi tie at 70, the later (qwen) wins; first 0.1 < 0.15; top-3 0.05 < 0.1; 1 of 10 negative.
  EXPECT_TRUE(has(page, "<h2>核心结论</h2><ul class=\"bullets\">" +
                            item("#52c41a", "「通义千问（百炼）」表现最好：得分 70，提及率 20%，平均名次 —") +
                            item("#f59e0b", "品牌较少被第一个提到（首提率 10%），可在与品类相关的问题里强化品牌关联度") +
                            item("#f59e0b", "进入前 3 名的回答占位偏低（5%），排名靠后会明显影响被引用的机会") +
                            item("#ff4d4f", "出现负面表述 1 条（占 10%），建议排查负面内容的来源与措辞") + "</ul>"))
      << page.substr(page.find("核心结论"), 1500);
}

// The list is matched from its opening to its closing tag, so an item too many fails a case just
// as a missing one does.
TEST(BriefReport, ConclusionRulesOneByOne) {
  struct Case {
    std::string what;
    json metrics, source_map;
    std::string expected_list;
  };
  auto m = [](const char* text) { return json::parse(text); };
  // The edges: 9% negative stays below the 10% needed for an item, a tie between competitors goes
  // to the later one, and a competitor needs strictly more citations than the own site, so 5
  // against 5 says nothing. When no rule applies, the list holds one grey line.
  const Case cases[] = {
      {"1 of 11 negative is 9% after integer division; score up 1.0",
       m(R"({"score":{"overall":51,"samples":0},"previousScore":{"overall":50,"samples":1},
            "sentimentDist":{"positive":5,"neutral":5,"negative":1}})"),
       nullptr, item("#52c41a", "总分较上轮提升 1.0 分，当前策略有效，可保持现有节奏")},
      {"samples 0: no first-mention or top-3 items; a best score of 0 gives no best item; fall of 3.24",
       m(R"({"score":{"overall":10,"samples":0,"byProvider":[{"provider":"kimi","score":0}]},
            "previousScore":{"overall":13.24,"samples":1}})"),
       nullptr, item("#ff4d4f", "总分较上轮回落 3.2 分，建议关注竞品动作与问题覆盖面")},
      {"d 0.5 is flat; competitors 5 and 5 against own 3: the later one",
       m(R"({"score":{"overall":50.5},"previousScore":{"overall":50,"samples":1}})"), rival_map(3, 5, 5),
       item("#94a3b8", "总分与上轮基本持平") +
           item("#f59e0b", "竞品「乙」官网被 AI 引用 5 次，高于本品牌（3 次），可加强官网内容的可引用性")},
      {"own 5 against 5: no competitor item; previous samples 0: no change item",
       m(R"({"previousScore":{"overall":10,"samples":0}})"), rival_map(5, 5, 4),
       "<li style=\"color:#94a3b8\">暂无监测数据，运行一轮探测后自动生成结论</li>"},
  };
  for (const Case& c : cases) {
    PageInputs in = testing::empty_inputs();
    in.metrics = c.metrics;
    in.source_map = c.source_map;
    const std::string page = brief(in);
    EXPECT_TRUE(has(page, "<ul class=\"bullets\">" + c.expected_list + "</ul>")) << c.what << "\n"
                                                                                 << page.substr(page.find("核心结论"), 900);
  }
}

// The brief report has its own formats: the score has no decimals, the hero's change has one, and
// a missing rank is a long dash where the full report prints a short one. ark lacks most of its
// fields and still keeps its row, with zeros.
TEST(BriefReport, HeroPlatformMarksAndTheTable) {
  PageInputs in = testing::empty_inputs();
  in.metrics = brief_metrics();
  const std::string page = brief(in);
  EXPECT_TRUE(has(page, "<div class=\"score\">60</div><div class=\"label\">品牌可见性总分（满分 100）· 本轮 10 条采样</div>"
                        "<div class=\"delta\" style=\"color:#c8f7d0\">较上轮 ↑ 10.0 分</div>"));
  // 0.30 -> 0.36: green ↑6; 0.2 -> 0.205 is 0.5 points: grey; ark has no previous row: no mark.
  EXPECT_TRUE(has(page, "<tr><td>Kimi（月之暗面）</td><td><b>70</b></td><td>36% <span style=\"color:#52c41a\">↑6</span></td>"
                        "<td>10%</td><td>5%</td><td>2.2</td><td>50%</td></tr>"));
  EXPECT_TRUE(has(page, "<td>20% <span style=\"color:#cbd5e1\">—</span></td>"));
  EXPECT_TRUE(has(page, "<tr><td>豆包（火山方舟）</td><td><b>10</b></td><td>50%</td><td>0%</td><td>0%</td><td>—</td><td>0%</td></tr>"));
  EXPECT_TRUE(has(page, ">全部回答</text>"));

  in.metrics = with_scores(40, 43.24, 2);
  EXPECT_TRUE(has(brief(in), "<div class=\"delta\" style=\"color:#ffd7d9\">较上轮 ↓ 3.2 分</div>"));
  // With 0 previous samples the old score of 10 is ignored and not shown as a rise of 30.
  in.metrics = with_scores(40, 10, 0);
  EXPECT_TRUE(has(brief(in), "<div class=\"delta\" style=\"color:rgba(255,255,255,.75)\">首轮监测</div>"));
}

// Own site comes first, then competitors, then group domains in group order and not by count: v1
// with 9 citations follows n2 with 2. Group rows stop at three, so v2 to v5 are left out, and the
// competitor with 0 citations gets no row.
TEST(BriefReport, SourcesAndAuditBlocks) {
  PageInputs in = testing::empty_inputs();
  in.source_map = rival_map(3, 5, 4);
  in.source_map["ownSite"] = nullptr;
  const std::string page = brief(in);
  EXPECT_TRUE(has(page, "<h2>AI 引用信源速览</h2><div class=\"rank\"><table><tr><th>对象</th><th>域名</th><th>被引次数</th></tr>"
                        "<tr><td>本品牌官网</td><td>-</td><td>0</td></tr><tr><td>竞品「甲」官网</td><td>-</td><td>5</td></tr>"
                        "<tr><td>竞品「乙」官网</td><td>b.cn</td><td>4</td></tr><tr><td>常被引用：新闻媒体</td><td>n1</td>"
                        "<td>3</td></tr><tr><td>常被引用：新闻媒体</td><td>n2</td><td>2</td></tr><tr><td>常被引用：行业垂直</td>"
                        "<td>v1</td><td>9</td></tr></table></div>"));
  // The brief report drops the whole block when there is no data, whereas the full report keeps
  // its section with placeholders.
  for (const json& map : {json(), json{{"empty", true}, {"ownSite", nullptr}}, json{{"ownSite", nullptr}}}) {
    in.source_map = map;
    EXPECT_FALSE(has(brief(in), "AI 引用信源速览")) << map.dump();
  }
  // A score alone does not open the block; as in the full report, checks_total has to be above 0.
  in.audit.checks_total = 0;
  in.audit.score = 90;
  EXPECT_FALSE(has(brief(in), "官网 GEO 体检"));
  in.audit.checks_total = 3;
  in.audit.checks_pass = 3;
  in.audit.audited_at = "2025-03-30 08:00";
  EXPECT_TRUE(has(brief(in), "<h2>官网 GEO 体检</h2><div class=\"rank\"><div class=\"audit-line\"><span class=\"audit-score\">90"
                             "</span><span class=\"audit-lbl\">分（本项目官网）</span></div><p class=\"audit-meta\">检查 3 项：通过 3"
                             " / 待优化 0 / 未通过 0 · 2025-03-30 08:00</p></div>"));
}

// The same instant is 07:30 on the next day in Shanghai, eight hours ahead, so the two zones must
// print different dates. A header that used UTC would fail the first one.
TEST(BriefReport, TheHeaderDateIsLocal) {
  PageInputs in = testing::empty_inputs();
  const int64_t late = 1743377400;  // 2025-03-30 23:30 UTC
  const std::pair<const char*, const char*> zones[] = {{"Asia/Shanghai", "2025-03-31"}, {"UTC", "2025-03-30"}};
  for (const auto& [zone, date] : zones) {
    veltora::testing::ScopedEnv tz("TZ", zone);
    // The C library may keep the zone it read earlier, so it has to be told after each change of
    // TZ.
    tzset();
    EXPECT_TRUE(has(brief(in, late), "<p style=\"text-align:center;font-size:12px;color:#64748b\">Acme 项目 · Acme · " +
                                         std::string(date) + "</p>"))
        << zone;
  }
  // The loop's guard is out of scope here, so the zone is read once more for whatever runs next in
  // this process.
  tzset();
}

}  // namespace
}  // namespace veltora::reports
