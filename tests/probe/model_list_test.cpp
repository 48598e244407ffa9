/*
 * Tests the two sources of a model list. For ark, a published list fetched without a key is merged
 * in front of built-in ids, and any trouble with it falls back to the built-ins. For other
 * endpoints the list is requested with the key, and trouble surfaces as an exception whose text is
 * shown to the user. Scripted replies are used up in the order they were queued, so each one must
 * be queued before the call it is meant for.
 */
#include <gtest/gtest.h>

#include "fakes/fake_ai_platform.h"
#include "probe/model_discovery.h"

namespace {

using veltora::testing::FakeAiPlatform;
namespace fake_ai = veltora::testing::fake_ai;

std::vector<std::string> builtins() { return {veltora::probe::kArkBuiltinModels.begin(), veltora::probe::kArkBuiltinModels.end()}; }

TEST(ArkModelList, MergesRemoteIdsBeforeBuiltIns) {
  EXPECT_EQ(veltora::probe::merge_ark_models(std::nullopt), builtins());
  for (const char* unusable : {"<html>", R"({"models":"x"})", R"({"data":["x"]})", "[]"}) {
    EXPECT_EQ(veltora::probe::merge_ark_models(std::string(unusable)), builtins()) << unusable;
  }
  // Traced: new-1 is kept, the doubao id stays at its remote position although it is also built
  // in, the empty string, the repeated new-1 and the number 5 are dropped, and new-2 is kept. The
  // remaining built-ins follow.
  auto merged = veltora::probe::merge_ark_models(
      std::string(R"({"models":["new-1","doubao-seed-1-8-251228","","new-1",5,"new-2"],"updated":"x"})"));
  std::vector<std::string> expected = {"new-1", "doubao-seed-1-8-251228", "new-2"};
  for (const auto& id : builtins()) {
    if (id != "doubao-seed-1-8-251228") expected.push_back(id);
  }
  EXPECT_EQ(merged, expected);
}

#ifdef VELTORA_TEST_HOOKS
TEST(ArkModelList, FetchesThePublishedListWithoutAKey) {
  FakeAiPlatform fake;
  veltora::testing::PublicHostsToFake redirect(fake);
  fake.set_ark_list({"remote-a"});
  auto list = veltora::probe::ark_model_list();
  // One remote id that is not built in, plus the eight built-ins.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0], "remote-a");
  auto seen = fake.requests_to("/static/models/ark.json");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_TRUE(seen[0].query.starts_with("t="));
  // The prefix takes 2 characters, so more than 12 means at least 11 digits; a 10-digit stamp in
  // seconds would give exactly 12 and fail.
  EXPECT_GT(seen[0].query.size(), 12u);  // Unix milliseconds

  fake.enqueue("/static/models/ark.json", fake_ai::reply(503, "{}"));
  EXPECT_EQ(veltora::probe::ark_model_list(), builtins());
}
#endif

TEST(EndpointModelList, AnswersAndFailures) {
  FakeAiPlatform fake;
  const std::string base = fake.url("/p/v1");
  const std::string path = "/p/v1/models";
  // Queues one reply, runs the call and returns the exception text. An unexpected success returns
  // a marker, so the comparison fails with a readable value.
  auto failure = [&](const veltora::testing::ScriptedReply& reply) -> std::string {
    fake.enqueue(path, reply);
    try {
      veltora::probe::list_models_at(base, "sk-x");
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  };

  // The expected order is by byte value, which puts Z before a. Duplicates and the embedding model
  // survive, as this list is for display and not for choosing a chat model.
  fake.enqueue(path, fake_ai::reply(200, fake_ai::models_body({"b", "a", "Z", "text-embedding", "a"})));
  EXPECT_EQ(veltora::probe::list_models_at(base, "sk-x"),
            (std::vector<std::string>{"Z", "a", "a", "b", "text-embedding"}));
  EXPECT_EQ(fake.requests_to(path)[0].header("Authorization"), "Bearer sk-x");

  const std::string empty = "列表为空（响应格式异常），可直接手填模型 ID";
  EXPECT_EQ(failure(fake_ai::reply(200, R"({"data":[{"object":"model"},{"id":3}]})")), empty);
  EXPECT_EQ(failure(fake_ai::reply(200, R"({"data":[]})")), empty);
  EXPECT_EQ(failure(fake_ai::reply(200, R"({"models":["a"]})")), empty);
  EXPECT_TRUE(failure(fake_ai::reply(200, "<html>")).starts_with("模型列表解析失败"));

  EXPECT_EQ(failure(fake_ai::reply(401, fake_ai::error_body("bad key", "invalid_api_key"))),
            "拉取失败 HTTP 401：invalid_api_key（key 无效或平台不支持列表，可直接手填模型 ID）");
  // The code is also read from the top level of the body, not just from inside an error object.
  EXPECT_EQ(failure(fake_ai::reply(403, R"({"code":"Forbidden","message":"no"})")),
            "拉取失败 HTTP 403：Forbidden（key 无效或平台不支持列表，可直接手填模型 ID）");
  EXPECT_EQ(failure(fake_ai::reply(404, "not found", "text/plain")),
            "拉取失败 HTTP 404（key 无效或平台不支持列表，可直接手填模型 ID）");

  // One retry after a 429.
  fake.reset();
  fake.enqueue(path, fake_ai::reply(429, "{}"));
  // The helper queues the second 429 behind the one above, so the call meets both and gives up
  // after two requests.
  EXPECT_EQ(failure(fake_ai::reply(429, "{}")), "拉取失败 HTTP 429（key 无效或平台不支持列表，可直接手填模型 ID）");
  EXPECT_EQ(fake.requests_to(path).size(), 2u);
  fake.enqueue(path, fake_ai::reply(429, "{}"));
  // Here one 429 is queued, and the retry reaches the fake's default answer of two models.
  EXPECT_EQ(veltora::probe::list_models_at(base, "sk-x").size(), 2u);  // the built-in list

  // Called on the spot; if nothing is thrown it yields an empty string, which fails the prefix
  // check.
  auto down = [&] {
    try {
      veltora::probe::list_models_at(fake.fault_url(veltora::testing::Fault::Close), "k");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  EXPECT_TRUE(down.starts_with("网络错误: ")) << down;
}

}  // namespace
