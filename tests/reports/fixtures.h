/*
 * Builds fixed inputs for the report pages and renders them, so page tests can share the same
 * data. The empty set is the defaults alone, the rich set fills every part, and the hostile set
 * starts from the rich one and replaces its texts. The full and brief helpers pass a set to the
 * matching renderer with a fixed time. Nothing is read from the clock or the disk, and each
 * builder returns its own copy that a test may change.
 */
#pragma once
// Report inputs for the page tests: an empty project, a rich one (7 platforms × 30 days, a source
// map with own site and competitors, an audit) and the rich one with hostile names.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "reports/documents.h"
#include "reports/inputs.h"

namespace veltora::reports::testing {

// The defaults describe a project without data: metrics is an empty object, while the source map
// is null until a set fills it.
struct PageInputs {
  std::string name;  // file name stem
  WhiteLabel white_label{"Veltora", "#1d67f0", "数据全部来自本机，探测费用由用户自有 API key 承担。"};
  std::string project = "Acme 项目";
  std::string brand = "Acme";
  nlohmann::json metrics = nlohmann::json::object();
  nlohmann::json source_map;  // null
  ReportAuditSummary audit;
  std::vector<PlatformChange> changes;
  ReportNotes notes;
};

// The position is used as p in rich_inputs, so reordering the names changes every platform's
// figures.
inline const char* const kPlatforms[] = {"deepseek", "ark", "qwen", "kimi", "zhipu", "wenxin", "yuanbao"};

// Hostile texts: markup, an entity, quotes and a CDATA end.
inline const std::string kHostileProject = "<script>alert(1)</script>项目";
// Already contains an entity. It shows as written only if its ampersand is escaped again, to
// &amp;amp;.
inline const std::string kHostileBrand = "A&amp;B \"q\" 'a'";
inline const std::string kHostileCompetitor = "]]><b>Rival</b>";
inline const std::string kHostileLabel = "<i>白标</i>&lt;";

inline PageInputs empty_inputs() {
  PageInputs in;
  in.name = "empty";
  return in;
}

// The competitor is a parameter because its name sits deep inside the source map, where replacing
// it afterwards would be awkward.
inline PageInputs rich_inputs(const std::string& competitor = "Rival") {
  using nlohmann::json;
  PageInputs in;
  in.name = "rich";
  json by_provider = json::array(), previous = json::array(), by_day = json::array(), by_type = json::array(),
       prev_type = json::array(), per_provider = json::array(), calibre = json::array(), stability = json::array();
  for (int p = 0; p < 7; ++p) {
    const std::string id = kPlatforms[p];
    // Figures rise with p, so platforms are easy to tell apart: scores run from 40.0 to 85.0 and
    // sentiment from -0.36 through 0 to 0.36. Platform 3, kimi, has no average rank, which covers
    // the null case.
    by_provider.push_back({{"provider", id},
                           {"score", 40.0 + 7.5 * p},
                           {"mentionRate", 0.3 + 0.05 * p},
                           {"firstRate", 0.1 + 0.02 * p},
                           {"top3Rate", 0.2 + 0.03 * p},
                           {"positiveRate", 0.4},
                           {"avgRank", p == 3 ? json(nullptr) : json(1.5 + 0.25 * p)},
                           {"sentiment", 0.12 * (p - 3)},
                           {"samples", 30}});
    // The gap to the current mention rate is 0.01 × p: no change for the first platform, 0.06 for
    // the last.
    previous.push_back({{"provider", id}, {"mentionRate", 0.3 + 0.04 * p}});
    for (int d = 1; d <= 30; ++d) {
      // Days are padded to two digits, so the dates sort correctly as text. Rates run from 0.21 (p
      // = 0, day 1) to 0.62 (p = 6, day 30).
      by_day.push_back({{"provider", id},
                        {"date", "2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d)},
                        {"mentionRate", 0.2 + 0.01 * d + 0.02 * p},
                        {"avgRank", 2.0},
                        {"sentiment", 0.1},
                        {"samples", 1}});
    }
    // Three types of 10 samples make up each platform's 30, and every type gained 0.1 since the
    // previous round.
    for (const char* type : {"brand", "category", "competitor"}) {
      by_type.push_back({{"questionType", type}, {"provider", id}, {"mentionRate", 0.5}, {"samples", 10}});
      prev_type.push_back({{"questionType", type}, {"provider", id}, {"mentionRate", 0.4}, {"samples", 10}});
    }
    // 17 + 10 + 3 = 30 samples per platform. Times seven, this gives the 119, 70 and 21 of the
    // overall distribution below, which must be changed along with it.
    per_provider.push_back({{"provider", id}, {"positive", 17}, {"neutral", 10}, {"negative", 3}});
    // Even positions are calibrated and odd ones are not, so both states appear on the page.
    calibre.push_back({{"name", id}, {"calibrated", p % 2 == 0}, {"mentionAgreementPct", 80 + p}, {"calibreNote", "口径说明"}});
    stability.push_back({{"provider", id}, {"questions", 10}, {"agreed", 8}, {"pct", 0.8}});
  }
  in.metrics = {{"score", {{"overall", 72.46}, {"samples", 210}, {"byProvider", by_provider}}},
                {"previousScore", {{"overall", 70.0}, {"samples", 180}, {"byProvider", previous}}},
                {"byDay", by_day},
                {"byType", by_type},
                {"previousByType", prev_type},
                {"sentimentDist", {{"positive", 119}, {"neutral", 70}, {"negative", 21}, {"perProvider", per_provider}}},
                {"sentimentAspects", json::array({{{"price", "positive"}, {"quality", "negative"}},
                                                  {{"price", "positive"}, {"service", "positive"}}})},
                {"calibre", calibre},
                {"stability", stability}};
  // Each share is citations divided by the total of 120, for example 12 / 120 = 0.1 and 30 / 120 =
  // 0.25, so a new total needs new shares. Lists use json::array explicitly, because nlohmann's
  // nested braces could otherwise be read as objects.
  in.source_map = {
      {"empty", false},
      {"totalCitations", 120},
      {"ownSite", {{"stat", {{"domain", "acme.example"}, {"citations", 12}, {"share", 0.1}}}}},
      {"competitorSites", json::array({{{"name", competitor}, {"stat", {{"domain", "rival.example"}, {"citations", 20}, {"share", 0.1667}}}},
                                       {{"name", "Other"}, {"stat", {{"domain", "other.example"}, {"citations", 4}, {"share", 0.033}}}}})},
      {"groups", json::array({{{"category", "新闻媒体"},
                               {"domains", json::array({{{"domain", "news.example"}, {"count", 30}, {"share", 0.25}},
                                                        {{"domain", "daily.example"}, {"count", 9}, {"share", 0.075}}})}},
                              {{"category", "百科与权威"},
                               {"domains", json::array({{{"domain", "wiki.example"}, {"count", 15}, {"share", 0.125}}})}}})}};
  in.audit.url = "https://acme.example/";
  in.audit.groups = {{"结构化数据", 87.6, 20}, {"内容质量", 64.0, 12.5}, {"技术基础", 90.0, 30}};
  in.audit.audited_at = "2025-03-30 08:00";
  in.audit.top_issues = {"缺少 FAQ 结构化数据", "标题过长", "图片缺少替代文本"};
  in.audit.score = 81.2;
  // The total is the sum of the three counts below: 3 + 5 + 15 = 23.
  in.audit.checks_total = 23;
  in.audit.checks_fail = 3;
  in.audit.checks_warn = 5;
  in.audit.checks_pass = 15;
  // One gain, one small loss and one larger loss, so both directions are shown.
  in.changes = {{"DeepSeek（深度求索）", 3.24}, {"Kimi（月之暗面）", -0.5}, {"通义千问（百炼）", -2.1}};
  // Both sources occur, since the page marks model texts differently from rule texts. The first
  // note carries a Markdown heading, as a model might write one.
  in.notes = {{"## 总分 72.5，较上轮提升。", "llm"}, {"各平台差距明显。", "rule"}, {"走势平稳。", "rule"},
              {"情绪以正面为主。", "llm"}, {"官网被引偏少。", "rule"}};
  return in;
}

// Only texts are replaced; the figures stay those of the rich set, so both pages have the same
// sections.
inline PageInputs hostile_inputs() {
  PageInputs in = rich_inputs(kHostileCompetitor);
  in.name = "hostile";
  in.project = kHostileProject;
  in.brand = kHostileBrand;
  in.white_label.name = kHostileLabel;
  in.white_label.footer = "页脚 <img src=x onerror=alert(1)>";
  // Marked as a model text, so Markdown, a tag and an entity all pass through the path for
  // generated notes.
  in.notes.overview = {"**注意** <img src=x onerror=alert(1)> &amp;", "llm"};
  in.audit.url = "https://acme.example/?a=1&b=<2>";
  in.audit.top_issues = {"<b>粗体</b>"};
  return in;
}

inline constexpr int64_t kNow = 1743322200;  // 2025-03-30 08:10 UTC

// The platform changes are passed only here; the brief report takes none.
inline std::string full(const PageInputs& in) {
  return render_full_report(in.white_label, in.project, in.brand, in.metrics, in.source_map, in.audit, in.changes,
                            in.notes, kNow);
}

// The time can be overridden, which lets a test render the same inputs at another moment.
inline std::string brief(const PageInputs& in, int64_t now = kNow) {
  return render_brief_report(in.white_label, in.project, in.brand, in.metrics, in.source_map, in.audit, in.notes, now);
}

}  // namespace veltora::reports::testing
