// Connection tests and model lists end to end: a migrated database, the vault, and the fake
// platform standing in for every public host.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "fakes/fake_ai_platform.h"
#include "probe/connection_check.h"
#include "probe/model_discovery.h"
#include "provider_fixture.h"

#ifdef VELTORA_TEST_HOOKS

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using veltora::probe::ConnectionTestArgs;
using veltora::probe::ConnectionTestResult;
using veltora::testing::FakeAiPlatform;
using veltora::testing::ScriptedReply;
namespace fake_ai = veltora::testing::fake_ai;

const char* const kPlatforms[] = {"ark", "qwen", "kimi", "zhipu", "deepseek", "wenxin", "yuanbao"};
const std::string kYuanbaoBase = "https://api.hunyuan.cloud.tencent.com/v1";
const std::string kHubBase = "https://tokenhub.cloud.tencent.com/v1";

// Runs the checks against a test database with public hosts redirected to the fake. The wrappers
// leave out the key and base by default, which makes the code under test fall back to the stored
// row, and the failure variants turn exceptions into strings that can be compared.
class ProviderChecks : public veltora::testing::ProviderDbTest {
 protected:
  ConnectionTestResult test(const std::string& provider, std::optional<std::string> key = std::nullopt,
                            std::string model = "", std::optional<std::string> base = std::nullopt) {
    return veltora::probe::test_provider_connection(pool, ConnectionTestArgs{provider, key, model, base});
  }
  // Uses the fixed model m. Only runtime errors are caught, so another kind of exception still
  // fails the test, and a call that returns a verdict, even a bad one, gives the marker.
  std::string test_failure(const std::string& provider, std::optional<std::string> key = std::nullopt,
                           std::optional<std::string> base = std::nullopt) {
    try {
      test(provider, key, "m", base);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  }
  std::vector<std::string> discover(const std::string& provider, std::optional<std::string> key = std::nullopt,
                                    std::optional<std::string> base = std::nullopt) {
    return veltora::probe::discover_models(pool, provider, key, base);
  }
  std::string discover_failure(const std::string& provider, std::optional<std::string> key = std::nullopt,
                               std::optional<std::string> base = std::nullopt) {
    try {
      discover(provider, key, base);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  }

  // Time-outs cut to 250 ms around `f` alone: only for an answer that never comes in time, so no
  // request that should succeed ever races the short time-out.
  template <class F>
  static auto with_short_time_outs(F&& f) {
    // The cap applies until it is set back to zero below, and that step runs only if the callable
    // returns normally. Pass callables that turn expected failures into values.
    veltora::http::test_hooks::set_timeout_cap(250ms);
    auto result = f();
    veltora::http::test_hooks::set_timeout_cap(0ms);
    return result;
  }

  FakeAiPlatform fake;
  // Must stay after the fake: members are built in order and destroyed in reverse, so the redirect
  // is gone before the server it points to.
  veltora::testing::PublicHostsToFake redirect{fake};
};

TEST_F(ProviderChecks, ConnectionTestMessagesOnEveryPlatform) {
  for (const char* id : kPlatforms) {
    SCOPED_TRACE(id);
    // Starts each platform without replies or recorded requests from the one before, which the
    // request count below depends on.
    fake.reset();
    const bool ark = std::string(id) == "ark";
    const std::string key = std::string("sk-") + id + "-0123456789";
    store_key(id, key);
    const std::string base = fake.url("/c/" + std::string(id));
    const std::string path = "/c/" + std::string(id) + (ark ? "/responses" : "/chat/completions");
    // Queues one reply and tests with the stored key against a base of this platform's own, so the
    // reply cannot be taken by another path.
    auto run = [&](ScriptedReply reply) {
      fake.enqueue(path, std::move(reply));
      return test(id, std::nullopt, "m", base);
    };
    // yuanbao looks for another endpoint after a 401/403: none accepts this key.
    for (const char* models : {"/yuanbao/models", "/tokenhub/models"}) {
      // A handler suits this better than a queued reply, as three rows of the table below are 401
      // or 403 and the lookup may happen more than once.
      fake.on(models, [](const auto&) { return fake_ai::reply(401, fake_ai::error_body("unknown key")); });
    }

    auto ok = run(fake_ai::reply(200, ark ? fake_ai::responses_body("OK") : fake_ai::chat_body("OK")));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, "✓ 连接正常：m 响应 " + std::to_string(ok.latency_ms) + "ms");
    // A finished test is recorded on the stored row together with its time, and the failures below
    // overwrite the flag with 0.
    EXPECT_EQ(column(id, "last_test_ok"), "1");
    EXPECT_NE(column(id, "last_test_at"), "");
    ASSERT_EQ(fake.requests_to(path).size(), 1u);
    EXPECT_EQ(fake.requests_to(path)[0].header("Authorization"), "Bearer " + key);
    EXPECT_FALSE(fake.requests_to(path)[0].has_header("User-Agent"));

    // The empty 200 body carries both choices and output, so the same row is malformed for the
    // chat shape and for ark's shape alike.
    const std::pair<ScriptedReply, std::string> failures[] = {
        {fake_ai::reply(401, fake_ai::error_body("invalid key")), "✗ Key 无效或无权限（HTTP 401）"},
        {fake_ai::reply(403, fake_ai::error_body("denied", "AccessDenied")),
         "✗ Key 未被平台认可（HTTP 403：AccessDenied）——检查 key 是否在正确控制台创建、服务是否已开通"},
        {fake_ai::reply(401, fake_ai::error_body("model", "invalid_model")),
         "✗ Key 有效但模型不可用：m（模型不存在或未在平台控制台开通）"},
        {fake_ai::reply(404, "not found", "text/plain"), "✗ 模型不存在或未开通：m（HTTP 404）"},
        {fake_ai::reply(429, fake_ai::error_body("slow down")), "⚠ Key 有效但触发限速（429），稍后重试"},
        {fake_ai::reply(503, fake_ai::error_body("overloaded")), "✗ HTTP 503: overloaded"},
        {fake_ai::reply(502, "<html>Bad Gateway</html>", "text/html"), "✗ HTTP 502: <html>Bad Gateway</html>"},
        {fake_ai::reply(200, R"({"choices":[],"output":[]})"),
         "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID"},
        {fake_ai::reply(200, "OK", "text/plain"), "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID"},
        // A redirect is never followed with a key; the message says what really came.
        {fake_ai::reply(307, "moved", "text/plain"), "⚠ 服务端 307 但响应结构异常（模型可能不支持），建议换模型 ID"},
    };
    for (const auto& [reply, message] : failures) {
      SCOPED_TRACE(reply.body);
      // The reply is copied into the helper, which leaves the table entry intact.
      auto result = run(reply);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.message, message);
      EXPECT_EQ(column(id, "last_test_ok"), "0");
    }

    // A time-out is a failure of the command and leaves the recorded result alone.
    pool.execute("UPDATE provider_keys SET last_test_ok = 1, last_test_at = 7 WHERE provider = ?", id);
    // The answer is due after 10 seconds and the cap is 250 ms, so the time-out comes first by a
    // wide margin.
    fake.enqueue(path, fake_ai::slow(10s, fake_ai::reply(200, "{}")));
    const std::string timed_out = with_short_time_outs([&] { return test_failure(id, std::nullopt, base); });
    EXPECT_TRUE(timed_out.starts_with("网络错误: ")) << timed_out;
    // An answer larger than any real one is refused, not kept.
    fake.enqueue(path, fake_ai::reply(200, std::string(5u << 20, 'x'), "text/plain"));
    // The body is 5 MiB, or 5,242,880 bytes, against a limit of 4,194,304. It is reported like a
    // network error and not as a verdict on the key.
    EXPECT_EQ(test_failure(id, std::nullopt, base), "网络错误: 响应内容超过 4 MiB 上限，已拒绝（检查网络/代理）");
    EXPECT_TRUE(timed_out.ends_with("（检查网络/代理）")) << timed_out;
    // The row was set to 1 and 7 by hand after the table had left a 0. Finding both values again
    // shows that neither the time-out nor the oversized answer wrote a result.
    EXPECT_EQ(column(id, "last_test_ok"), "1");
    EXPECT_EQ(column(id, "last_test_at"), "7");
  }
}

TEST_F(ProviderChecks, ModelListsOnEveryPlatform) {
  for (const char* id : kPlatforms) {
    if (std::string(id) == "ark") continue;  // ark's list never asks the platform
    SCOPED_TRACE(id);
    fake.reset();
    store_key(id, std::string("sk-") + id + "-0123456789");
    const std::string base = fake.url("/c/" + std::string(id));
    const std::string path = "/c/" + std::string(id) + "/models";
    auto failure = [&](ScriptedReply reply) {
      fake.enqueue(path, std::move(reply));
      return discover_failure(id, std::nullopt, base);
    };

    fake.enqueue(path, fake_ai::reply(200, fake_ai::models_body({"b-chat", "A-chat", "text-embedding-v3"})));
    // The base is padded with spaces on purpose; it has to be trimmed for the request to reach the
    // scripted path. The result is sorted by byte value, with capitals first.
    EXPECT_EQ(discover(id, std::nullopt, "  " + base + " "),
              (std::vector<std::string>{"A-chat", "b-chat", "text-embedding-v3"}));
    EXPECT_EQ(failure(fake_ai::reply(401, fake_ai::error_body("bad", "invalid_api_key"))),
              "拉取失败 HTTP 401：invalid_api_key（key 无效或平台不支持列表，可直接手填模型 ID）");
    // No code is given in this body, so the message goes from the status straight to the advice.
    EXPECT_EQ(failure(fake_ai::reply(403, fake_ai::error_body("bad"))),
              "拉取失败 HTTP 403（key 无效或平台不支持列表，可直接手填模型 ID）");
    EXPECT_EQ(failure(fake_ai::reply(404, "<html>", "text/html")),
              "拉取失败 HTTP 404（key 无效或平台不支持列表，可直接手填模型 ID）");
    EXPECT_EQ(failure(fake_ai::reply(500, R"({"code":"InternalError"})")),
              "拉取失败 HTTP 500：InternalError（key 无效或平台不支持列表，可直接手填模型 ID）");
    EXPECT_EQ(failure(fake_ai::reply(200, R"({"data":[{"object":"model"}]})")),
              "列表为空（响应格式异常），可直接手填模型 ID");
    EXPECT_TRUE(failure(fake_ai::reply(200, "<html>", "text/html")).starts_with("模型列表解析失败"));
    // The cap covers just this one call; the successful listing above runs with the normal
    // time-out.
    EXPECT_TRUE(with_short_time_outs([&] { return failure(fake_ai::slow(10s, fake_ai::reply(200, "{}"))); })
                    .starts_with("网络错误: "));
  }
}

TEST_F(ProviderChecks, KeysPlatformsAndDefaults) {
  // The platform is checked even when a key is supplied, so an unknown id is reported as such.
  EXPECT_EQ(test_failure("custom", "sk-x"), "未知平台");
  EXPECT_EQ(discover_failure("custom", "sk-x"), "未知平台");
  // A typed key of spaces counts as absent, and the lookup for a stored one then finds nothing.
  EXPECT_EQ(test_failure("kimi", "   "), "kimi 尚未保存 API Key");
  // Ark's list also requires a key to be present, although the published list is fetched without
  // sending it.
  EXPECT_EQ(discover_failure("ark"), "ark 尚未保存 API Key");
  // A row with an empty key is treated the same as no row.
  store_key("kimi", "");
  EXPECT_EQ(test_failure("kimi"), "kimi 尚未保存 API Key");
  // Every refusal above came before any request went out.
  EXPECT_TRUE(fake.requests().empty());

  // A typed key wins over the stored one; an empty model tests the catalogue default.
  store_key("qwen", "sk-stored-0123456789", "qwen-max");
  // The typed key is trimmed before it is sent. The blank model selects the catalogue default
  // qwen-plus, not the stored qwen-max, so a stored model is not a fallback here.
  auto result = test("qwen", " sk-typed ", "  ");
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.message.starts_with("✓ 连接正常：qwen-plus 响应 ")) << result.message;
  auto seen = fake.requests_to("/qwen/chat/completions");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-typed");
  EXPECT_EQ(seen[0].body_json()["model"], "qwen-plus");

  // A stored custom base applies; a blank argument counts as absent.
  fake.reset();
  store_key("kimi", "sk-kimi-0123456789", "", fake.url("/proxy"));
  // The blank base argument gives way to the stored proxy base; taken literally, it would not
  // reach that path.
  EXPECT_TRUE(test("kimi", std::nullopt, "k2", " ").ok);
  EXPECT_EQ(fake.requests_to("/proxy/chat/completions").size(), 1u);

  // A key the header cannot carry is never sent.
  fake.reset();
  // The line break makes the key unfit for a header. The text reads like a network error, but the
  // empty request list shows that nothing left the process.
  EXPECT_TRUE(test_failure("qwen", "sk-a\nb").starts_with("网络错误: "));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ProviderChecks, ArkListMergesThePublishedListWhateverTheBase) {
  store_key("ark", "sk-ark-0123456789");
  fake.set_ark_list({"doubao-new", "doubao-seed-1-6-250615"});
  auto list = discover("ark", std::nullopt, fake.url("/ignored"));
  // Two published ids plus eight built-ins, less the one they share, make nine.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0], "doubao-new");
  EXPECT_EQ(list[1], "doubao-seed-1-6-250615");
  EXPECT_EQ(list[2], "doubao-seed-2-1-pro-260628");
  // A single request, to the published list, shows that the base passed in was not contacted.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/static/models/ark.json");

  fake.enqueue("/static/models/ark.json", fake_ai::slow(10s, fake_ai::reply(200, "{}")));
  // When the published list times out, the eight built-ins are returned and no error is raised.
  EXPECT_EQ(with_short_time_outs([&] { return discover("ark"); }).size(), 8u);
}

TEST_F(ProviderChecks, YuanbaoDetectsItsEndpointAndCorrectsTheModel) {
  store_key("yuanbao", "sk-hub-0123456789");
  // With no base stored, detection comes before the test: the platform's own API refuses and the
  // hub accepts.
  fake.enqueue("/yuanbao/models", fake_ai::reply(401, fake_ai::error_body("not ours")));
  fake.enqueue("/tokenhub/models", fake_ai::reply(200, fake_ai::models_body({"bge-m3", "hy4-preview"})));
  auto result = test("yuanbao");
  EXPECT_TRUE(result.ok);
  // The default model is missing from the hub's list, and bge-m3 is no chat model, so hy4-preview
  // is tested. Both changes appear as notes in the order they were made.
  EXPECT_EQ(result.message, "✓ 连接正常：hy4-preview 响应 " + std::to_string(result.latency_ms) + "ms（端点自动识别为 " +
                                kHubBase + "；模型校正 hunyuan-turbos-latest → hy4-preview）");
  ASSERT_EQ(fake.requests_to("/tokenhub/chat/completions").size(), 1u);
  EXPECT_EQ(fake.requests_to("/tokenhub/chat/completions")[0].body_json()["model"], "hy4-preview");
  // The corrected endpoint and model are saved, and the next step relies on this.
  EXPECT_EQ(column("yuanbao", "base_url"), kHubBase);
  EXPECT_EQ(column("yuanbao", "model"), "hy4-preview");

  // The stored endpoint now applies: no detection; a 401 there switches back and tests again.
  fake.reset();
  fake.enqueue("/tokenhub/chat/completions", fake_ai::reply(401, fake_ai::error_body("revoked")));
  // Replaces the default list, so the platform's own API now accepts the key. It includes
  // hy4-preview, which is why the expected message has no note about a corrected model.
  fake.set_models({"hunyuan-turbos-latest", "hy4-preview"});
  auto switched = test("yuanbao", std::nullopt, "hy4-preview");
  EXPECT_TRUE(switched.ok);
  EXPECT_EQ(switched.message, "✓ 连接正常：hy4-preview 响应 " + std::to_string(switched.latency_ms) +
                                  "ms（已存端点失效，自动切换 " + kYuanbaoBase + "）");
  std::vector<std::string> paths;
  for (const auto& r : fake.requests()) paths.push_back(r.path);
  // The exact sequence matters: the stored endpoint is tried first, the lookup starts only after
  // its 401, and the test is then repeated at the base that accepted the key.
  EXPECT_EQ(paths, (std::vector<std::string>{"/tokenhub/chat/completions", "/yuanbao/models",
                                             "/yuanbao/chat/completions"}));
  EXPECT_EQ(column("yuanbao", "base_url"), kYuanbaoBase);

  // No endpoint accepts the key: the first answer stands.
  fake.reset();
  // The previous step stored the platform's own base again, so the first request goes there.
  fake.enqueue("/yuanbao/chat/completions", fake_ai::reply(403, fake_ai::error_body("no")));
  fake.enqueue("/yuanbao/models", fake_ai::reply(403, "{}"));
  fake.enqueue("/tokenhub/models", fake_ai::reply(403, "{}"));
  auto refused = test("yuanbao", std::nullopt, "hy4-preview");
  EXPECT_EQ(refused.message, "✗ Key 无效或无权限（HTTP 403）");
  // A single chat request shows that the test is not repeated when the lookup finds no endpoint.
  EXPECT_EQ(fake.requests_to("/yuanbao/chat/completions").size(), 1u);
}

TEST_F(ProviderChecks, YuanbaoModelListStoresTheDetectedEndpointOnlyForAStoredKey) {
  fake.enqueue("/yuanbao/models", fake_ai::reply(401, "{}"));
  fake.enqueue("/tokenhub/models", fake_ai::reply(200, fake_ai::models_body({"x"})));
  fake.set_models({"hy4-preview", "bge-m3"});
  // The hub is asked twice, once to detect the endpoint and once for the list itself. The scripted
  // x answers the first request, and the sorted result comes from the default list set above.
  EXPECT_EQ(discover("yuanbao", "sk-typed"), (std::vector<std::string>{"bge-m3", "hy4-preview"}));
  EXPECT_EQ(fake.requests_to("/tokenhub/models").size(), 2u);
  // A typed key may not be saved by merely listing models, so no row appears.
  EXPECT_EQ(veltora::db::test::count(pool, "SELECT COUNT(*) FROM provider_keys"), 0);

  store_key("yuanbao", "sk-stored-0123456789", "my-model");
  fake.enqueue("/yuanbao/models", fake_ai::reply(401, "{}"));
  discover("yuanbao");
  // With a stored key the detected hub base is saved, but the chosen model stays as it was, unlike
  // in a connection test, which may correct it.
  EXPECT_EQ(column("yuanbao", "base_url"), kHubBase);
  EXPECT_EQ(column("yuanbao", "model"), "my-model");
}

}  // namespace

#endif
