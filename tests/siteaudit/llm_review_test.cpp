// The content review against the fake AI platform reached through the catalogue's base URL: the
// prompt it receives, and what each kind of reply turns into.

#include "siteaudit/llm_review.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/http_client.h"
#include "database/pool.h"
#include "fakes/fake_ai_platform.h"
#include "platforms/catalog.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fake_ai = veltora::testing::fake_ai;
using veltora::siteaudit::AiReview;
using veltora::siteaudit::ReviewOutcome;

// Sends site text through the content review and checks both the request that reaches the fake
// platform and the outcome. The fixture redirects the catalogue's base URL to the fake, so a reply
// must be queued before each review. An outcome is an error, a success without a review, or a
// review, and the reply table covers all three.
constexpr const char* kPath = "/catalogue/chat/completions";

class ContentReview : public ::testing::Test {
 protected:
  // The redirect prefix is the address from the catalogue, so the tests follow that entry if it
  // changes. A missing platform fails fatally here and the test body does not run.
  void SetUp() override {
    const auto* platform = veltora::platforms::platform_by_id("deepseek");
    ASSERT_NE(platform, nullptr);
    veltora::http::test_hooks::redirect_prefix(std::string(platform->base_url), fake_.url("/catalogue"));
  }
  // Redirects and time-out cap live outside the fixture and would otherwise affect later tests.
  void TearDown() override {
    veltora::http::test_hooks::clear_redirects();
    veltora::http::test_hooks::set_timeout_cap(0ms);
  }

  ReviewOutcome review(const std::string& site_text = "正文") {
    return veltora::siteaudit::llm_review_site(pool_, client_, "deepseek", "sk-1", "Acme", site_text);
  }

  // Declared before the pool because the database file lies inside it: members are built in this
  // order and destroyed in reverse, so the pool closes before the directory goes.
  veltora::testing::TempDir dir_;
  veltora::db::DbPool pool_ = veltora::db::DbPool::open(veltora::db::PoolOptions::read_write(dir_.path() / "x.db"));
  veltora::http::Client client_;
  veltora::testing::FakeAiPlatform fake_;
};

TEST_F(ContentReview, PromptAndRequest) {
  fake_.enqueue(kPath, fake_ai::reply(200, fake_ai::chat_body(R"({"score": 60, "fixes": ["x"]})")));
  ASSERT_TRUE(review("首页正文 FAQ"));
  const auto seen = fake_.requests_to(kPath);
  ASSERT_EQ(seen.size(), 1u);
  const auto body = seen[0].body_json();
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 700);
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  // The prompt is compared in full, so any change of wording must be repeated here.
  EXPECT_EQ(body["messages"][0]["content"],
            "你是 GEO（生成引擎优化）顾问。以下是「Acme」官网的正文摘录。请评估它对 AI 引用的友好度，只输出 JSON（不要多余文字）："
            "{\"score\": 0-100 的整数, \"strengths\": [内容最容易被 AI 引用的 2-3 个优点], \"fixes\": [最值得改的 3-5 条具体建议,每条不超过 50 字]}。\n"
            "【硬性约束】只能基于摘录中实际出现的内容评价，禁止编造摘录里没有的页面或事实；建议要具体到内容写法，不要泛泛而谈。\n\n"
            "正文摘录：\n首页正文 FAQ");
}

// The page has 5000 characters of 3 bytes each. The excerpt keeps 3500 characters, which is 10,500
// bytes; a cut counted in bytes would be shorter and could split a character. With empty text the
// prompt ends right after the label.
TEST_F(ContentReview, ExcerptIsCutInCharacters) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "字";
  for (const std::string& text : {page, std::string()}) {
    fake_.enqueue(kPath, fake_ai::reply(200, fake_ai::chat_body("{}")));
    // An empty JSON object yields no review but still counts as success, which is enough to
    // inspect the prompt.
    ASSERT_TRUE(review(text));
    const std::string prompt = fake_.requests_to(kPath).back().body_json()["messages"][0]["content"];
    const std::string tail = "正文摘录：\n" + text.substr(0, 3500 * 3);
    EXPECT_TRUE(prompt.ends_with(tail)) << text.size();
  }
}

TEST_F(ContentReview, Replies) {
  struct Case {
    std::string name;
    veltora::testing::ScriptedReply reply;
    // expected: an error starting with `error`, else a review (its JSON) or none
    std::string error;
    std::optional<std::string> review;
  };
  auto chat = [](const std::string& content) { return fake_ai::reply(200, fake_ai::chat_body(content)); };
  // The JSON is taken from the first { to the last }, so prose around it is harmless but two
  // separate spans fail to parse. The score must be an integer from 0 to 100; 78.0, 7e1 and "78"
  // give no review. Strengths are capped at 3 and fixes at 5, entries that are not strings are
  // dropped, and a list that is not an array becomes empty. If both lists end up empty there is no
  // review. HTTP 500 also gives none, whereas a 200 whose body is not JSON is an error.
  const std::vector<Case> cases = {
      {"prose around the braces", chat(R"(好的，结果如下：{"score": 78, "strengths": ["有 FAQ"], "fixes": []} 希望有帮助)"), "",
       R"({"fixes":[],"score":78,"strengths":["有 FAQ"]})"},
      {"fractional score", chat(R"({"score": 78.0, "strengths": ["a"]})"), "", std::nullopt},
      {"exponent score", chat(R"({"score": 7e1, "strengths": ["a"]})"), "", std::nullopt},
      {"string score", chat(R"({"score": "78", "strengths": ["a"]})"), "", std::nullopt},
      {"score above 100", chat(R"({"score": 101, "strengths": ["a"]})"), "", std::nullopt},
      {"negative score", chat(R"({"score": -1, "strengths": ["a"]})"), "", std::nullopt},
      {"missing score", chat(R"({"strengths": ["a"]})"), "", std::nullopt},
      {"bounds and caps", chat(R"({"score": 0, "strengths": ["1","2","3","4","5"], "fixes": ["a","b","c","d","e","f","g"]})"), "",
       R"({"fixes":["a","b","c","d","e"],"score":0,"strengths":["1","2","3"]})"},
      {"mixed types", chat(R"({"score": 100, "strengths": " s ", "fixes": ["a", 3, " ", null, "b"]})"), "",
       R"({"fixes":["a"," ","b"],"score":100,"strengths":[]})"},
      {"both lists empty", chat(R"({"score": 90, "strengths": [], "fixes": []})"), "", std::nullopt},
      {"two spans", chat(R"(结果 {"score": 1} 与 [1] 和 })"), "解析输出异常：", std::nullopt},
      {"empty object", chat("{}"), "", std::nullopt},
      {"invalid span", chat(R"({"score": 80, })"), "解析输出异常：", std::nullopt},
      {"reversed braces", chat("} 没有 {"), "", std::nullopt},
      {"no braces", chat("无法评估"), "", std::nullopt},
      {"empty reply", chat(""), "", std::nullopt},
      {"HTTP 500", fake_ai::reply(500, fake_ai::error_body("boom")), "", std::nullopt},
      {"body not JSON", fake_ai::reply(200, "<html>", "text/html"), "llm json: ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.enqueue(kPath, c.reply);
    const ReviewOutcome got = review();
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // Fatal, because the next step dereferences the review.
    ASSERT_EQ(got->has_value(), c.review.has_value());
    if (c.review) {
      // The expected text has its keys in alphabetical order, not in the order the model sent
      // them.
      EXPECT_EQ(veltora::siteaudit::ai_review_text(**got), *c.review);
    }
  }
  // A retry after a failed or unusable reply would raise this count.
  EXPECT_EQ(fake_.requests_to(kPath).size(), cases.size());  // one call per review
}

// The delayed reply is a valid review, so only the 300ms cap can produce the error. A time-out is
// reported as an error and not as a missing review.
TEST_F(ContentReview, AModelThatNeverAnswersEndsAtTheBound) {
  veltora::http::test_hooks::set_timeout_cap(300ms);
  fake_.enqueue(kPath, fake_ai::slow(10s, fake_ai::reply(200, fake_ai::chat_body(R"({"score": 5, "fixes": ["x"]})"))));
  const ReviewOutcome got = review();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("llm http: ")) << got.error();
}

}  // namespace
