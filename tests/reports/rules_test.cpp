// The rule-written section texts: thresholds, ties and the exact sentences.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "reports/rules.h"

namespace veltora::reports {
namespace {

using nlohmann::json;

// Passes hand-built metrics JSON to rule_report_section and compares the complete returned
// sentence with a literal, so a changed digit, comma or threshold fails. Small helpers nest the
// values under the keys a section kind reads, and the table-driven tests print the metrics of a
// row that differs. Many rows sit on the edge where one sentence gives way to another; others hold
// ties, absent keys or values of the wrong type. No row depends on an earlier one.
const std::string kNoProbes =
    "还没有探测数据——先到看板点「立即探测」，跑完一轮就能看到品牌可见性总分和五项核心指标。";

// With a null previous the key previousScore is left out entirely rather than stored as null. Both
// numbers are taken as json so that a row can send a count such as 3.0.
json overview(const json& overall, const json& samples, const json& previous = nullptr) {
  json m = {{"score", {{"overall", overall}, {"samples", samples}}}};
  if (!previous.is_null()) m["previousScore"] = previous;
  return m;
}

TEST(RuleOverview, SamplesComparisonAndAdvice) {
  const json prev50 = {{"overall", 50}, {"samples", 10}};
  const struct {
    json metrics;
    std::string text;
  } cases[] = {
      {overview(90, 0), kNoProbes},
      {overview(90, 3.0), kNoProbes},
      {json::object(), kNoProbes},
      {overview(80, 12), "品牌可见性总分 80.0 分（本轮 12 条采样）（首轮监测，先建立基线）。AI 回答中主动提及「Acme」的比例已经很高，保持现有内容节奏即可。"},
      {overview(50, 12, {{"overall", 40}, {"samples", 0}}),
       "品牌可见性总分 50.0 分（本轮 12 条采样）（首轮监测，先建立基线）。「Acme」已进入主流 AI 回答，但仍有提升空间，可优先补齐首提率与 Top3 占位。"},
      {overview(49.99, 12, {{"overall", 40}}),
       "品牌可见性总分 50.0 分（本轮 12 条采样）（首轮监测，先建立基线）。AI 回答中较少主动提到「Acme」，优先充实与品类强相关的高质量内容。"},
      {overview(51, 7, prev50),
       "品牌可见性总分 51.0 分（本轮 7 条采样），较上轮提升 1.0 分，当前策略有效。「Acme」已进入主流 AI 回答，但仍有提升空间，可优先补齐首提率与 Top3 占位。"},
      {overview(50.5, 7, prev50), "品牌可见性总分 50.5 分（本轮 7 条采样），与上轮基本持平。「Acme」已进入主流 AI 回答，但仍有提升空间，可优先补齐首提率与 Top3 占位。"},
      {overview(49.5, 7, prev50), "品牌可见性总分 49.5 分（本轮 7 条采样），与上轮基本持平。AI 回答中较少主动提到「Acme」，优先充实与品类强相关的高质量内容。"},
      // 2.25 is exact in binary: the tie goes to the even digit.
      {overview(47.75, 7, prev50), "品牌可见性总分 47.8 分（本轮 7 条采样），较上轮回落 2.2 分，建议关注竞品动作。AI 回答中较少主动提到「Acme」，优先充实与品类强相关的高质量内容。"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_report_section("overview", "Acme", c.metrics), c.text) << c.metrics;
}

json platforms(const json& rows, const json& previous = nullptr) {
  json m = {{"score", {{"byProvider", rows}}}};
  if (!previous.is_null()) m["previousScore"] = {{"byProvider", previous}};
  return m;
}

// The gap must exceed 5: 45 against 40 is close, 45.01 is a clear lead although it prints as 5.
// Among equal scores the last highest leads and the first lowest trails, hence B and C. An absent
// score counts as 0. Mention rates are matched by provider: 0.75 to 0.756 is 0.6 pp and prints as
// +1pp, exactly 0.5 pp is not named, D has no earlier rate and is skipped, and for the doubled E
// the first earlier entry, 0.4, is used.
TEST(RulePlatform, LeaderLaggardGapAndChanges) {
  const std::string close = "，建议保持全平台内容覆盖。";
  const std::string weak = "是当前短板，可针对性补充其在问答里更容易引用的内容形式。";
  const struct {
    json metrics;
    std::string text;
  } cases[] = {
      {json::object(), "还没有平台数据——先运行一轮探测。"},
      {platforms(json::object()), "还没有平台数据——先运行一轮探测。"},
      {platforms({{{"provider", "A"}, {"score", 62.5}}}), "各平台表现较为接近（最高 62、最低 62 分）" + close},
      {platforms({{{"provider", "A"}, {"score", 45}}, {{"provider", "B"}, {"score", 40}}}),
       "各平台表现较为接近（最高 45、最低 40 分）" + close},
      {platforms({{{"provider", "A"}, {"score", 45.01}}, {{"provider", "B"}, {"score", 40}}}),
       "「A」领先明显（得分 45，高出 5 分），「B」" + weak},
      {platforms({{{"provider", "A"}, {"score", 60}}, {{"provider", "B"}, {"score", 60}},
                  {{"provider", "C"}, {"score", 30}}, {{"provider", "D"}, {"score", 30}}}),
       "「B」领先明显（得分 60，高出 30 分），「C」" + weak},
      {platforms({{{"provider", "A"}, {"score", 60}}, {{"provider", "B"}}, {{"provider", "C"}, {"score", 40}}}),
       "「A」领先明显（得分 60，高出 60 分），「B」" + weak},
      {platforms({{{"provider", "deepseek"}, {"score", 70}}, {{"provider", 7}, {"score", 50}}}),
       "「DeepSeek（深度求索）」领先明显（得分 70，高出 20 分），「」" + weak},
      {platforms({{{"provider", "A"}, {"score", 50}, {"mentionRate", 0.005}},
                  {{"provider", "B"}, {"score", 50}, {"mentionRate", 0.756}},
                  {{"provider", "C"}, {"score", 50}, {"mentionRate", 0.5}},
                  {{"provider", "D"}, {"score", 50}, {"mentionRate", 0.9}},
                  {{"provider", "E"}, {"score", 50}, {"mentionRate", 0.5}}},
                 {{{"provider", "A"}, {"mentionRate", 0.0}},
                  {{"provider", "B"}, {"mentionRate", 0.75}},
                  {{"provider", "C"}, {"mentionRate", 0.506}},
                  {{"provider", "E"}, {"mentionRate", 0.4}},
                  {{"provider", "E"}, {"mentionRate", 0.9}}}),
       "各平台表现较为接近（最高 50、最低 50 分）" + close + "提及率较上轮上升：B（+1pp）、E（+10pp）。" +
           "提及率较上轮下降：C（-1pp），建议排查对应平台近期的回答来源变化。"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_report_section("platform", "Acme", c.metrics), c.text) << c.metrics;
}

// Every row carries one sample, so a day's overall rate is the plain mean of its rows.
json days(std::initializer_list<std::tuple<const char*, const char*, double>> items) {
  json by_day = json::array();
  for (const auto& [provider, date, rate] : items) {
    by_day.push_back({{"provider", provider}, {"date", date}, {"mentionRate", rate}, {"samples", 1}});
  }
  return {{"byDay", by_day}};
}

// Direction compares the first day with the last, and 2 pp is already a move. In the last case the
// days average 20%, 65% and 21%, so the course is steady at 1 pp while the range still shows the
// middle peak. B's spread there is 40 pp, just under the 42 that is named.
TEST(RuleTrend, DirectionRangeAndSpread) {
  const struct {
    json metrics;
    std::string text;
  } cases[] = {
      {days({{"A", "2026-01-01", 0.5}}), "趋势数据积累中——跑满两轮以上探测后，这里会给出整体走势判断。"},
      {days({{"A", "2026-01-01", 0.0}, {"B", "2026-01-02", 0.02}}),
       "整体提及率从 2026-01-01 的 0% 升至 2026-01-02 的 2%（+2pp），上升势头良好。"},
      {days({{"A", "2026-01-01", 0.02}, {"B", "2026-01-02", 0.0}}),
       "整体提及率从 2026-01-01 的 2% 降至 2026-01-02 的 0%（-2pp），建议检查近期是否有新的竞品内容进入 AI 回答。"},
      // Spread exactly 5 pp is not named; the overall range spans every day.
      {days({{"A", "2026-01-02", 0.05}, {"A", "2026-01-01", 0.0}, {"B", "2026-01-03", 0.01}}),
       "整体提及率区间 0%~5%，走势平稳，可持续监测。"},
      // Points are ordered by date before the spread: listed order would give 2 pp, date order 42.
      {days({{"deepseek", "2026-01-02", 0.4}, {"deepseek", "2026-01-01", 0.0}, {"deepseek", "2026-01-03", 0.42},
             {"B", "2026-01-01", 0.4}, {"B", "2026-01-03", 0.0}, {"C", "2026-01-02", 0.9}}),
       "整体提及率区间 20%~65%，走势平稳，可持续监测。「DeepSeek（深度求索）」波动最大（首末差 42pp），值得重点跟进。"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_report_section("trend", "Acme", c.metrics), c.text) << c.metrics;
}

json sentiment(int pos, int neu, int neg, const json& per_provider = json::array(), const json& aspects = nullptr) {
  json m = {{"sentimentDist", {{"positive", pos}, {"neutral", neu}, {"negative", neg}, {"perProvider", per_provider}}}};
  if (!aspects.is_null()) m["sentimentAspects"] = aspects;
  return m;
}

// Percentages are cut, not rounded: 2 of 3 gives 66. Equal positive and negative shares take the
// positive wording. The concentration sentence starts at a 10% negative share and needs a provider
// with a count above zero; B and C tie at 5 and the first wins, while the non-object row "x" is
// passed over. One negative mark gives the price aspect 0/100.
TEST(RuleSentiment, SharesConcentrationAndAspects) {
  const json per = {{{"provider", "A"}, {"negative", 2}}, {{"provider", "B"}, {"negative", 5}},
                    {{"provider", "C"}, {"negative", 5}}, "x"};
  const json aspects = {{{"price", "negative"}, {"quality", "positive"}, {"service", "positive"}}};
  const std::string concentration = "负面集中在「B」（5 条），建议排查相关回答的引用来源与措辞。";
  const struct {
    json metrics;
    std::string text;
  } cases[] = {
      {json::object(), "还没有情绪数据——先运行一轮探测。"},
      {sentiment(1, 1, 1), "回答情绪以正面/中性为主（正面 33%、负面 33%）。"},
      {sentiment(1, 0, 2), "回答情绪以负面/中性为主（正面 33%、负面 66%）。"},
      {sentiment(10, 81, 9, per), "回答情绪以正面/中性为主（正面 10%、负面 9%）。"},
      {sentiment(10, 80, 10, per), "回答情绪以正面/中性为主（正面 10%、负面 10%）。" + concentration},
      {sentiment(10, 80, 10, {{{"provider", "A"}, {"negative", 0}}}), "回答情绪以正面/中性为主（正面 10%、负面 10%）。"},
      {sentiment(5, 5, 0, json::array(), aspects),
       "回答情绪以正面/中性为主（正面 50%、负面 0%）。口碑维度中「价格」得分最低（0/100），可作为内容优化的切入点。"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_report_section("sentiment", "Acme", c.metrics), c.text) << c.metrics;
}

// The metrics would fill an overview, so the empty result comes from the kind alone; "Overview"
// shows that the match is case-sensitive.
TEST(RuleKinds, OtherKindsAreEmpty) {
  for (const char* kind : {"summary", "", "Overview", "sources"}) {
    EXPECT_EQ(rule_report_section(kind, "Acme", overview(90, 5)), "") << kind;
  }
}

}  // namespace
}  // namespace veltora::reports
