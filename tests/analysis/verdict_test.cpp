/*
 * Checks how an answer is turned into a verdict on a brand, by two routes that share the
 * AnswerVerdict type. The heuristic route searches the answer for names and ranks the brand by
 * where it first appears; the model route reads a JSON reply that may be wrapped in other text,
 * with a fallback for missing or mistyped fields. merge_model_verdict then joins the two, the
 * model's values taking precedence and the heuristic rank filling a gap. The tests compare the
 * stored details as JSON text, so key names and order count as well as values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "analysis/verdict.h"

namespace {

using veltora::analysis::AnswerVerdict;
using veltora::analysis::heuristic_verdict;
using veltora::analysis::ModelVerdictOutcome;
using veltora::analysis::NoVerdict;
using veltora::analysis::stored_details_json;
using veltora::analysis::VerdictError;
using Names = std::vector<std::string>;

// One row of the heuristic table. An empty rank means that the brand was not found.
struct HeuristicCase {
  const char* label;
  std::string answer;
  std::string brand;
  Names aliases;
  Names competitors;
  bool mentioned;
  std::optional<int64_t> rank;
  const char* first_seen;  // compact JSON of the stored first_seen list
};

TEST(HeuristicVerdict, Table) {
  // Hits are sorted by byte position, and the rank equals the place of the first brand hit among
  // them. In "XYZ 好 ABC" the Chinese character takes three bytes, so ABC starts at 3 + 1 + 3 + 1 =
  // 8 and ranks second. At equal positions the brand comes before its aliases and before
  // competitors, which is why "ABC Pro" still gives the brand rank 1.
  const std::vector<HeuristicCase> cases = {
      {"competitor first, positions in bytes", "XYZ 好 ABC", "ABC", {}, {"XYZ"}, true, 2,
       R"([{"pos":0,"tag":"competitor:XYZ"},{"pos":8,"tag":"brand:ABC"}])"},
      {"brand and alias at one place keep their order", "ABC Tech 很好", "ABC", {"ABC Tech"}, {}, true, 1,
       R"([{"pos":0,"tag":"brand:ABC"},{"pos":0,"tag":"brand:ABC Tech"}])"},
      {"case-sensitive", "我用 abc", "ABC", {}, {}, false, std::nullopt, "[]"},
      {"four Chinese characters are twelve bytes", "推荐品牌ABC", "ABC", {}, {}, true, 1,
       R"([{"pos":12,"tag":"brand:ABC"}])"},
      {"brand inside a competitor's name", "ABC Pro 不错", "ABC", {}, {"ABC Pro"}, true, 1,
       R"([{"pos":0,"tag":"brand:ABC"},{"pos":0,"tag":"competitor:ABC Pro"}])"},
      {"a name listed twice gives two hits", "ABC", "ABC", {"ABC"}, {}, true, 1,
       R"([{"pos":0,"tag":"brand:ABC"},{"pos":0,"tag":"brand:ABC"}])"},
      {"competitor spelled like an alias counts as brand", "XYZ 和 Q", "ABC", {"Q"}, {"Q", "XYZ"}, true, 2,
       R"([{"pos":0,"tag":"competitor:XYZ"},{"pos":8,"tag":"brand:Q"},{"pos":8,"tag":"brand:Q"}])"},
      {"empty and blank names never match", "XYZ 在前", "", {"", " ", "\u3000"}, {"", "XYZ"}, false, std::nullopt,
       R"([{"pos":0,"tag":"competitor:XYZ"}])"},
      {"alias found while the brand name is blank", "用 Beta", " ", {"Beta"}, {}, true, 1,
       R"([{"pos":4,"tag":"brand:Beta"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AnswerVerdict v = heuristic_verdict(c.answer, c.brand, c.aliases, c.competitors);
    EXPECT_EQ(v.mentioned, c.mentioned);
    EXPECT_EQ(v.rank, c.rank);
    EXPECT_EQ(v.sentiment, "neutral");
    // Parsing the stored text and dumping one member keeps the table to the hits; the next test
    // covers the whole document.
    auto details = nlohmann::json::parse(stored_details_json(v));
    EXPECT_EQ(details["first_seen"].dump(), c.first_seen);
  }
}

TEST(HeuristicVerdict, StoredDocumentAndUrls) {
  // Position 28 is 3 bytes for 见, a space, 19 for the URL, a space, 3 for 与 and another space. The
  // URL has to end at the white space, so the text after it is not taken in.
  AnswerVerdict v = heuristic_verdict("见 https://a.example/x 与 ABC", "ABC", {}, {});
  EXPECT_EQ(stored_details_json(v),
            R"({"aspects":{"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"},)"
            R"("first_seen":[{"pos":28,"tag":"brand:ABC"}],"method":"heuristic"})");
  EXPECT_EQ(v.cited_urls, Names{"https://a.example/x"});
}

// Reports a wrong alternative without ending the test, since gtest's ASSERT macros cannot be used
// in a function that returns a value. The default verdict handed back in that case keeps std::get
// from throwing.
AnswerVerdict expect_verdict(const ModelVerdictOutcome& o) {
  EXPECT_TRUE(std::holds_alternative<AnswerVerdict>(o));
  return std::holds_alternative<AnswerVerdict>(o) ? std::get<AnswerVerdict>(o) : AnswerVerdict{};
}

TEST(ModelVerdict, EmptyObjectTakesEveryFallback) {
  // An empty object is a valid reply, not an error. The stored form differs from the heuristic
  // one: it has competitors, evidence and the parser's name, and no first_seen.
  auto v = expect_verdict(veltora::analysis::verdict_from_model_reply("{}", "answer", "deepseek"));
  EXPECT_FALSE(v.mentioned);
  EXPECT_FALSE(v.rank);
  EXPECT_EQ(v.sentiment, "neutral");
  EXPECT_EQ(stored_details_json(v),
            R"({"aspects":{"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"},)"
            R"("competitors":[],"evidence":"","method":"llm","parser":"deepseek"})");
}

TEST(ModelVerdict, FieldTable) {
  struct Case {
    const char* reply;
    bool mentioned;
    std::optional<int64_t> rank;
    const char* sentiment;
    const char* details;
  };
  // Types are checked strictly: "true" as a string is not a mention, and 2.0 or "2" is not a rank.
  // The largest int64 is kept, while one more gives no rank instead of wrapping around. Values of
  // the right type pass unchanged, even -1, an empty sentiment or "Positive" with its capital. An
  // aspects value of null or with some keys missing is stored as given; the unknown defaults apply
  // when the key is absent.
  const std::vector<Case> cases = {
      {R"(好的：{"mentioned":true,"rank":2,"sentiment":"Positive","competitors":["X",3,"Y"],"evidence":"句子","aspects":null} 完毕)",
       true, 2, "Positive", R"({"aspects":null,"competitors":["X","Y"],"evidence":"句子","method":"llm","parser":"qwen"})"},
      {"```json\n{\"mentioned\":\"true\",\"rank\":2.0,\"sentiment\":5}\n```", false, std::nullopt, "neutral",
       R"({"aspects":{"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"},"competitors":[],"evidence":"","method":"llm","parser":"qwen"})"},
      {R"({"rank":-1,"sentiment":"","aspects":{"price":"positive"},"competitors":"X"})", false, -1, "",
       R"({"aspects":{"price":"positive"},"competitors":[],"evidence":"","method":"llm","parser":"qwen"})"},
      {R"({"rank":"2"})", false, std::nullopt, "neutral", nullptr},
      {R"({"rank":9223372036854775808})", false, std::nullopt, "neutral", nullptr},
      {R"({"rank":9223372036854775807})", false, INT64_MAX, "neutral", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto v = expect_verdict(veltora::analysis::verdict_from_model_reply(c.reply, "", "qwen"));
    EXPECT_EQ(v.mentioned, c.mentioned);
    EXPECT_EQ(v.rank, c.rank);
    EXPECT_EQ(v.sentiment, c.sentiment);
    // Rows with a null details pointer are about the rank, so their stored text is not compared.
    if (c.details) {
      EXPECT_EQ(stored_details_json(v), c.details);
    }
  }
}

TEST(ModelVerdict, NoSpanAndBrokenJson) {
  using veltora::analysis::verdict_from_model_reply;
  // Text without braces, or with the closing one first, holds no span to parse. That yields
  // NoVerdict, kept apart from the VerdictError below, where a span exists but its JSON is broken.
  EXPECT_TRUE(std::holds_alternative<NoVerdict>(verdict_from_model_reply("没有 JSON", "", "qwen")));
  EXPECT_TRUE(std::holds_alternative<NoVerdict>(verdict_from_model_reply("} 反了 {", "", "qwen")));
  for (const char* bad : {R"({"mentioned": tru})", R"({"a":1,})"}) {
    auto o = verdict_from_model_reply(bad, "", "qwen");
    ASSERT_TRUE(std::holds_alternative<VerdictError>(o)) << bad;
    // Looks for a fragment, as the rest of the message comes from the JSON library and names the
    // position of the error.
    EXPECT_NE(std::get<VerdictError>(o).message.find("parse error"), std::string::npos);
  }
}

TEST(ModelVerdict, MergeKeepsHeuristicRankOnlyWhenModelHasNone) {
  // The heuristic finds ABC after XYZ, so it has rank 2 and a mention. The model reply denies the
  // mention and gives no rank, which makes it visible which side each merged field comes from.
  auto heuristic = heuristic_verdict("XYZ 和 ABC", "ABC", {}, {"XYZ"});
  auto model = expect_verdict(veltora::analysis::verdict_from_model_reply(R"({"mentioned":false})", "", "kimi"));
  auto merged = veltora::analysis::merge_model_verdict(model, heuristic);
  EXPECT_FALSE(merged.mentioned);
  EXPECT_EQ(merged.rank, 2);
  EXPECT_EQ(merged.method, "llm");
  // With a rank of its own the model wins, so 5 replaces the heuristic 2.
  auto ranked = expect_verdict(veltora::analysis::verdict_from_model_reply(R"({"rank":5})", "", "kimi"));
  EXPECT_EQ(veltora::analysis::merge_model_verdict(ranked, heuristic).rank, 5);
}

TEST(VerdictPrompt, CutsTheAnswerAndJoinsCompetitors) {
  // The answer is 5000 characters of three bytes each with a URL at the end, so a cut made by
  // bytes would give another length than one made by characters.
  std::string answer;
  for (int i = 0; i < 5000; ++i) answer += "字";
  answer += " https://tail.example/page";
  auto prompt = veltora::analysis::verdict_prompt(answer, "ABC", {"X", "Y"});
  EXPECT_NE(prompt.find("品牌=\"ABC\"，竞品名单=X、Y。\n\n回答文本：\n"), std::string::npos);
  // The tail starts with the heading in front of the answer, so the match proves that exactly 3000
  // characters follow it, neither more nor fewer, and that nothing comes after them.
  std::string expected_tail = "回答文本：\n";
  for (int i = 0; i < 3000; ++i) expected_tail += "字";
  EXPECT_TRUE(prompt.ends_with(expected_tail));
  EXPECT_NE(veltora::analysis::verdict_prompt("a", "B", {}).find("竞品名单=。"), std::string::npos);
  // The cut applies to the prompt alone. The heuristic reads the whole answer and still finds the
  // URL that lies beyond the 3000 characters.
  auto h = heuristic_verdict(answer, "ABC", {}, {});
  EXPECT_EQ(h.cited_urls, Names{"https://tail.example/page"});
}

}  // namespace
