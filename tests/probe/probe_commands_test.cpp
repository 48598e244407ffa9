// The probing commands through the router: argument decoding, encoded answers, error texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "commands/groups.h"
#include "fakes/fake_ai_platform.h"
#include "provider_fixture.h"
#include "router/app_state.h"

namespace {

using nlohmann::json;
using veltora::AnswerKind;
using veltora::CommandAnswer;

// Sends commands through a real router that holds just the probe group, on top of the database set
// up by the base fixture. The helpers sort answers by kind: one expects success and returns the
// decoded value, the other expects a refusal and returns its text.
class ProbeCommands : public veltora::testing::ProviderDbTest {
 protected:
  CommandAnswer call(const std::string& name, json args) {
    auto state = std::make_shared<veltora::AppState>(veltora::AppState{pool, nullptr});
    // The executor runs the task at once on the calling thread. That matters because the responder
    // writes into a local variable, which is read as soon as routing returns.
    veltora::CommandRouter router({veltora::probe_commands()}, state, [](std::function<void()> task) { task(); });
    std::optional<CommandAnswer> answer;
    veltora::CommandCall c;
    c.name = name;
    c.payload = veltora::json_payload(std::move(args));
    c.responder = veltora::Responder([&](CommandAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(router.route(c)) << name;
    // A command that never answers becomes a fault, so both helpers fail on the kind instead of
    // reading an empty optional.
    return answer.value_or(CommandAnswer{AnswerKind::Fault, "not answered"});
  }
  json ok(const std::string& name, json args = json::object()) {
    CommandAnswer answer = call(name, std::move(args));
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(answer.kind, AnswerKind::Ok) << answer.body;
    return json::parse(answer.body);
  }
  std::string error(const std::string& name, json args) {
    CommandAnswer answer = call(name, std::move(args));
    EXPECT_EQ(answer.kind, AnswerKind::Error) << answer.body;
    return json::parse(answer.body).get<std::string>();
  }
};

TEST_F(ProbeCommands, CatalogueAndCostEstimate) {
  json catalog = ok("get_platform_catalog");
  ASSERT_EQ(catalog.size(), 7u);
  EXPECT_EQ(catalog[0]["id"], "ark");

  // The unknown id produces no line and no error, so one line is left. The total averages 0.014048
  // over 10 × 3 = 30 samples.
  json estimate = ok("estimate_probe_cost", {{"platformIds", {"ark", "nope"}}, {"questionCount", 10}, {"sampleCount", 3}});
  EXPECT_EQ(estimate["lines"].size(), 1u);
  EXPECT_DOUBLE_EQ(estimate["total"].get<double>(), 0.42144);
  // Negative, fractional, textual and null counts are refused while the arguments are decoded, and
  // the error names the offending argument.
  for (const json& bad : {json(-1), json(1.5), json("3"), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_TRUE(error("estimate_probe_cost", {{"platformIds", json::array()}, {"questionCount", bad}, {"sampleCount", 1}})
                    .starts_with("invalid args `questionCount`"));
  }
}

TEST_F(ProbeCommands, ProviderSettingsRoundTrip) {
  EXPECT_TRUE(ok("set_provider_key",
                 {{"provider", "kimi"}, {"apiKey", " sk-kimi-0123456789abc "}, {"model", "k2"}, {"baseUrl", ""}})
                  .is_null());
  EXPECT_TRUE(ok("set_provider_paused", {{"provider", "kimi"}, {"paused", true}}).is_null());
  json configs = ok("get_provider_configs");
  ASSERT_EQ(configs.size(), 1u);
  // The mask shows the first and last four characters of the trimmed key; an untrimmed one would
  // show a space at either end. The last result is null since no test has run.
  EXPECT_EQ(configs[0], json::parse(R"({"provider":"kimi","maskedKey":"sk-k...9abc","hasKey":true,"model":"k2",
      "baseUrl":"","paused":true,"lastTestOk":null})"));
  // An empty key is refused here because qwen has no stored key to keep.
  EXPECT_EQ(error("set_provider_key", {{"provider", "qwen"}, {"apiKey", ""}, {"model", "m"}, {"baseUrl", ""}}),
            "尚未保存过 API Key：首次请填写 key 后保存");
  EXPECT_TRUE(ok("clear_provider_config", {{"provider", "kimi"}}).is_null());
  EXPECT_EQ(ok("get_provider_configs"), json::array());
}

TEST_F(ProbeCommands, AnUnreadableKeyFileListsEveryPlatformMarkedAndRefusesANewKey) {
  // Both keys must be stored while the key file is still usable; the steps below then break it.
  store_key("kimi", "sk-kimi-0123456789abc", "k2");
  store_key("qwen", "sk-qwen-0123456789abc");
  const std::filesystem::path key_file = std::getenv("VLTR_LEGACY_KEY_FILE");
  std::filesystem::remove(key_file);
  std::filesystem::create_directory(key_file);  // a folder where the key file should be
  // Without this the process could go on with the master key in memory and the broken file would
  // go unnoticed.
  veltora::auth::forget_cached_master_key();

  json configs = ok("get_provider_configs");
  ASSERT_EQ(configs.size(), 2u);
  for (const json& config : configs) {
    EXPECT_EQ(config["hasKey"], false) << config;
    EXPECT_EQ(config["maskedKey"], "") << config;
    EXPECT_EQ(config["keyUnreadable"], true) << config;
  }
  EXPECT_EQ(configs[0]["model"], "k2");
  // A new key would be stored under another master key than the others: still refused, as a refusal.
  CommandAnswer saved = call("set_provider_key", {{"provider", "kimi"}, {"apiKey", "sk-new-0123456789abcdef"}, {"model", ""}, {"baseUrl", ""}});
  EXPECT_EQ(saved.kind, AnswerKind::Error) << saved.body;
  // The refused call carried an empty model, so the old k2 shows that the row was not partly
  // updated.
  EXPECT_EQ(column("kimi", "model"), "k2");
}

#ifdef VELTORA_TEST_HOOKS
TEST_F(ProbeCommands, ConnectionTestAndModelListAnswers) {
  veltora::testing::FakeAiPlatform fake;
  veltora::testing::PublicHostsToFake redirect(fake);
  json result = ok("test_provider_connection",
                   {{"provider", "qwen"}, {"apiKey", "sk-typed"}, {"model", ""}, {"baseUrl", nullptr}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_TRUE(result["latencyMs"].is_number_unsigned());
  // The latency is real and varies, so the expected text is built from the number in the same
  // answer.
  EXPECT_EQ(result["message"], "✓ 连接正常：qwen-plus 响应 " + result["latencyMs"].dump() + "ms");
  // The key is left out altogether here, and with none stored the command refuses.
  EXPECT_EQ(error("test_provider_connection", {{"provider", "qwen"}, {"model", ""}}), "qwen 尚未保存 API Key");
  EXPECT_EQ(error("test_provider_connection", {{"provider", "x"}, {"apiKey", "k"}, {"model", ""}}), "未知平台");

  // These two ids are the fake's default list.
  EXPECT_EQ(ok("discover_models", {{"provider", "kimi"}, {"apiKey", "sk-typed"}}), json({"model-a", "model-b"}));
  EXPECT_EQ(fake.requests_to("/kimi/models").size(), 1u);
}
#endif

}  // namespace
