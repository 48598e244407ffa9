// The report toolbox: escaping, the reading rules, the data views and the three blocks, on the edge
// cases their rules name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "reports/blocks.h"
#include "reports/read.h"

namespace veltora::reports {
namespace {

using nlohmann::json;

json parse(const char* text) { return json::parse(text); }

TEST(XmlEscape, AmpersandFirstApostropheKept) {
  // The ampersand has to be replaced before the other characters. Done last, it would turn the
  // "&lt;" made from "<" into "&amp;lt;". Text that is already escaped is escaped again, so
  // callers must pass raw text exactly once.
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
      {"]]><script>", "]]&gt;&lt;script&gt;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xml_escape(in), out) << in;
}

TEST(ReadingRules, NumbersIntegersTextsAndLists) {
  // The readers take a path of member names and never throw on a mismatch: a wrong type, a missing
  // member or a value that cannot be entered gives 0, an empty text or an empty list.
  const json doc = parse(R"({"a":{"i":3,"f":3.0,"e":3e0,"neg":-7,"max":9223372036854775807,
    "over":9223372036854775808,"s":"x","n":null,"l":[1,"two",{"k":1}]},"top":"t"})");
  EXPECT_EQ(read_integer(doc, {"a", "i"}), 3);
  EXPECT_EQ(read_integer(doc, {"a", "f"}), 0);  // a fraction or an exponent is no integer
  EXPECT_EQ(read_integer(doc, {"a", "e"}), 0);
  EXPECT_EQ(read_integer(doc, {"a", "neg"}), -7);
  EXPECT_EQ(read_integer(doc, {"a", "max"}), INT64_MAX);  // held unsigned by the parser
  // One past INT64_MAX is neither clamped nor wrapped to a negative number; it reads as 0. The
  // same value read as a number below keeps its size as a double.
  EXPECT_EQ(read_integer(doc, {"a", "over"}), 0);
  EXPECT_EQ(read_integer(doc, {"a", "s"}), 0);
  EXPECT_EQ(read_number(doc, {"a", "f"}), 3.0);
  EXPECT_EQ(read_number(doc, {"a", "over"}), 9223372036854775808.0);
  EXPECT_EQ(read_number(doc, {"a", "n"}), 0.0);
  EXPECT_EQ(read_number(doc, {"top", "x"}), 0.0);  // a text on the way is no object
  EXPECT_EQ(read_text(doc, {"a", "s"}), "x");
  EXPECT_EQ(read_text(doc, {"a", "i"}), "");
  EXPECT_EQ(read_list(doc, {"a", "l"}).size(), 3u);
  EXPECT_TRUE(read_list(doc, {"a", "s"}).empty());
  EXPECT_TRUE(read_list(json(), {"a"}).empty());
  // Presence is what counts here, not the value: a member holding null exists, although the
  // readers treat it like a missing one.
  EXPECT_TRUE(has_member(doc, {"a", "n"}));
  EXPECT_FALSE(has_member(doc, {"a", "zz"}));
}

TEST(ProviderColors, NinthRepeatsLaterWinsMissingIsTheEmptyId) {
  json rows = json::array();
  for (const char* id : {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}) rows.push_back({{"provider", id}});
  auto colors = provider_colors({{"score", {{"byProvider", rows}}}});
  EXPECT_EQ(colors.size(), 9u);
  EXPECT_EQ(colors["p0"], "#1d67f0");
  EXPECT_EQ(colors["p7"], "#0f172a");
  // Colours go by row position modulo the 8 available, so the ninth row, at index 8, gets the
  // first colour again.
  EXPECT_EQ(colors["p8"], "#1d67f0");

  // The rows take positions 0, 1 and 2. The second "kimi" overwrites the first with the colour of
  // position 2, and the numeric provider reads as the empty id at position 1. A repeated provider
  // therefore still uses up a colour.
  colors = provider_colors(parse(R"({"score":{"byProvider":[{"provider":"kimi"},{"provider":7},{"provider":"kimi"}]}})"));
  EXPECT_EQ(colors.size(), 2u);
  EXPECT_EQ(colors["kimi"], "#10b981");
  EXPECT_EQ(colors[""], "#f59e0b");
  EXPECT_TRUE(provider_colors(json()).empty());
}

TEST(PlatformDisplayName, CatalogueNamesExactCaseOnly) {
  EXPECT_EQ(platform_display_name("deepseek"), "DeepSeek（深度求索）");
  EXPECT_EQ(platform_display_name("ark"), "豆包（火山方舟）");
  // An id is matched exactly, and one that is not in the catalogue is returned unchanged, so this
  // result is the input itself and not a catalogue name.
  EXPECT_EQ(platform_display_name("DeepSeek"), "DeepSeek");
  EXPECT_EQ(platform_display_name(""), "");
}

TEST(DayRows, MergedPerDateWeightedBySamples) {
  const auto rows = day_rows(parse(R"({"byDay":[
    {"date":"2025-03-02","mentionRate":0.5,"samples":10},
    {"date":"2025-03-02","mentionRate":0.2,"samples":30},
    {"date":"2025-03-01","mentionRate":1.0,"samples":0},
    {"date":"2025-03-03","mentionRate":null,"samples":5},
    {"date":20250304,"mentionRate":0.5,"samples":5},
    "not an object"]})"));
  // One date survives. The others fall out for having no samples, a null rate, a date that is a
  // number, or not being an object at all.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].date, "2025-03-02");
  // Weighted by samples: (0.5 × 10 + 0.2 × 30) / 40 = 11 / 40 = 0.275. A plain mean of the two
  // rates would give 0.35.
  EXPECT_DOUBLE_EQ(rows[0].rate, 0.275);

  const auto ordered = day_rows(parse(R"({"byDay":[{"date":"2025-03-10","mentionRate":1,"samples":1},
    {"date":"2025-02-28","mentionRate":0,"samples":2}]})"));
  ASSERT_EQ(ordered.size(), 2u);
  // Rows come back sorted by date, not in input order. With the year-month-day form, comparing the
  // texts gives the order in time.
  EXPECT_EQ(ordered[0].date, "2025-02-28");
  EXPECT_EQ(ordered[1].rate, 1.0);
}

TEST(OverallRates, WeightedRatesAverageRankAndTheEmptyCards) {
  const json metrics = parse(R"({"score":{"byProvider":[
    {"samples":10,"mentionRate":0.5,"firstRate":1,"avgRank":1},
    {"samples":30,"avgRank":null}]}})");
  const OverallRates rates = overall_rates(metrics);
  // The second provider has no mentionRate, which counts as 0 while its 30 samples stay in the
  // divisor: 0.5 × 10 / 40 = 0.125. The first rate follows the same way: 1 × 10 / 40 = 0.25.
  EXPECT_DOUBLE_EQ(rates.mention_rate, 0.125);
  EXPECT_DOUBLE_EQ(rates.first_rate, 0.25);
  EXPECT_EQ(rates.top3_rate, 0.0);
  // A null rank is left out of the average together with its samples. Counting it as 0 would give
  // 10 / 40 = 0.25, a rank better than first place.
  EXPECT_EQ(rates.avg_rank_text, "1.0");

  const OverallRates none = overall_rates(json::object());
  EXPECT_EQ(none.avg_rank_text, "—");
  // Without samples the rates show 0%, but the average rank shows a dash, since 0 would look like
  // a real rank.
  EXPECT_EQ(metric_cards_html(json::object()),
            "<div class=\"card\"><div class=\"num\">0%</div><div class=\"lbl\">提及率</div></div>"
            "<div class=\"card\"><div class=\"num\">0%</div><div class=\"lbl\">首提率</div></div>"
            "<div class=\"card\"><div class=\"num\">0%</div><div class=\"lbl\">Top3 占位</div></div>"
            "<div class=\"card\"><div class=\"num\">—</div><div class=\"lbl\">平均名次</div></div>"
            "<div class=\"card\"><div class=\"num\">0%</div><div class=\"lbl\">正面率</div></div>");
  // 0.125 × 100 = 12.5 -> 12 (ties to even); 0.25 -> 25.
  const std::string cards = metric_cards_html(metrics);
  EXPECT_NE(cards.find("<div class=\"num\">12%</div><div class=\"lbl\">提及率</div>"), std::string::npos) << cards;
  EXPECT_NE(cards.find("<div class=\"num\">25%</div><div class=\"lbl\">首提率</div>"), std::string::npos) << cards;
  EXPECT_NE(cards.find("<div class=\"num\">1.0</div>"), std::string::npos) << cards;
}

TEST(AiNote, BlankTextsMarkupCharactersAndSourceLabels) {
  struct Case {
    ReportNote note;
    std::string html;
  };
  // Whether a note is blank is decided before the markup characters are removed: whitespace,
  // including the ideographic space U+3000, gives no box, while "#*`" gives a box with no text.
  // Only the exact source "llm" gets the model label; "LLM" and an empty source get the rule
  // label.
  const Case cases[] = {
      {{" \t\u3000\n", "llm"}, ""},
      {{"## 结论：见下", "rule"},
       "<div class=\"ai-note\"><span class=\"tag\">AI 解读</span>结论：见下<span class=\"src\">· 规则结论</span></div>"},
      {{"**A<b>** `x`", "llm"},
       "<div class=\"ai-note\"><span class=\"tag\">AI 解读</span>A&lt;b&gt; x<span class=\"src\">· 解析模型生成</span></div>"},
      {{"文本", "LLM"},
       "<div class=\"ai-note\"><span class=\"tag\">AI 解读</span>文本<span class=\"src\">· 规则结论</span></div>"},
      {{"#*`", ""}, "<div class=\"ai-note\"><span class=\"tag\">AI 解读</span><span class=\"src\">· 规则结论</span></div>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ai_note_html(c.note), c.html) << c.note.text;
}

TEST(SentimentAspects, PointsPerVerdictAndNoRowsWithoutItems) {
  const auto rows = sentiment_aspect_rows(parse(R"({"sentimentAspects":[
    {"price":"positive","quality":"negative"},{"price":"positive","quality":"neutral"}]})"));
  ASSERT_EQ(rows.size(), 4u);
  const std::pair<std::string, double> expected[] = {{"价格", 100}, {"质量", 0}, {"服务", 50}, {"口碑", 50}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].label, expected[i].first);
    EXPECT_DOUBLE_EQ(rows[i].score, expected[i].second);
  }
  // With no items there are no rows at all, instead of four rows at a neutral 50.
  EXPECT_TRUE(sentiment_aspect_rows(json::object()).empty());
  // A non-object item still counts: every member absent, 0.5 each.
  const auto odd = sentiment_aspect_rows(parse(R"({"sentimentAspects":[7,{"service":"unknown","price":1}]})"));
  ASSERT_EQ(odd.size(), 4u);
  // Both items fall back to 0.5 for price: the bare 7 has no members, and 1 is not a text. The
  // mean of the two, shown as points, is 50.
  EXPECT_DOUBLE_EQ(odd[0].score, 50);
  EXPECT_DOUBLE_EQ(odd[2].score, 50);
}

TEST(QuestionTypes, OnlyTypesWithAnswersAndMissingPreviousIsZero) {
  // The rows exercise the filters: "brand" has a rate but no samples and so gets no row, and the
  // samples written as 3.0 are not an integer, read as 0 and add no weight.
  const json current = parse(R"([
    {"questionType":"brand","samples":0,"mentionRate":1},
    {"questionType":"category","provider":"kimi","samples":4,"mentionRate":0.5},
    {"questionType":"category","provider":"qwen","samples":8,"mentionRate":0.25},
    {"questionType":"category","samples":3.0,"mentionRate":1},
    {"questionType":"competitor","samples":2,"mentionRate":1}])");
  const json previous = parse(R"([{"questionType":"competitor","samples":1,"mentionRate":0.5}])");
  const auto rows = question_type_rows(current, previous);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "品类词");
  EXPECT_EQ(rows[0].current_samples, 12);
  // Providers of one type are merged by samples: (4 × 0.5 + 8 × 0.25) / (4 + 8) = 4 / 12. The row
  // with 3.0 samples would raise this if it counted.
  EXPECT_DOUBLE_EQ(rows[0].current_rate, 4.0 / 12);
  EXPECT_EQ(rows[0].previous_rate, 0.0);
  EXPECT_EQ(rows[1].label, "竞品语境");
  EXPECT_EQ(rows[1].previous_rate, 0.5);
  const TypeValues none = type_row_values(json(), "brand");
  EXPECT_EQ(none.samples, 0);
  EXPECT_EQ(none.share, 0.0);
}

TEST(DomainShareRow, CellsAndTheAbsentStat) {
  EXPECT_EQ(domain_share_row_html("本品牌官网", parse(R"({"domain":"example.org","citations":3,"share":0.1234})")),
            "<tr><td>本品牌官网</td><td>example.org</td><td>3</td><td>12.3%</td></tr>");
  EXPECT_EQ(domain_share_row_html("本品牌官网", json()), "<tr><td>本品牌官网</td><td>-</td><td>0</td><td>0.0%</td></tr>");
  // The label and the domain are both escaped. Citations of 2.0 read as 0 because a fraction is no
  // integer, and a share given as text reads as 0.0%.
  EXPECT_EQ(domain_share_row_html("竞品「<b>」官网", parse(R"({"domain":"a&b","citations":2.0,"share":"x"})")),
            "<tr><td>竞品「&lt;b&gt;」官网</td><td>a&amp;b</td><td>0</td><td>0.0%</td></tr>");
}

TEST(Constants, StackColoursAndOrders) {
  // The shipped fonts come first: the interface font, then the symbols it lacks.
  EXPECT_TRUE(REPORT_FONT_STACK.starts_with("'VLTR-Report','VLTR-Symbols',"));
  // The colour repeat in the provider test depends on this length; adding a colour moves the point
  // where the series starts over.
  EXPECT_EQ(std::size(SERIES_COLORS), 8u);
  EXPECT_EQ(QUESTION_TYPES[2].key, "competitor");
  EXPECT_EQ(ASPECTS[3].label, "口碑");
}

}  // namespace
}  // namespace veltora::reports
