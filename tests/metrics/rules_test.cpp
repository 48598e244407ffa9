// The pure rules: scores, the diagnosis lines and their number forms, humanized rows, cited hosts,
// competitor name matching, CSV quoting and the portrait trend.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/diagnosis.h"
#include "metrics/insights.h"
#include "metrics/run_sets.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;

TEST(Scores, VisibilityScore) {
  struct Case {
    double mention;
    std::optional<double> rank;
    double sentiment;
    double score;
  };
  // The expected values fit a sum of up to 50 points for mentions, 30 for rank, losing 6 per place
  // from rank 1, and 20 for sentiment spread over -1 to 1. The first case gives 0.6 * 50 = 30, 30
  // - 6 = 24 and 0.75 * 20 = 15, together 69.
  const Case cases[] = {
      {0.6, 2.0, 0.5, 69.0},          // the worked example
      {1.0, 1.0, 1.0, 100.0},         // the maximum
      {0.0, std::nullopt, 0.0, 10.0},  // never named, all neutral: the sentiment term alone
      {1.0, 0.5, 1.0, 100.0},         // ranks of 0 pull the average below 1: still at most 100
      {0.0, 0.0, 0.0, 10.0},          // a zero average gives no rank term
      {0.0, 7.0, -1.0, 0.0},          // rank 6 or worse gives none either
      {1.5, std::nullopt, 3.0, 70.0},  // rates out of range are clamped
  };
  for (const auto& c : cases) {
    ProviderStats s;
    s.mention_rate = c.mention;
    s.avg_rank = c.rank;
    s.sentiment_score = c.sentiment;
    // The -1 stands for a missing rank in the failure message only.
    EXPECT_EQ(provider_score(s), c.score) << c.mention << " " << c.rank.value_or(-1) << " " << c.sentiment;
  }
}

TEST(Scores, OverallScoreWeightsBySamples) {
  // (69 * 30 + 22.5 * 10) / 40 = 2295 / 40 = 57.375, kept to one decimal as 57.4.
  EXPECT_EQ(overall_score(json::parse(R"([{"score":69.0,"samples":30},{"score":22.5,"samples":10}])")), 57.4);
  EXPECT_EQ(overall_score(json::array()), 0.0);
  // The weights add up to 0 here, as they do for the empty list, and the result is 0 instead of a
  // division by zero.
  EXPECT_EQ(overall_score(json::parse(R"([{"score":50.0,"samples":0}])")), 0.0);
  // A missing score still counts its samples.
  EXPECT_EQ(overall_score(json::parse(R"([{"score":null,"samples":1},{"score":50.0,"samples":1}])")), 25.0);
}

// Overall score 12.5 and 7 samples are fixed, which is why the total lines below all read 12/100
// and 7. With both sentiment counts at their default of 0, no sentiment line is produced.
json metrics_with(json by_provider, json sentiment = {{"positive", 0}, {"negative", 0}}) {
  return {{"score", {{"overall", 12.5}, {"samples", 7}, {"byProvider", std::move(by_provider)}}},
          {"sentimentDist", std::move(sentiment)}};
}

// The provider is a json value so that a row can carry one that is not a string.
json row(json provider, double score, double mention, double first = 0, double top3 = 0) {
  return {{"provider", provider}, {"score", score}, {"mentionRate", mention}, {"firstRate", first}, {"top3Rate", top3}};
}

TEST(DiagnosisMaterial, Lines) {
  const json none = {{"configured", false}};
  struct Case {
    const char* what;
    json metrics;
    json competitors;
    std::string text;
  };
  const std::string fallback = "- 数据不足，暂无法生成结论；请先完成一轮探测。";
  // The same half prints differently by place: an overall score of 12.5 gives 12, a mention rate
  // of 0.125 gives 13% and a share of voice of 0.125 gives 12%. In the three-platform case the
  // rates average to (36 + 11 + 0) / 3 = 15.67, printed as 15. Two rows tie at 72.5 and the first
  // is named strongest; its provider is the number 7, shown as "?".
  std::vector<Case> cases = {
      {"nothing", json::object(), json::object(), fallback},
      {"samples without rows", metrics_with(json::array()), none, fallback},
      {"one platform: total line only, overall 12.5 prints 12, rate 0.125 prints 13",
       metrics_with({row("qwen", 12.5, 0.125, 0.125, 0.5)}), none,
       "- 总体：品牌可见性总分 12/100（样本 7），平均提及率 13%、首提率 13%、Top3 占位 50%。"},
      {"averages are cut toward zero; equal scores keep their order",
       metrics_with({row("ark", 40.0, 0.36), row(7, 72.5, 0.11), row("mystery", 72.5, 0.0)}), none,
       "- 总体：品牌可见性总分 12/100（样本 7），平均提及率 15%、首提率 0%、Top3 占位 0%。\n"
       "- 平台分化：最强「?」72.5 分（提及 11%），最弱「豆包」40 分（提及 36%），优先补弱平台的内容覆盖。"},
      {"positive only", metrics_with(json::array(), {{"positive", 3}, {"negative", 0}}), none,
       "- 情绪：正面 3 条、负面 0 条，暂无口碑风险。负面样本可在明细中按「情绪=负面」筛选逐条复核。"},
      {"share of voice 0.125 prints 12", json::object(),
       {{"configured", true}, {"samples", 4}, {"sov", 0.125}, {"winRate", nullptr}, {"competitors", json::array()}},
       "- 竞品格局：SOV 声量份额 12%。"},
      {"no competitor clause, hijacked line still",
       json::object(),
       {{"configured", true}, {"samples", 4}, {"sov", nullptr}, {"winRate", nullptr},
        {"competitors", {{{"name", "R"}, {"mentions", 0}, {"mentionRate", 0.0}}}},
        {"hijackedQuestions", {{{"question", "q?"}, {"hijacks", 2}}, {{"question", "p?"}, {"hijacks", 1}}}}},
       "- 被截流问题：2 个问题存在截流，「q?」最严重（2 次竞品在场而本品牌缺席），建议优先补充该场景内容。"},
      {"samples 0: no competitor lines", json::object(),
       {{"configured", true}, {"samples", 0}, {"sov", 0.5}, {"hijackedQuestions", {{{"question", "q"}}}}}, fallback},
      {"configured must be the value true", json::object(), {{"configured", "true"}, {"samples", 4}, {"sov", 0.5}},
       fallback},
  };
  // The whole text is compared, so a line that should have been left out fails a case just as a
  // wrong number does.
  for (const auto& c : cases) EXPECT_EQ(diagnosis_material(c.metrics, c.competitors), c.text) << c.what;

  // Two rows of 0.36 and 0.11 average to 23 (47 / 2 cut).
  std::string two = diagnosis_material(metrics_with({row("ark", 1, 0.36), row("qwen", 2, 0.11)}), none);
  EXPECT_NE(two.find("平均提及率 23%"), std::string::npos) << two;
}

TEST(DiagnosisMaterial, HumanizedRows) {
  json rows = json::parse(R"([{"provider":"kimi","mentionRate":0.3571,"firstRate":0.2,"top3Rate":null,
      "positiveRate":1,"score":55.5,"avgRank":1.5,"samples":3},"text",{"provider":"other","mentionRate":"x"}])");
  // Only numeric rates become text, with one decimal: 0.3571 turns into 35.7% and the integer 1
  // into 100.0%. Score, average rank and samples stay numbers, and null, a rate that is already
  // text and a row that is no object pass through unchanged.
  EXPECT_EQ(humanize_provider_rows(rows), json::parse(R"([{"provider":"Kimi","mentionRate":"35.7%","firstRate":"20.0%",
      "top3Rate":null,"positiveRate":"100.0%","score":55.5,"avgRank":1.5,"samples":3},"text",
      {"provider":"other","mentionRate":"x"}])"));
  EXPECT_EQ(platform_display_name("ark"), "豆包");
  EXPECT_EQ(platform_display_name("wenxin"), "文心");
  // The lookup is case-sensitive, and an unknown name is returned as it is.
  EXPECT_EQ(platform_display_name("Ark"), "Ark");
}

TEST(DiagnosisPrompt, KnowledgeBlock) {
  json input = {{"score", {{"overall", 1}}}};
  // Knowledge made up of whitespace, U+3000 included, counts as none, so the metrics follow the
  // instructions directly.
  std::string without = diagnosis_prompt(" \u3000\n", input);
  EXPECT_TRUE(without.ends_with("【建议关注】最多三条具体、可执行的下一步动作（具体到平台/问题/竞品）。\n\n指标 JSON：\n"
                                "{\"score\":{\"overall\":1}}"))
      << without;
  std::string with = diagnosis_prompt("\n【品牌事实】\n- 成立于 2001 年\n", input);
  // The knowledge goes in front of the metrics, with its outer line breaks trimmed and a single
  // one before the marker.
  EXPECT_NE(with.find("（具体到平台/问题/竞品）。\n\n\n品牌知识库（建议涉及品牌卖点/竞品差异时以此为准，禁止编造其中没有的事实）：\n"
                      "【品牌事实】\n- 成立于 2001 年\n指标 JSON：\n"),
            std::string::npos)
      << with;
  EXPECT_TRUE(with.starts_with("你是资深的 GEO（生成引擎优化）增长顾问。"));
}

TEST(CitedUrls, HostsAndFilters) {
  EXPECT_EQ(cited_host("https://WWW.Example.com:8080/a/b"), "WWW.Example.com:8080");
  EXPECT_EQ(cited_host("https://example.com?x=1/y"), "example.com?x=1");
  EXPECT_EQ(cited_host("example.com/a"), "");
  EXPECT_EQ(cited_host("https:///path"), "");
  EXPECT_EQ(cited_host("https://a.com://b.com/x"), "a.com");

  struct Case {
    const char* url;
    const char* filter;
    bool match;
  };
  const Case cases[] = {
      {"https://example.com/a", "example.com", true},
      {"https://www.example.com/a", "example.com", true},
      {"https://EXAMPLE.COM/a", "www.Example.com", true},
      {"https://news.example.com/a", "example.com", true},
      {"https://badexample.com/a", "example.com", false},
      {"https://example.com/a", "news.example.com", true},  // the filter names a subdomain
      {"https://example.com:8080/a", "example.com", false},
      {"https://example.com?q#f", "example.com", true},
      {"example.com/a", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_matches_host_filter(c.url, c.filter), c.match) << c.url << " " << c.filter;
}

TEST(Competitors, NameMatching) {
  const std::vector<std::string> configured = {"Acme", "ACME", "Bolt"};
  struct Case {
    const char* detected;
    std::vector<std::string> matched;
  };
  // A configured name matches when the detected text contains it with the same case, so "Acme Ltd"
  // counts and "acme ltd" does not. Matches come in the order of the configured list, not of the
  // text: "Bolt and Acme" gives Acme first.
  const Case cases[] = {
      {"ACME", {"Acme"}},  // the case-folded twin is already matched through the first name
      {"Acme Ltd", {"Acme"}},
      {"acme ltd", {}},
      {"Bolt and Acme", {"Acme", "Bolt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> matched;
    match_configured_competitors(c.detected, configured, matched);
    match_configured_competitors(c.detected, configured, matched);  // a second report adds nothing
    EXPECT_EQ(matched, c.matched) << c.detected;
  }
}

TEST(CsvFields, QuotesAreDoubledAndFormulasAreDefused) {
  EXPECT_EQ(csv_quoted(""), "\"\"");
  EXPECT_EQ(csv_quoted("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_quoted("a,b\nc"), "\"a,b\nc\"");
  // Spreadsheets may run a cell that starts with one of these characters as a formula. An
  // apostrophe right after the opening quote makes it plain text; further inside the cell, as in
  // "a=1", the character is harmless and nothing is added.
  for (const char* formula : {"=HYPERLINK(\"http://x/\"&A1)", "+1", "-2+3", "@SUM(A1)", "\tx", "\rx"}) {
    EXPECT_EQ(csv_quoted(formula).substr(0, 2), "\"'") << formula;
  }
  EXPECT_EQ(csv_quoted("a=1"), "\"a=1\"");
}

TEST(PortraitTrend, Changes) {
  // Misconceptions are filled with zeros because the trend uses just their number.
  auto portrait = [](json tags, int misconceptions) {
    return json{{"tags", std::move(tags)},
                {"misconceptions", json(std::vector<int>(static_cast<size_t>(misconceptions), 0))}};
  };
  json up = portrait_trend(portrait({{{"dimension", "价格"}, {"verdict", "正面"}}}, 0),
                           portrait({{{"dimension", "价格"}, {"verdict", "负面"}}}, 2));
  EXPECT_EQ(up, json::parse(R"({"changes":[{"dimension":"价格","from":"负面","to":"正面","direction":"up"}],
                                "misconceptionsDelta":-2,"hasPrevious":true})"));
  // Of two tags for one dimension the later one counts, so the price goes from positive to
  // negative. The service tag has no earlier verdict to compare with, and the bare string and the
  // tag with a numeric dimension are passed over.
  json two_tags = portrait_trend(
      portrait({{{"dimension", "价格"}, {"verdict", "正面"}}, {{"dimension", "价格"}, {"verdict", "负面"}},
                {{"dimension", "服务"}, {"verdict", "中性"}}, "bad", {{"dimension", 1}, {"verdict", "负面"}}},
               1),
      portrait({{{"dimension", "价格"}, {"verdict", "正面"}}}, 0));
  EXPECT_EQ(two_tags["changes"], json::parse(R"([{"dimension":"价格","from":"正面","to":"负面","direction":"down"}])"));
  EXPECT_EQ(two_tags["misconceptionsDelta"], 1);
  // Inputs that are not objects are treated as portraits without misconceptions rather than
  // causing an exception.
  EXPECT_EQ(portrait_trend(json::array(), json("text"))["misconceptionsDelta"], 0);
  EXPECT_EQ(verdict_rank("正面"), 2);
  EXPECT_EQ(verdict_rank("中性"), 1);
  EXPECT_EQ(verdict_rank("负面"), 0);
  // An unknown verdict ranks as low as a negative one.
  EXPECT_EQ(verdict_rank("未知"), 0);
}

}  // namespace
}  // namespace veltora::metrics
