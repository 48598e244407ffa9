// The parser-model call against the fake platform, reached through the catalogue's base URL.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/parser_model.h"
#include "core/http_client.h"
#include "database/pool.h"
#include "fakes/fake_ai_platform.h"
#include "probe/catalog.h"
#include "support/test_support.h"

namespace {

namespace a = veltora::analysis;
namespace fake_ai = veltora::testing::fake_ai;
using K = a::ModelReply::Kind;

// Calls the parser model over real HTTP and checks both the request sent and how each kind of
// reply is classified as Text, NoText or Error. SetUp redirects the catalogue's base URL for
// deepseek to the fake platform, so the call takes its normal route through the catalogue. The
// redirect is set outside the fixture's own objects, so TearDown has to clear it before other
// tests run.
class ParserCall : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* platform = veltora::probe::platform_by_id("deepseek");
    ASSERT_NE(platform, nullptr);
    model_ = std::string(platform->default_model);
    veltora::http::test_hooks::redirect_prefix(std::string(platform->base_url), fake_.url("/catalogue"));
  }
  void TearDown() override { veltora::http::test_hooks::clear_redirects(); }

  a::ModelReply call(const std::string& provider = "deepseek") {
    return a::call_parser_model(pool_, client_, provider, "sk-1", "提示", 0.3f, 123);
  }

  // Must stay above pool_, whose initializer uses the folder's path; members are also destroyed in
  // reverse order, so the pool closes before the folder goes.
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
  // Blank text comes back as it is and still counts as Text; only a completely empty reply becomes
  // NoText.
  EXPECT_EQ(reply.value, "  ");
  auto seen = fake_.requests_to("/catalogue/chat/completions");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-1");
  // JSON numbers compare exactly, and 0.3f widened to double is about 0.3000000119, so the float
  // has to be written as the short decimal 0.3.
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
    fake_.enqueue("/catalogue/chat/completions", c.reply);
    auto reply = call();
    EXPECT_EQ(reply.kind, c.kind) << c.reply.body;
    // An empty prefix matches any value, so the message is really checked only for the Error case.
    EXPECT_TRUE(reply.value.starts_with(c.prefix)) << reply.value;
  }
  // The line break in the key would end the Authorization header early, so the call must report an
  // error of the HTTP layer.
  auto refused = a::call_parser_model(pool_, client_, "deepseek", "sk\r\nX: 1", "p", 0.2f, 1);
  EXPECT_EQ(refused.kind, K::Error);
  EXPECT_TRUE(refused.value.starts_with("llm http: ")) << refused.value;
  // Forgets the earlier requests, so the last check covers only the two calls below, which must
  // end without contacting the platform.
  fake_.reset();
  EXPECT_EQ(call("").kind, K::NoText);
  EXPECT_EQ(call("openai").kind, K::NoText);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
