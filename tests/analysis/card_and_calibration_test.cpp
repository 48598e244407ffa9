// Metric-card readings and calibration against a real database and the fake AI platform.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis_fixture.h"
#include "analysis/calibration.h"
#include "analysis/metric_card.h"
#include "core/refusal.h"
#include "fakes/fake_ai_platform.h"

namespace {

namespace a = veltora::analysis;
namespace fake_ai = veltora::testing::fake_ai;
using nlohmann::json;
using veltora::analysis::test::AnalysisDb;

// Checks metric-card readings and calibration runs by calling the analysis functions directly and
// comparing the returned JSON with what was stored. A card reading made by the model is kept in
// app_settings and returned again while its fingerprint matches, whereas the rule-based digest is
// not stored. A calibration takes answers pasted by hand, judges whether they mention the brand,
// and compares that with the stored verdicts of a run. Both fixtures start without a parser key,
// so the fake platform is reached only in tests that store one for qwen.
constexpr const char* kChatPath = "/qwen/v1/chat/completions";

// Builds a text of n characters, not bytes: 解 takes three bytes in UTF-8, so 51 of them are 153
// bytes. That lets the tests hit a length limit counted in characters.
std::string chars(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "解";
  return s;
}

class MetricCard : public ::testing::Test {
 protected:
  AnalysisDb db_;
  veltora::testing::FakeAiPlatform fake_;
  // The keys are deliberately not in alphabetical order, so raw text can be told from JSON that
  // was parsed and written again. The last field is refresh.
  a::MetricCardRequest req_{"p1", "mentionRate", "提及率", R"({"valueText":"40%","samples":3})", false};

  void SetUp() override { db_.add_project("p1", "ABC"); }
  void use_model() { db_.set_key("qwen", "sk-q", fake_.url("/qwen/v1")); }
  // Asks for the count first, so a missing entry gives nullopt and can't be confused with an empty
  // value.
  std::optional<std::string> stored() {
    return db_.scalar("SELECT COUNT(*) FROM app_settings WHERE key = 'ai_source_analysis:metric:p1:mentionRate'")
               ? std::optional(db_.text("SELECT value FROM app_settings WHERE key = "
                                        "'ai_source_analysis:metric:p1:mentionRate'"))
               : std::nullopt;
  }
};

TEST_F(MetricCard, DigestWithoutParserKeyIsNeverStored) {
  json r = a::analyze_metric_card(db_.pool(), req_);
  EXPECT_EQ(r["source"], "rule");
  EXPECT_FALSE(r.contains("provider"));
  EXPECT_EQ(r["cached"], false);
  // The fingerprint is the metric's key, a bar and the data exactly as passed in, with its key
  // order untouched.
  EXPECT_EQ(r["fingerprint"], R"(mentionRate|{"valueText":"40%","samples":3})");
  EXPECT_EQ(r["text"], a::metric_card_digest("提及率", req_.data_json));
  EXPECT_FALSE(stored());
}

TEST_F(MetricCard, ModelReadingIsCachedUntilTheDataChanges) {
  use_model();
  db_.pool().execute(
      "INSERT INTO brand_knowledge (id, project_id, category, title, content, created_at, updated_at) "
      "VALUES ('k1', 'p1', '品牌事实', '成立', '2001 年', 1, 1)");
  fake_.on(kChatPath, [](const veltora::testing::RecordedRequest&) {
    // Blank space around the reply is stripped before the text is stored; the 51 characters left
    // are just enough to be accepted.
    return fake_ai::reply(200, fake_ai::chat_body("  \n" + chars(51) + "\n "));
  });
  json first = a::analyze_metric_card(db_.pool(), req_);
  EXPECT_EQ(first["source"], "llm");
  EXPECT_EQ(first["provider"], "qwen");
  EXPECT_EQ(first["text"], chars(51));
  EXPECT_EQ(first["cached"], false);
  ASSERT_TRUE(stored());
  json entry = json::parse(*stored());
  // Whether a reading came from the cache is known only when it is returned, so the flag is not
  // part of the stored entry.
  EXPECT_FALSE(entry.contains("cached"));

  auto seen = fake_.requests_to(kChatPath);
  ASSERT_EQ(seen.size(), 1u);
  auto body = seen[0].body_json();
  EXPECT_EQ(body["temperature"], 0.4);
  EXPECT_EQ(body["max_tokens"], 600);
  std::string prompt = body["messages"][0]["content"];
  EXPECT_NE(prompt.find("品牌知识库（如涉及品牌卖点以此为准，禁止编造其中没有的事实）：\n【品牌事实】\n- 成立：2001 年\n\n"),
            std::string::npos)
      << prompt;
  // Here the data has been parsed and written again, which sorts the keys: samples now precedes
  // valueText, unlike in the fingerprint.
  EXPECT_TRUE(prompt.ends_with("指标卡 JSON：\n{\"samples\":3,\"valueText\":\"40%\"}\n（卡片标题：提及率）"));

  json again = a::analyze_metric_card(db_.pool(), req_);
  EXPECT_EQ(again["cached"], true);
  EXPECT_EQ(again["generatedAt"], first["generatedAt"]);
  EXPECT_EQ(fake_.requests_to(kChatPath).size(), 1u);

  // The values are the same and only the order differs, yet the raw text no longer matches the
  // fingerprint, so a second request goes out.
  auto reordered = req_;
  reordered.data_json = R"({"samples":3,"valueText":"40%"})";
  EXPECT_EQ(a::analyze_metric_card(db_.pool(), reordered)["cached"], false);
  EXPECT_EQ(fake_.requests_to(kChatPath).size(), 2u);

  // The stored entry would match this time; refresh skips it and costs a third request.
  auto refresh = reordered;
  refresh.refresh = true;
  EXPECT_EQ(a::analyze_metric_card(db_.pool(), refresh)["cached"], false);
  EXPECT_EQ(fake_.requests_to(kChatPath).size(), 3u);
}

TEST_F(MetricCard, ShortRepliesGiveTheDigestAndKeepTheOldEntry) {
  use_model();
  fake_.enqueue(kChatPath, fake_ai::reply(200, fake_ai::chat_body(chars(51))));
  a::analyze_metric_card(db_.pool(), req_);
  std::string before = *stored();
  auto changed = req_;
  changed.data_json = "{}";
  // One character short of the 51 that are accepted, so the digest is returned instead.
  fake_.enqueue(kChatPath, fake_ai::reply(200, fake_ai::chat_body(chars(50))));
  EXPECT_EQ(a::analyze_metric_card(db_.pool(), changed)["source"], "rule");
  fake_.enqueue(kChatPath, fake_ai::reply(500, "{}"));
  EXPECT_EQ(a::analyze_metric_card(db_.pool(), changed)["source"], "rule");
  // Neither the short reply nor the 500 may overwrite the entry, which is why the first request
  // still hits the cache afterwards.
  EXPECT_EQ(*stored(), before);
  EXPECT_EQ(a::analyze_metric_card(db_.pool(), req_)["cached"], true);
}

class Calibration : public ::testing::Test {
 protected:
  AnalysisDb db_;
  veltora::testing::FakeAiPlatform fake_;
  std::string q1_, q2_, q3_;

  // qwen: a complete run at t=100 with verdicts for q1 (mentioned) and q2 (not), and a newer run
  // at t=200 that still waits for one verdict, so the API verdicts come from t=100.
  void SetUp() override {
    db_.add_project("p1", "ABC", R"(["艾比西"])");
    q1_ = db_.add_question("p1", "问一");
    q2_ = db_.add_question("p1", "问二");
    q3_ = db_.add_question("p1", "问三");
    auto old_run = db_.add_run("p1", "qwen", 100);
    db_.add_verdict(db_.add_answer(old_run, "x", q1_), true);
    db_.add_verdict(db_.add_answer(old_run, "x", q2_), false);
    auto new_run = db_.add_run("p1", "qwen", 200);
    db_.add_verdict(db_.add_answer(new_run, "x", q1_), false);
    db_.add_answer(new_run, "x", q2_);
    // The newest run of all belongs to another platform, so q3 has no verdict to compare with when
    // qwen is calibrated.
    auto other = db_.add_run("p1", "kimi", 300);
    db_.add_verdict(db_.add_answer(other, "x", q3_), true);
  }

  json entry(const std::string& id, const std::string& q, const std::string& answer) {
    return {{"questionId", id}, {"question", q}, {"answer", answer}};
  }
};

TEST_F(Calibration, QuestionsInInsertionOrderOfEnabledOnes) {
  // Added between 问三 and 问四, so the fourth item would be 停用 if disabled questions were listed.
  db_.add_question("p1", "停用", false);
  db_.add_question("p1", "问四");
  auto listed = a::calibration_questions(db_.pool(), "p1", std::nullopt)["questions"];
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["question"], "问一");
  EXPECT_EQ(listed[3]["question"], "问四");
  EXPECT_EQ(listed[0]["id"], q1_);
  // A count of 0 is raised to 1, and a large one gives no more than the four enabled questions.
  EXPECT_EQ(a::calibration_questions(db_.pool(), "p1", 0)["questions"].size(), 1u);
  EXPECT_EQ(a::calibration_questions(db_.pool(), "p1", 100)["questions"].size(), 4u);
}

TEST_F(Calibration, ComparesWithTheLatestCompleteRunOnHeuristicVerdicts) {
  // The entries cover, in order: a match through the alias 艾比西, a disagreement, a question without
  // a verdict on this platform, an answer too short to judge, and an element that is no object.
  json entries = json::array({entry(q1_, "问一", "  推荐艾比西和别家  "), entry(q2_, "问二", "ABC 很好"),
                              entry(q3_, "问三", "ABC 不错"), entry(q1_, "问一", " 好 "), 7});
  json r = a::submit_calibration(db_.pool(), "p1", "qwen", entries);
  // Only entries with a verdict on both sides count: q1 agrees and q2 does not, so 1 of 2 gives
  // 50.0. The other three appear in the details with agree null.
  EXPECT_EQ(r["questionCount"], 2);
  EXPECT_EQ(r["agreeCount"], 1);
  EXPECT_EQ(r["agreementPct"], 50.0);
  EXPECT_EQ(r["provider"], "qwen");
  EXPECT_EQ(r["details"].dump(),
            R"([{"agree":true,"apiMentioned":true,"manualMentioned":true,"note":"","question":"问一"},)"
            R"({"agree":false,"apiMentioned":false,"manualMentioned":true,"note":"","question":"问二"},)"
            R"({"agree":null,"apiMentioned":null,"manualMentioned":true,"note":"无 API 对照（该题未在该平台最新一轮探测中）","question":"问三"},)"
            R"({"agree":null,"apiMentioned":null,"manualMentioned":null,"note":"回答为空，跳过","question":"问一"},)"
            R"({"agree":null,"apiMentioned":null,"manualMentioned":null,"note":"回答为空，跳过","question":""}])");
  // The table holds the same JSON text as the details returned to the caller.
  EXPECT_EQ(db_.text("SELECT details_json FROM calibration_runs"), r["details"].dump());
  EXPECT_EQ(db_.scalar("SELECT question_count FROM calibration_runs"), 2);

  auto listed = a::list_calibration(db_.pool(), "p1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], r["id"]);
  EXPECT_EQ(listed[0]["agreementPct"], 50.0);
  EXPECT_FALSE(listed[0].contains("details"));
}

TEST_F(Calibration, ModelVerdictReplacesTheHeuristic) {
  db_.set_key("qwen", "sk-q", fake_.url("/qwen/v1"));
  fake_.enqueue(kChatPath, fake_ai::reply(200, fake_ai::chat_body(R"({"mentioned":false})")));
  // The heuristic would find ABC in this answer and agree with the stored verdict for q1. The
  // model's false replaces it, so nothing agrees.
  json r = a::submit_calibration(db_.pool(), "p1", "qwen", json::array({entry(q1_, "问一", "ABC 第一")}));
  EXPECT_EQ(r["agreeCount"], 0);
  EXPECT_EQ(r["details"][0]["manualMentioned"], false);
  EXPECT_EQ(fake_.requests_to(kChatPath).size(), 1u);
}

TEST_F(Calibration, Refusals) {
  // Returns the refusal's message, or "accepted" if none was thrown, so a missing refusal shows up
  // as a readable mismatch.
  auto refused = [&](const json& entries) {
    try {
      a::submit_calibration(db_.pool(), "p1", "qwen", entries);
    } catch (const veltora::Refusal& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refused(json::array()), "请至少粘贴一道题的回答");
  // A single character is skipped as empty, which leaves nothing to compare.
  EXPECT_EQ(refused(json::array({entry(q1_, "问一", "好")})),
            "没有可对比的题——请先对该平台跑一轮包含这些问题的探测，再提交抽检");
  // The answer can be judged, but an empty question id matches no stored verdict.
  EXPECT_EQ(refused(json::array({entry("", "问", "ABC 很好")})),
            "没有可对比的题——请先对该平台跑一轮包含这些问题的探测，再提交抽检");
  // A refused submission must leave no row behind.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM calibration_runs"), 0);
}

}  // namespace
