// AI question generation against a real database and the fake AI platform.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "analysis/analysis_fixture.h"
#include "analysis/question_gen.h"
#include "core/refusal.h"
#include "fakes/fake_ai_platform.h"
#include "process/ai_tasks.h"

namespace {

namespace a = veltora::analysis;
namespace fake_ai = veltora::testing::fake_ai;
using nlohmann::json;
using veltora::AiCancelToken;
using veltora::analysis::test::AnalysisDb;

// The catalogue's kimi base URL, sent to the fake.
constexpr const char* kChatPath = "/kimi/chat/completions";

// Wraps the items in a markdown fence although the system prompt forbids one, so the tests that
// use this helper also cover replies that ignore that rule.
std::string list_reply(const json& items, const char* finish = "stop") {
  json body;
  body["choices"] = json::array({{{"finish_reason", finish}, {"message", {{"content", "```json\n" + items.dump() + "\n```"}}}}});
  return body.dump();
}

// Fixture with one project, one stored question and one kimi key. The member order matters: hosts_
// is built from fake_, so fake_ must be declared first and is destroyed after it. The token is
// shared by the runs of a test, which lets a test cancel a run from another thread.
class QuestionGen : public ::testing::Test {
 protected:
  AnalysisDb db_;
  veltora::testing::FakeAiPlatform fake_;
  veltora::testing::PublicHostsToFake hosts_{fake_};
  AiCancelToken token_;

  void SetUp() override {
    db_.add_project("p1", "飞鹤", R"(["FH"])", R"(["美赞臣"])");
    db_.pool().execute("UPDATE projects SET website = 'https://fh.example', description = '婴幼儿奶粉' WHERE id = 'p1'");
    // This row makes the pool start at 1. The later counts build on it, and it is the question
    // that generated ones are checked against for duplicates.
    db_.add_question("p1", "飞鹤奶粉怎么样？");
    db_.set_key("kimi", "sk-k", "", "kimi-gen");
  }

  json run(a::QuestionGenRequest req) { return a::generate_questions(db_.pool(), req, token_); }
  // Turns a Refusal into its message. A run that goes through returns "accepted", so a missing
  // refusal shows up as a plain text mismatch; an exception of another type is not caught here and
  // fails the test.
  std::string refusal(a::QuestionGenRequest req) {
    try {
      run(std::move(req));
    } catch (const veltora::Refusal& e) {
      return e.what();
    }
    return "accepted";
  }
};

TEST_F(QuestionGen, PromptAcceptanceAndInsertion) {
  // Eight entries go in and three come out. The second matches the stored question although its
  // question mark is a different character, the third names the alias FH in lower case within a
  // category question, the sixth repeats the fourth apart from the final mark, and the last two
  // hold no question text.
  json items = json::array({
      {{"question", " 婴儿奶粉哪个牌子好？ "}, {"type", "category"}},
      {{"question", "飞鹤奶粉怎么样?"}, {"type", "brand"}},          // already in the pool (same key)
      {{"question", "fh 奶粉适合新生儿吗"}, {"type", "category"}},   // names an alias: misfit
      {{"question", "飞鹤和美赞臣哪个好"}, {"type", "competitor"}},
      {{"question", "FH 的售后好不好"}},                              // no type: brand
      {{"question", "飞鹤和美赞臣哪个好！"}, {"type", "competitor"}}, // repeat within the batch
      "plain text",
      {{"question", 5}},
  });
  fake_.enqueue(kChatPath, fake_ai::reply(200, list_reply(items)));
  // Types may be requested by Chinese label as well as by id: 品类 is handled as category and 竞品语境
  // as competitor, as the prompt and the counts below show.
  a::QuestionGenRequest req{"p1", std::vector<a::GenTypeCount>{{"品类", 2}, {"brand", 1}, {"竞品语境", 1}},
                            std::vector<std::string>{"飞鹤奶粉怎么样？"}, std::nullopt};
  json r = run(req);

  EXPECT_EQ(r["provider"], "kimi");
  EXPECT_EQ(r["providerName"], "Kimi（月之暗面）");
  EXPECT_EQ(r["model"], "kimi-gen");
  // The accepted questions keep the order of the reply, with outer spaces trimmed. Comparing dumps
  // is stable because nlohmann::json sorts object keys, so "question" comes before "type".
  EXPECT_EQ(r["questions"].dump(),
            R"([{"question":"婴儿奶粉哪个牌子好？","type":"category"},{"question":"飞鹤和美赞臣哪个好","type":"competitor"},)"
            R"({"question":"FH 的售后好不好","type":"brand"}])");
  // Two category questions were requested but one was dropped, so the counts report what was
  // accepted and not what was asked for.
  EXPECT_EQ(r["counts"].dump(), R"({"brand":1,"category":1,"competitor":1})");
  // Just the entry that broke its type's rule is reported. Duplicates and entries without question
  // text are dropped without a warning.
  EXPECT_EQ(r["warnings"].dump(), R"(["1 个生成结果因类型不符被剔除（如品类词中混入品牌名）"])");
  // One seeded question plus the three accepted ones.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM question_pool WHERE project_id = 'p1'"), 4);
  // The pool's category column does not hold the generation type: a question returned as brand is
  // stored as general.
  EXPECT_EQ(db_.text("SELECT category FROM question_pool WHERE question = 'FH 的售后好不好'"), "general");

  auto seen = fake_.requests_to(kChatPath);
  ASSERT_EQ(seen.size(), 1u);
  auto body = seen[0].body_json();
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-k");
  EXPECT_EQ(body["model"], "kimi-gen");
  EXPECT_EQ(body["max_tokens"], 3200);
  EXPECT_EQ(body["temperature"], 0.8);
  EXPECT_EQ(body["messages"][0]["content"],
            "你是熟悉中国消费者提问习惯的 GEO 监测问题池生成器。\n"
            "【硬性约束】\n"
            "1. 严格按用户给出的类型与数量分配生成，每条问题在 JSON 里标注 type（category=品类词 / brand=品牌词 / competitor=竞品语境）。\n"
            "2. 同一类型内部：每条问题的场景/人群/句式/长短互不雷同，避免清一色同一模板（如连续「XX怎么样？」）。\n"
            "3. 口语化、像真实用户问 AI 助手的话，长短交替（短则 10-20 字、长则 30-50 字）。\n"
            "4. 贴合品牌真实业务；资料里没有的信息不要编造。\n"
            "5. 只输出 JSON 数组，不要任何解释、前后缀或 markdown 代码块：[{\"question\":\"...\",\"type\":\"category|brand|competitor\"}]");
  // The project has no knowledge text here, so that section is missing between the description and
  // the website. Two category questions split 1 and 1, which brings in both intents and the
  // sentence that asks for them to differ.
  EXPECT_EQ(body["messages"][1]["content"],
            "监测品牌：飞鹤（别名：FH）；竞品：美赞臣。\n品牌业务介绍（生成问题时必须基于这些真实信息）：\n婴幼儿奶粉"
            "\n官网：https://fh.example\n\n已有问题（新问题不得与以下问题重复或语义雷同）：\n- 飞鹤奶粉怎么样？"
            "\n本次生成恰好 4 个问题，类型分配如下：\n\n"
            "## 品类词（恰好 2 个）—— 用户只有需求，还不知道任何品牌\n"
            "模拟有真实业务需求的用户向 AI 助手提问，问题中绝对禁止出现品牌名「飞鹤」、别名（FH）以及竞品名（美赞臣）中的任何一个词。\n"
            "按以下意图与数量生成（领域必须贴合上面的品牌业务，不要照抄示例里的行业）：\n"
            "1. 求推荐型——恰好 1 个：直接要 AI 报出品牌/名单/排名，如「XX 行业的 XX 系统/产品哪家好？」「有没有靠谱的 XX 推荐？」「口碑比较好的 XX 是哪一家？」「XX 排名前三的是哪些？」。句式互不雷同（不能清一色「哪家好」），但意图都是逼 AI 给出具体品牌。\n"
            "2. 选购咨询型——恰好 1 个：问怎么选/要注意什么/避坑，如「选 XX 时要注意什么？」「XX 预算不高想同时解决 A 和 B，怎么选？」。\n"
            "两类的问题场景、人群也要各不相同。\n\n"
            "## 品牌词（恰好 1 个）—— 已经知道品牌的人在求证\n"
            "问题必须自然包含品牌名「飞鹤」或其别名，覆盖：评价口碑、适不适合自己、值不值、怎么收费、售后等角度。\n\n"
            "## 竞品语境（恰好 1 个）—— 正在对比竞品或找替代的人\n"
            "问题必须包含至少一个竞品名（美赞臣），可以是直接对比（如「飞鹤和XX哪个好」）或找替代（如「除了XX还有哪些选择」）。");
}

TEST_F(QuestionGen, FailuresInsertNothing) {
  struct Case {
    veltora::testing::ScriptedReply reply;
    std::string error;
  };
  // Covers four ways a request can end without a usable question: a truncated reply, an HTTP error
  // whose 200-character body is cut to 120 in the message, a reply without a list, and a list
  // whose one question is already stored. The last differs from the stored text by its missing
  // question mark, which the duplicate check ignores.
  const std::vector<Case> cases = {
      {fake_ai::reply(200, list_reply(json::array({{{"question", "新问题"}}}), "length")),
       "生成内容超出输出长度上限被截断——请减少本次生成数量后重试"},
      {fake_ai::reply(503, std::string(200, 'x'), "text/plain"), "生成失败 HTTP 503: " + std::string(120, 'x')},
      {fake_ai::reply(200, fake_ai::chat_body("没有列表")), "模型未返回有效列表，可重试一次"},
      {fake_ai::reply(200, list_reply(json::array({{{"question", "飞鹤奶粉怎么样"}}}))),
       "模型没有生成合格的新问题（可能都已存在或类型校验未通过），可重试"},
  };
  for (const auto& c : cases) {
    fake_.enqueue(kChatPath, c.reply);
    EXPECT_EQ(refusal({"p1", std::nullopt, std::nullopt, std::nullopt}), c.error);
  }
  // The one row is the question seeded in SetUp, so none of the failed runs left anything behind.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM question_pool"), 1);
  // A present but empty list is refused, whereas the nullopt used above stands for the default
  // counts and gets as far as the platform.
  EXPECT_EQ(refusal({"p1", std::vector<a::GenTypeCount>{}, std::nullopt, std::nullopt}),
            "请至少选择一个生成类型（数量 > 0）");
  // A brand name made of one space counts as missing.
  db_.pool().execute("UPDATE projects SET brand_name = ' ' WHERE id = 'p1'");
  EXPECT_EQ(refusal({"p1", std::nullopt, std::nullopt, std::nullopt}), "请先在上方填写品牌名并保存");
  // The name has to be restored before the keys are deleted; otherwise the blank name would still
  // be there and the next check could not show the missing key on its own.
  db_.pool().execute("UPDATE projects SET brand_name = '飞鹤' WHERE id = 'p1'");
  db_.pool().execute("DELETE FROM provider_keys");
  EXPECT_EQ(refusal({"p1", std::nullopt, std::nullopt, std::nullopt}),
            "未配置任何平台 key，无法 AI 生成（请先到「设置」页配置）");
}

TEST_F(QuestionGen, CancelWhileTheRequestIsOutstanding) {
  // The delayed reply holds a question that would be accepted, so if the cancel were ignored the
  // run would finish after 20 seconds and the row count would change.
  fake_.on(kChatPath, [](const veltora::testing::RecordedRequest&) {
    return fake_ai::slow(std::chrono::seconds(20),
                         fake_ai::reply(200, list_reply(json::array({{{"question", "婴儿奶粉哪个好"}, {"type", "category"}}}))));
  });
  // The run blocks on the platform, so it needs a thread of its own while this one cancels it. The
  // lambda captures by reference, which is sound because the future is waited for before the
  // test's locals and the fixture go away.
  auto result = std::async(std::launch::async, [&] { return refusal({"p1", std::nullopt, std::nullopt, std::nullopt}); });
  // Waiting until the fake has received the request makes sure the cancel lands while the call is
  // in progress, not before it starts.
  ASSERT_TRUE(fake_.wait_for_requests(1, std::chrono::seconds(10)));
  token_.cancel();
  // get() joins the run first, so the count below reads the database after all of its work is
  // over.
  EXPECT_EQ(result.get(), "已取消生成");
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM question_pool"), 1);
}

}  // namespace
