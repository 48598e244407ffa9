// The cited-source rule texts and prompts, byte for byte against texts written out by hand.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/source_material.h"

namespace {

using nlohmann::json;
using namespace veltora::analysis;

// The closing line of each sources summary in the table below, whatever the data holds.
const std::string kSourcesBaseline =
    "- 建议基线：优先提升官网被引份额（页面 FAQ 化、补结构化数据），再从被引最多的第三方域名里筛选可长期经营的阵地。";
const std::string kOtherSignalTail = "——大量引用落在未分类阵地，值得逐一看这些页面里哪些可以争取";
const std::string kOwnTail = "——AI 提到品牌时引用官网的比例，是内容可引用性的直接指标。";
const std::string kSourcesInstructions =
    "请输出中文分析，严格按以下结构（用 markdown）：\n## 总体判断\n（3 句以内，必须引用上面真实数字）\n## 亮点\n"
    "（最多 3 条，每条以「- 」开头，带数字）\n## 问题与机会\n（最多 3 条，每条以「- 」开头，带数字）\n## 行动建议\n"
    "（3-5 条，每条以「- 」开头，具体到内容类型与阵地，不写空话）\n"
    "要求：说人话，不用营销腔；所有结论必须能对应到上述数据；禁止编造数据中不存在的网站、比例或结论。";
const std::string kTopInstructions =
    "请输出中文分析，严格按以下结构（用 markdown）：\n## 总体判断\n（3 句以内：头部内容的类型/主题规律，必须引用真实数字）\n"
    "## 亮点\n（最多 3 条，每条以「- 」开头，带数字）\n## 可复制的规律\n（最多 3 条，每条以「- 」开头：什么样的内容正在被 AI 引用）\n"
    "## 行动建议\n（3-5 条，每条以「- 」开头，具体到内容选题与阵地，不写空话）\n"
    "要求：说人话；所有结论必须能对应到榜单数据；禁止编造榜单中不存在的内容。";
// The {} is a plain placeholder that with_sites fills in; no formatting library reads it.
const std::string kTopTail =
    "- 阵地分布：{} 个不同站点出现在榜单中——被引阵地越分散，单点被清出索引的风险越低。\n"
    "- 建议基线：对榜单前 5 条逐一核对内容时效性与可读性；为表现最好的内容类型补充同题材新作。";

// Works on a copy because the template is shared between cases. Only the first {} is replaced, so
// the template must contain one: without it find would return npos and replace would throw.
std::string with_sites(int n) {
  std::string t = kTopTail;
  return t.replace(t.find("{}"), 2, std::to_string(n));
}

// A group of `n` domains d01.cn.. cited once each, its total given.
json group_of(const std::string& category, int n) {
  json domains = json::array();
  for (int i = 1; i <= n; ++i) {
    char name[16];
    // The number is padded to two digits, so 1 gives "d01.cn" and 15 gives "d15.cn", the same
    // spelling as the expected prompt lines.
    std::snprintf(name, sizeof name, "d%02d.cn", i);
    domains.push_back({{"domain", name}, {"count", 1}});
  }
  return {{"category", category}, {"total", n}, {"domains", domains}};
}

TEST(CitedSourceRules, SourcesRuleText) {
  struct Case {
    const char* name;
    json map;
    std::string expected;
  };
  // Percentages are cut, not rounded: 2 of 7 is 28.57 and prints 28, 3 of 7 prints 42, and 15 of
  // 18 prints 83. A total of 0 prints 0% instead of dividing by zero. A part without data, such as
  // an absent competitor list or an empty group list, loses its whole line. The line about 其他
  // needs that group to be ahead of the others, so the tie at 3 leaves it out.
  const Case cases[] = {
      {"no web site, competitors tied at zero: the later one, below",
       {{"totalCitations", 3},
        {"ownSite", nullptr},
        {"competitorSites", {{{"name", "甲"}, {"stat", {{"citations", 0}}}}, {{"name", "乙"}, {"stat", {{"citations", 0}}}}}},
        {"groups", json::array()}},
       "- 总体：全部探测共被引 3 次。\n- 竞品对比：官网被引 低于竞品「乙」（0 次）\n" + kSourcesBaseline},
      {"total 0, own equal to the strongest, 其他 alone",
       {{"totalCitations", 0},
        {"ownSite", {{"stat", {{"citations", 0}}}}},
        {"competitorSites", {{{"stat", {{"citations", 0}}}}}},
        {"groups", {{{"category", "其他"}, {"total", 0}}}}},
       "- 总体：全部探测共被引 0 次。\n- 官网被引：本品牌官网 0 次，占 0%" + kOwnTail +
           "\n- 竞品对比：官网被引 不低于最强竞品「?」（0 次）\n- 分类结构：其他 0 次（0%）\n"
           "- 结构性信号：「其他」类占 0%（0 次）" + kOtherSignalTail + "\n" + kSourcesBaseline},
      {"total 1, figure summed from the domains",
       {{"totalCitations", 1},
        {"ownSite", {{"stat", {{"citations", 1}}}}},
        {"groups", {{{"category", "新闻媒体"}, {"domains", {{{"count", 1}}}}}}}},
       "- 总体：全部探测共被引 1 次。\n- 官网被引：本品牌官网 1 次，占 100%" + kOwnTail +
           "\n- 分类结构：新闻媒体 1 次（100%）\n" + kSourcesBaseline},
      {"其他 tied is not first; a category that is no text is left out; own below",
       {{"totalCitations", 7},
        {"ownSite", {{"stat", {{"citations", 2}}}}},
        {"competitorSites", {{{"name", "甲"}, {"stat", {{"citations", 3}}}}, {{"name", "乙"}, {"stat", {{"citations", 1}}}}}},
        {"groups",
         {{{"category", "新闻媒体"}, {"total", 3}},
          {{"category", 5}, {"total", 9}},
          {{"category", "其他"}, {"total", 3}},
          {{"category", "行业垂直"}, {"total", 1}}}}},
       "- 总体：全部探测共被引 7 次。\n- 官网被引：本品牌官网 2 次，占 28%" + kOwnTail +
           "\n- 竞品对比：官网被引 低于竞品「甲」（3 次）\n- 分类结构：新闻媒体 3 次（42%）、其他 3 次（42%）、行业垂直 1 次（14%）\n" +
           kSourcesBaseline},
      {"a group of 15 domains counts them all",
       {{"totalCitations", 18}, {"groups", {group_of("新闻媒体", 15)}}},
       "- 总体：全部探测共被引 18 次。\n- 分类结构：新闻媒体 15 次（83%）\n" + kSourcesBaseline},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the case name
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(citation_summary_markdown(c.map), c.expected) << c.name;
}

TEST(CitedSourceRules, SourcesPrompt) {
  // Built to reach the fallbacks: a null own site prints a dash and zeros, a competitor without a
  // name prints 「?」, and an empty stat prints a dash and zeros. The 其他 group with total 0 must not
  // appear in the category distribution. A share of 2/3 prints as 66.7%.
  const json map = {{"totalCitations", 18},
                    {"ownSite", nullptr},
                    {"competitorSites",
                     {{{"name", "竞A"}, {"stat", {{"domain", "a.com"}, {"citations", 12}, {"share", 2.0 / 3.0}}}},
                      {{"stat", json::object()}}}},
                    {"groups", {group_of("新闻媒体", 15), {{"category", "其他"}, {"total", 0}}}}};
  std::string domains;
  // The group has 15 domains but the prompt lists 12, so the expected text stops at d12.cn while
  // the category line above it still says 15.
  for (int i = 1; i <= 12; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "  d%02d.cn|新闻媒体|1次\n", i);
    domains += line;
  }
  const std::string head =
      "你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「AI 引用信源」的真实聚合数据（来自本机探测，全部为事实）：\n"
      "总被引次数：18\n官网与竞品官网被引：\n- 本品牌官网 -：被引 0 次，份额 0.0%\n"
      "- 竞品「竞A」官网 a.com：被引 12 次，份额 66.7%\n- 竞品「?」官网 -：被引 0 次，份额 0.0%\n"
      "内容平台分类分布：\n  新闻媒体: 15 次\n被引最多的域名（域名|分类|次数）：\n" +
      domains + "\n";
  // Knowledge made of nothing but white space, the ideographic space U+3000 included, counts as
  // none, and its heading is left out as well.
  EXPECT_EQ(source_analysis_material(map, " \u3000\n\t"), head + kSourcesInstructions);
  // Text that is not blank goes in untouched: its leading newline and its trailing space and
  // newline all remain, which explains the empty lines around it.
  EXPECT_EQ(source_analysis_material(map, "\n事实：A \n"),
            head + "品牌背景知识（建议须贴合这些事实）：\n\n事实：A \n\n" + kSourcesInstructions);

  // Without the ownSite key there is no own line; shares print one decimal of the exact value.
  const json no_key = {{"totalCitations", 8},
                       {"competitorSites", {{{"name", "B"}, {"stat", {{"domain", "b.cn"}, {"citations", 1}, {"share", 0.125}}}}}}};
  // A missing ownSite key drops the own line, unlike the null value above, which keeps it with
  // zeros. Without groups the two list headings remain with nothing under them.
  EXPECT_EQ(source_analysis_material(no_key, ""),
            "你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「AI 引用信源」的真实聚合数据（来自本机探测，全部为事实）：\n"
            "总被引次数：8\n官网与竞品官网被引：\n- 竞品「B」官网 b.cn：被引 1 次，份额 12.5%\n"
            "内容平台分类分布：\n被引最多的域名（域名|分类|次数）：\n\n" + kSourcesInstructions);
}

// Runs the rule summary and the model prompt on the same list, so both are held to one reading of
// host, path and count.
TEST(CitedSourceRules, TopCitedTexts) {
  struct Case {
    const char* name;
    json list;
    std::string rule;
    std::string items;  // the prompt's list lines
  };
  // The head share divides the counts of the first three items by totalRefs and cuts the decimals:
  // 4 of 9 gives 44, and 5 + 2 + 2 = 9 of 10 gives 90. With totalRefs 0 the divisor becomes 1, so
  // 4 citations print as 400%. Sites are counted by distinct host, so four items on three hosts
  // give 3; an item without a host adds one site and prints a dash in the prompt.
  const Case cases[] = {
      {"no item", {{"items", json::array()}, {"totalRefs", 0}, {"uniqueUrls", 0}}, "- 暂无被引链接。", ""},
      {"items missing", json::object(), "- 暂无被引链接。", ""},
      {"one item, totalRefs 0, nothing after the host",
       {{"items", {{{"url", "https://www.a.com"}, {"host", "a.com"}, {"count", 4}}}}, {"totalRefs", 0}, {"uniqueUrls", 1}},
       "- 榜首：a.com/ 被引 4 次，是当前对 AI 影响力最大的单条内容，值得优先维护更新。\n"
       "- 头部集中度：被引最多的 3 条合计 4 次，占全部引用的 400%——头部内容对 AI 认知的影响远高于长尾。\n" + with_sites(1),
       "  a.com/|4次\n"},
      {"two items, one without a host",
       {{"items", {{{"url", "https://a.com/x?q=1"}, {"host", "a.com"}, {"count", 3}}, {{"url", "http://b.org/p/q"}, {"count", 1}}}},
        {"totalRefs", 9},
        {"uniqueUrls", 2}},
       "- 榜首：a.com/x?q=1 被引 3 次，是当前对 AI 影响力最大的单条内容，值得优先维护更新。\n"
       "- 头部集中度：被引最多的 3 条合计 4 次，占全部引用的 44%——头部内容对 AI 认知的影响远高于长尾。\n" + with_sites(2),
       "  a.com/x?q=1|3次\n  -/p/q|1次\n"},
      {"four items: the head sums three",
       {{"items",
         {{{"url", "https://a.com/1"}, {"host", "a.com"}, {"count", 5}},
          {{"url", "https://a.com/2"}, {"host", "a.com"}, {"count", 2}},
          {{"url", "https://c.net/"}, {"host", "c.net"}, {"count", 2}},
          {{"url", "https://d.io/z"}, {"host", "d.io"}, {"count", 1}}}},
        {"totalRefs", 10},
        {"uniqueUrls", 4}},
       "- 榜首：a.com/1 被引 5 次，是当前对 AI 影响力最大的单条内容，值得优先维护更新。\n"
       "- 头部集中度：被引最多的 3 条合计 9 次，占全部引用的 90%——头部内容对 AI 认知的影响远高于长尾。\n" + with_sites(3),
       "  a.com/1|5次\n  a.com/2|2次\n  c.net/|2次\n  d.io/z|1次\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(top_cited_summary_markdown(c.list), c.rule) << c.name;
    // The defaults of 0 matter for the case with an empty object, where the prompt has to print
    // zeros for both totals.
    const json& totals = c.list;
    const std::string expected_prompt =
        "你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「被 AI 引用最多的内容」榜单（来自本机探测，全部为事实）：\n"
        "总被引 " + std::to_string(totals.value("totalRefs", 0)) + " 次，共 " + std::to_string(totals.value("uniqueUrls", 0)) +
        " 个不同链接。榜单（链接|被引次数）：\n" + c.items + "\n品牌背景知识（建议须贴合这些事实）：\n事实\n" + kTopInstructions;
    EXPECT_EQ(top_cited_analysis_material(c.list, "事实"), expected_prompt) << c.name;
  }
}

TEST(CitedSourceRules, ShortCitedUrl) {
  EXPECT_EQ(short_cited_url("https://www.a.com/x/y?z=1", "a.com"), "a.com/x/y?z=1");
  EXPECT_EQ(short_cited_url("https://a.com", "a.com"), "a.com/");
  EXPECT_EQ(short_cited_url("a.com/x", "a.com"), "a.com/");
}

}  // namespace
