/*
 * Covers how a platform's endpoint is found and which chat model is then chosen from its list.
 * Candidate bases are asked in order with the key, the first one that answers with success wins,
 * and its body is reduced to model ids from which a usable chat model can be picked. The pure
 * steps are tested on literals; the detection test sends public hosts to a local fake and scripts
 * the refusals.
 */
#include "probe/endpoints.h"

#include <gtest/gtest.h>

#include "fakes/fake_ai_platform.h"

namespace {

using veltora::platforms::platform_by_id;
using veltora::testing::FakeAiPlatform;
using veltora::testing::PublicHostsToFake;
namespace fake_ai = veltora::testing::fake_ai;
namespace platforms = veltora::platforms;

const auto& yuanbao = *platforms::platform_by_id("yuanbao");
const std::string kYuanbaoBase = "https://api.hunyuan.cloud.tencent.com/v1";
const std::string kHubBase(veltora::platforms::kYuanbaoHubBaseUrl);

TEST(PickChatModel, Choices) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* platform;
    std::string base;
    Ids ids;
    std::optional<std::string> expected;
  };
  // The first two rows show that the base matters: on the platform's own base the second id,
  // hunyuan-turbos-latest, beats hy4-preview, while on the hub hy4-preview is taken. Without a
  // preferred id, the first one that does not look like an embedding, vision, speech or similar
  // model is used, whatever its letter case. The Kelvin sign row would pick the ranker if
  // lower-casing covered ASCII alone.
  const Case cases[] = {
      {"yuanbao", kHubBase, {"bge-embed", "hy4-preview", "hunyuan-turbos-latest"}, "hy4-preview"},
      {"yuanbao", kYuanbaoBase, {"hy4-preview", "hunyuan-turbos-latest"}, "hunyuan-turbos-latest"},
      {"yuanbao", kYuanbaoBase, {"text-Embedding-v3", "Hunyuan-Vision", "hunyuan-lite"}, "hunyuan-lite"},
      {"qwen", "https://x.example/v1", {"qwen-plus"}, "qwen-plus"},
      {"qwen", "https://x.example/v1", {"embed-1", "vision-x", "speech-y", "gte-RERANK", "role-play", "hy-3d"},
       std::nullopt},
      {"qwen", "https://x.example/v1", {"RAN\u212AER-v1", "chat-1"}, "chat-1"},  // Kelvin sign lower-cases to k
      {"qwen", "https://x.example/v1", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + std::string(" ") + c.base);
    EXPECT_EQ(veltora::probe::pick_chat_model(*platforms::platform_by_id(c.platform), c.base, c.ids), c.expected);
  }
}

TEST(EndpointModels, Candidates) {
  // Order is part of the contract, because detection stops at the first base that accepts the key.
  EXPECT_EQ(veltora::probe::candidate_base_urls(yuanbao), (std::vector<std::string>{kYuanbaoBase, kHubBase}));
  EXPECT_EQ(veltora::probe::candidate_base_urls(*platforms::platform_by_id("kimi")),
            std::vector<std::string>{"https://api.moonshot.cn/v1"});
}

TEST(EndpointModels, ModelIdsOfAnAnswer) {
  // Entries without a string id are skipped one by one instead of spoiling the list, and
  // duplicates stay in their original order.
  EXPECT_EQ(veltora::probe::model_ids_of(R"({"data":[{"id":"a"},{"id":5},{"object":"model"},{"id":"a"},"x"]})"),
            (std::vector<std::string>{"a", "a"}));
  // Bodies of the wrong shape give an empty list and do not throw, which is what lets a success
  // with an unreadable page still name its endpoint.
  for (const char* body : {"<html>", R"({"data":{}})", R"([{"id":"a"}])", R"({"models":[]})", ""}) {
    EXPECT_TRUE(veltora::probe::model_ids_of(body).empty()) << body;
  }
}

#ifdef VELTORA_TEST_HOOKS
TEST(EndpointModels, DetectsTheEndpointThatAcceptsTheKey) {
  FakeAiPlatform fake;
  PublicHostsToFake redirect(fake);

  // Single-endpoint platforms ask their catalogue base only.
  fake.enqueue("/ark/models", fake_ai::reply(401, fake_ai::error_body("bad key")));
  EXPECT_FALSE(veltora::probe::list_endpoint_models(*platforms::platform_by_id("ark"), "sk-1"));
  // The size is asserted first, since indexing an empty list below would be undefined behaviour.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/ark/models");
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer sk-1");
  EXPECT_FALSE(fake.requests()[0].has_header("User-Agent"));

  // Refused by the platform's own API, accepted by the hub.
  fake.reset();
  fake.enqueue("/yuanbao/models", fake_ai::reply(401, fake_ai::error_body("bad key")));
  fake.enqueue("/tokenhub/models", fake_ai::reply(200, fake_ai::models_body({"hy4-preview", "bge-m3"})));
  auto hub = veltora::probe::list_endpoint_models(yuanbao, "sk-2");
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->base_url, kHubBase);
  EXPECT_EQ(hub->ids, (std::vector<std::string>{"hy4-preview", "bge-m3"}));

  // Accepted by both: the catalogue base wins and the hub is not asked.
  fake.reset();
  // Nothing is scripted here, so the fake's default answer accepts the key at the first base
  // asked.
  auto own = veltora::probe::list_endpoint_models(yuanbao, "sk-3");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->base_url, kYuanbaoBase);
  EXPECT_EQ(fake.requests().size(), 1u);

  // A success with an unreadable body still names the endpoint.
  fake.reset();
  fake.enqueue("/yuanbao/models", fake_ai::reply(200, "<html>ok</html>", "text/html"));
  auto html = veltora::probe::list_endpoint_models(yuanbao, "sk-4");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->base_url, kYuanbaoBase);
  EXPECT_TRUE(html->ids.empty());

  // 429 and 5xx count as refusals; nothing when every candidate refuses.
  fake.reset();
  fake.enqueue("/yuanbao/models", fake_ai::reply(429, "{}"));
  fake.enqueue("/tokenhub/models", fake_ai::reply(500, "{}"));
  EXPECT_FALSE(veltora::probe::list_endpoint_models(yuanbao, "sk-5"));
  // Two requests prove that the 429 did not end the search early and was not retried at the same
  // base.
  EXPECT_EQ(fake.requests().size(), 2u);

  // A key that may not go into a header is never sent.
  fake.reset();
  // The line break would end the header value and start a header of its own, so the key is refused
  // before a connection is used.
  EXPECT_FALSE(veltora::probe::list_endpoint_models(yuanbao, "sk\r\nX: y"));
  EXPECT_TRUE(fake.requests().empty());
}
#endif

}  // namespace
