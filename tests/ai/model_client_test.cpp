// The parser-model client: the request it builds, the replies it reads, and the call against the
// fake platform reached through the catalogue's base URL.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "core/http_client.h"
#include "database/pool.h"
#include "fakes/fake_ai_platform.h"
#include "platforms/catalog.h"
#include "support/test_support.h"

namespace {

namespace ai = veltora::ai;
namespace fake_ai = veltora::testing::fake_ai;
using K = ai::ModelReply::Kind;

// The first two arguments are the catalogue's address and model, the last two the overrides. Each
// override is applied by itself: an empty one falls back to the catalogue value without affecting
// the other, and an address keeps its trailing slash.
TEST(ParserModel, EndpointAndBody) {
  auto e = ai::parser_endpoint("https://cat.example/v1", "cat-model", "", "");
  EXPECT_EQ(e.base_url, "https://cat.example/v1");
  EXPECT_EQ(e.model, "cat-model");
  e = ai::parser_endpoint("https://cat.example/v1", "cat-model", "", "mine");
  EXPECT_EQ(e.base_url, "https://cat.example/v1");
  EXPECT_EQ(e.model, "mine");
  e = ai::parser_endpoint("https://cat.example/v1", "cat-model", "http://127.0.0.1:9/x/", "");
  EXPECT_EQ(e.base_url, "http://127.0.0.1:9/x/");
  EXPECT_EQ(e.model, "cat-model");
  // The body is compared as exact text, which fixes the alphabetical key order and the printing of
  // 0.2f as 0.2, without the extra digits a float shows when widened to double.
  EXPECT_EQ(ai::parser_request_body("m", "你好", 0.2f, 400),
            R"({"max_tokens":400,"messages":[{"content":"你好","role":"user"}],"model":"m","temperature":0.2})");
  EXPECT_EQ(ai::parser_request_body("m", "你好", 0.2f, 400, "只输出 JSON"),
            R"({"max_tokens":400,"messages":[{"content":"只输出 JSON","role":"system"},{"content":"你好","role":"user"}],)"
            R"("model":"m","temperature":0.2})");
}

TEST(ParserModel, ResponseOutcomes) {
  struct Case {
    long status;
    const char* body;
    K kind;
    const char* value;
  };
  // The status decides before the body does: 401 with unparsable text and 429 with a well-formed
  // answer both give NoText. Under 200, content of blanks is still Text, while empty, non-string
  // or absent content is NoText. Only a 200 body that is not JSON is an Error.
  const Case cases[] = {
      {200, R"({"choices":[{"message":{"content":"  "}}]})", K::Text, "  "},
      {200, R"({"choices":[{"message":{"content":""}}]})", K::NoText, ""},
      {200, R"({"choices":[{"message":{"content":5}}]})", K::NoText, ""},
      {200, R"({"choices":"x"})", K::NoText, ""},
      {200, R"({})", K::NoText, ""},
      {401, "not even json", K::NoText, ""},
      {429, R"({"choices":[{"message":{"content":"x"}}]})", K::NoText, ""},
      {200, "<html>oops</html>", K::Error, "llm json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = ai::parser_reply_from_response(c.status, c.body);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == K::Error) {
      // The rest of an error value is detail about the failed parse, so only its fixed beginning
      // is compared.
      EXPECT_TRUE(r.value.starts_with(c.value)) << r.value;
    } else {
      EXPECT_EQ(r.value, c.value);
    }
  }
  auto bad = ai::parse_model_output("{oops");
  ASSERT_FALSE(bad);
  const std::string& err = bad.error();
  EXPECT_TRUE(err.starts_with("解析输出异常：")) << err;
  // The brace is column 1 and the unquoted "o" is column 2, where the object stops being valid
  // JSON.
  EXPECT_NE(err.find("line 1, column 2"), std::string::npos) << err;
}

// The span runs from the first opening brace to the last closing one. In the nested case it
// therefore ends at the outer brace and drops both the code fence and the words around it.
TEST(ParserModel, BracedSpan) {
  struct Case {
    const char* reply;
    std::optional<std::string_view> span;
  };
  const Case cases[] = {
      {R"(好的：```json {"a":{"b":1}} ``` 完)", R"({"a":{"b":1}})"},
      {"{}", "{}"},
      {"no braces", std::nullopt},
      {"} before {", std::nullopt},  // the last "}" must come after the first "{"
      {"{ unclosed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::braced_span(c.reply), c.span) << c.reply;
}

// Runs the real HTTP client against the fake platform. The redirect replaces the catalogue's
// deepseek address, so the client code under test still looks up the address for itself.
class ParserCall : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* platform = veltora::platforms::platform_by_id("deepseek");
    ASSERT_NE(platform, nullptr);
    // The expected model is read from the catalogue, so a new default there does not break the
    // request check.
    model_ = std::string(platform->default_model);
    veltora::http::test_hooks::redirect_prefix(std::string(platform->base_url), fake_.url("/catalogue"));
  }
  // The redirect is set through a free function and not held by the fixture, so it has to be
  // removed before another test uses the HTTP client.
  void TearDown() override { veltora::http::test_hooks::clear_redirects(); }

  ai::ModelReply call(const std::string& provider = "deepseek") {
    return ai::call_parser_model(pool_, client_, provider, "sk-1", "提示", 0.3f, 123);
  }

  // Declared before the pool, which opens its file in this directory. Members are destroyed in
  // reverse order, so the pool goes first and the directory after it.
  veltora::testing::TempDir dir_;
  // No provider_keys table in this file: the read fails and the catalogue's values apply.
  veltora::db::DbPool pool_ = veltora::db::DbPool::open(veltora::db::PoolOptions::read_write(dir_.path() / "x.db"));
  veltora::http::Client client_;
  veltora::testing::FakeAiPlatform fake_;
  std::string model_;
};

TEST_F(ParserCall, RequestShape) {
  fake_.enqueue("/catalogue/chat/completions", fake_ai::reply(200, fake_ai::chat_body("  ")));
  auto reply = call();
  EXPECT_EQ(reply.kind, K::Text);
  EXPECT_EQ(reply.value, "  ");
  auto seen = fake_.requests_to("/catalogue/chat/completions");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-1");
  // Both sides are parsed JSON here, so key order does not matter; the exact text is covered by
  // EndpointAndBody.
  EXPECT_EQ(seen[0].body_json(), nlohmann::json::parse(R"({"model":")" + model_ +
                                                       R"(","messages":[{"role":"user","content":"提示"}],"max_tokens":123,"temperature":0.3})"));
}

TEST_F(ParserCall, Outcomes) {
  struct Case {
    veltora::testing::ScriptedReply reply;
    K kind;
    const char* prefix;
  };
  const Case cases[] = {
      {fake_ai::reply(401, fake_ai::error_body("bad key")), K::NoText, ""},
      {fake_ai::reply(429, "slow down", "text/plain"), K::NoText, ""},
      {fake_ai::reply(200, fake_ai::chat_body("")), K::NoText, ""},
      {fake_ai::reply(200, "<html>hi</html>", "text/html"), K::Error, "llm json: "},
  };
  for (const auto& c : cases) {
    // One reply is queued for each call, so a case gets its own answer and leaves nothing for the
    // next.
    fake_.enqueue("/catalogue/chat/completions", c.reply);
    auto reply = call();
    EXPECT_EQ(reply.kind, c.kind) << c.reply.body;
    EXPECT_TRUE(reply.value.starts_with(c.prefix)) << reply.value;
  }
  // A key containing a line break cannot go into a header line. The call reports this as an HTTP
  // error, unlike a key the platform rejects with 401, which gives NoText.
  auto refused = ai::call_parser_model(pool_, client_, "deepseek", "sk\r\nX: 1", "p", 0.2f, 1);
  EXPECT_EQ(refused.kind, K::Error);
  EXPECT_TRUE(refused.value.starts_with("llm http: ")) << refused.value;
  // Clears the requests recorded above, so the final check speaks only for the two calls that
  // follow: an empty provider and "openai" must end without any request.
  fake_.reset();
  EXPECT_EQ(call("").kind, K::NoText);
  EXPECT_EQ(call("openai").kind, K::NoText);
  EXPECT_TRUE(fake_.requests().empty());
}

// A caller's system message goes first, and its own time-out ends a call the default would wait for.
TEST_F(ParserCall, SystemMessageAndTimeOut) {
  // The reply takes three seconds and the caller allows one, so the call has to end in an error
  // before the answer arrives.
  fake_.enqueue("/catalogue/chat/completions",
                fake_ai::slow(std::chrono::milliseconds(3000), fake_ai::reply(200, fake_ai::chat_body("{}"))));
  auto reply = ai::call_parser_model(pool_, client_, "deepseek", "sk-1", "提示", 0.3f, 123,
                                     {.system = "只输出 JSON", .timeout = std::chrono::seconds(1)});
  EXPECT_EQ(reply.kind, K::Error);
  EXPECT_TRUE(reply.value.starts_with("llm http: ")) << reply.value;
  // The fake records the request on its own thread, which may come after the client gave up.
  ASSERT_TRUE(veltora::testing::eventually([&] { return fake_.requests_to("/catalogue/chat/completions").size() == 1; }));
  auto seen = fake_.requests_to("/catalogue/chat/completions");
  EXPECT_EQ(seen[0].body_json()["messages"][0], nlohmann::json::parse(R"({"role":"system","content":"只输出 JSON"})"));
}

}  // namespace
