// The variant probe's preparation and report against a real database and the fake AI platform.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis_fixture.h"
#include "analysis/variant_probe.h"
#include "core/refusal.h"
#include "fakes/fake_ai_platform.h"
#include "platforms/catalog.h"
#include "probe/cost.h"

namespace {

namespace a = veltora::analysis;
namespace fake_ai = veltora::testing::fake_ai;
using nlohmann::json;
using veltora::analysis::test::AnalysisDb;

// Fixture whose deepseek key points at the fake. That key serves the call that writes the
// variants; it does not make deepseek a probed platform, so each test adds the keys of the
// platforms it wants probed.
class VariantProbe : public ::testing::Test {
 protected:
  AnalysisDb db_;
  veltora::testing::FakeAiPlatform fake_;

  void SetUp() override {
    db_.add_project("p1", "ABC", R"(["艾比西"])", R"(["XYZ"])");
    db_.set_key("deepseek", "sk-d", fake_.url("/deepseek/v1"));
  }

  // Takes any callable because both the prepare and the run step are checked for refusals.
  // "accepted" marks a call that did not refuse; other exception types pass through and fail the
  // test.
  template <typename F>
  std::string refusal(F&& f) {
    try {
      f();
    } catch (const veltora::Refusal& e) {
      return e.what();
    }
    return "accepted";
  }
};

TEST_F(VariantProbe, PrepareAsksTheParserAndPricesTheProbedPlatforms) {
  db_.set_key("qwen", "sk-q");
  db_.set_key("kimi", "sk-k");
  // The list mixes in an empty string and a number, both of which must be dropped, and sits behind
  // prose and a code fence. Two variants remain, so with the original there are three questions.
  fake_.enqueue("/deepseek/v1/chat/completions",
                fake_ai::reply(200, fake_ai::chat_body("好的\n```json\n{\"variants\":[\"改一\",\"\",2,\"改二\"]}\n```")));
  // The question is trimmed, and the requested 9 variants are lowered to 5, as the prompt checked
  // below shows.
  json r = a::prepare_variant_probe(db_.pool(), {"  原问题？ ", 9});
  EXPECT_EQ(r["original"], "原问题？");
  EXPECT_EQ(r["variants"].dump(), R"(["改一","改二"])");
  EXPECT_EQ(r["totalQuestions"], 3);
  const auto* kimi = veltora::platforms::platform_by_id("kimi");
  const auto* qwen = veltora::platforms::platform_by_id("qwen");
  // kimi comes before qwen although its key was stored later, so the order does not follow
  // insertion. deepseek has a key as well but is not listed.
  EXPECT_EQ(r["platforms"], json::array({std::string(kimi->name), std::string(qwen->name)}));
  double est = veltora::probe::estimate_platform_cost(*kimi, 3, 1).est_cost +
               veltora::probe::estimate_platform_cost(*qwen, 3, 1).est_cost;
  // The estimate is the sum over both platforms for three questions, rounded to three decimals
  // after adding; rounding each platform first could give another figure.
  EXPECT_EQ(r["estCost"], std::round(est * 1000) / 1000);

  auto body = fake_.requests_to("/deepseek/v1/chat/completions").at(0).body_json();
  EXPECT_EQ(body["temperature"], 0.4);
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_EQ(body["messages"][0]["content"],
            "为以下问题生成 5 个语义等价但措辞不同的改写（模拟不同用户问同一件事）。只输出 JSON："
            "{\"variants\":[\"改写1\",\"改写2\",...]}。要求：改写后意思不变、字数相近、用词和句式有差异。\\n\\n原问题：原问题？");
}

TEST_F(VariantProbe, PrepareRefusals) {
  EXPECT_EQ(refusal([&] { a::prepare_variant_probe(db_.pool(), {" \u3000", std::nullopt}); }), "请选择一个问题");
  // This reply is usable, so the refusal comes from the step after it: the single key belongs to
  // deepseek, which is not probed. The variants are thus asked for before the platforms are
  // checked.
  fake_.enqueue("/deepseek/v1/chat/completions", fake_ai::reply(200, fake_ai::chat_body(R"({"variants":["改"]})")));
  EXPECT_EQ(refusal([&] { a::prepare_variant_probe(db_.pool(), {"问", std::nullopt}); }), "未配置可探测的平台 key");
  // A reply without JSON and a failed HTTP call get separate messages, so a user can tell bad
  // output from no answer.
  fake_.enqueue("/deepseek/v1/chat/completions", fake_ai::reply(200, fake_ai::chat_body("无")));
  EXPECT_EQ(refusal([&] { a::prepare_variant_probe(db_.pool(), {"问", std::nullopt}); }), "解析输出异常（非 JSON）");
  fake_.enqueue("/deepseek/v1/chat/completions", fake_ai::reply(401, "{}"));
  EXPECT_EQ(refusal([&] { a::prepare_variant_probe(db_.pool(), {"问", std::nullopt}); }), "解析模型无响应");
  db_.pool().execute("DELETE FROM provider_keys");
  EXPECT_EQ(refusal([&] { a::prepare_variant_probe(db_.pool(), {"问", std::nullopt}); }), "需要配置解析模型 key（设置页）");
}

TEST_F(VariantProbe, RunReportsAgreementOverTheLatestAnswers) {
  db_.set_key("qwen", "sk-q");
  db_.set_key("kimi", "sk-k");
  db_.set_key("zhipu", "sk-z");
  // A key whose id is not in the catalogue must be ignored and not break the run.
  db_.set_key("notacatalogueid", "sk-x");
  // The round stores one answer per platform and text; zhipu never answers the second variant.
  auto round = [&](const std::vector<std::string>& texts, const std::vector<a::VariantPlatform>& platforms) {
    EXPECT_EQ(texts, (std::vector<std::string>{"原问题", "改一", "改二"}));
    for (const auto& p : platforms) {
      std::string id(p.platform->id);
      auto run = db_.add_run("p1", id, 500);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (id == "zhipu" && i == 2) continue;
        // kimi leaves the brand out of one answer of three and so disagrees with itself, while
        // qwen names it each time.
        std::string answer = (id == "kimi" && i == 1) ? "只说了 XYZ" : "推荐 ABC";
        db_.add_answer(run, answer, db_.add_question("p1", texts[i]), 600);
      }
    }
    return 0.1234;
  };
  json r = a::run_variant_probe(db_.pool(), {"p1", " 原问题 ", {"原问题", " 改一 ", "", "改二"}}, round);
  EXPECT_EQ(r["totalQuestions"], 3);
  EXPECT_EQ(r["cost"], 0.123);
  // zhipu lacks an answer to the second variant, so it is left out of the comparison instead of
  // being counted as disagreeing. Of the remaining two, qwen agrees, which gives 1 of 2, or 50
  // percent.
  EXPECT_EQ(r["totalPlatforms"], 2);
  EXPECT_EQ(r["agreedCount"], 1);
  EXPECT_EQ(r["agreementPct"], 50.0);
  ASSERT_EQ(r["results"].size(), 2u);
  EXPECT_EQ(r["results"][0]["platform"], std::string(veltora::platforms::platform_by_id("kimi")->name));
  EXPECT_EQ(r["results"][0]["agreed"], false);
  // The original is labelled (原文) in place of its text. The raw string needs the x delimiter
  // because that label puts )" inside the literal.
  EXPECT_EQ(r["results"][0]["details"].dump(),
            R"x([{"mentioned":true,"question":"(原文)"},{"mentioned":false,"question":"改一"},{"mentioned":true,"question":"改二"}])x");
  EXPECT_EQ(r["results"][1]["agreed"], true);
  // The analysis pass ran over what the round stored.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results"), 8);
}

TEST_F(VariantProbe, RunRefusesOverBudgetAndReportsRoundFailures) {
  db_.set_key("qwen", "sk-q");
  // With a budget of 0 any positive estimate is too high, so the refusal must come before the
  // round is called; the callback fails the test if it runs.
  db_.pool().execute("INSERT INTO app_settings (key, value) VALUES ('automation_budget_yuan', '0')");
  auto never = [](const std::vector<std::string>&, const std::vector<a::VariantPlatform>&) -> double {
    ADD_FAILURE() << "no round over the budget";
    return 0;
  };
  // Compares just the start, because the amount that follows depends on the platform's price.
  EXPECT_TRUE(refusal([&] { a::run_variant_probe(db_.pool(), {"p1", "问", {}}, never); }).starts_with("已跳过：预估 ¥"));
  db_.pool().execute("UPDATE app_settings SET value = '20' WHERE key = 'automation_budget_yuan'");
  // The return type has to be written out: the body only throws, so it would otherwise be deduced
  // as void and not fit a callback that returns a cost.
  auto cancelled = [](const std::vector<std::string>&, const std::vector<a::VariantPlatform>&) -> double {
    throw std::runtime_error("已取消探测");
  };
  EXPECT_EQ(refusal([&] { a::run_variant_probe(db_.pool(), {"p1", "问", {}}, cancelled); }), "探测失败：已取消探测");
  // The deepseek key is still stored, so this shows that a key for the variant call alone is not
  // enough for a run.
  db_.pool().execute("DELETE FROM provider_keys WHERE provider = 'qwen'");
  EXPECT_EQ(refusal([&] { a::run_variant_probe(db_.pool(), {"p1", "问", {}}, never); }), "未配置可探测的平台 key");
}

}  // namespace
