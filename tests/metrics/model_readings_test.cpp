// The diagnosis and the brand portrait against the fake AI platform, with a parser key stored the
// way the program stores it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "core/refusal.h"
#include "database/repos/provider_keys.h"
#include "database/settings.h"
#include "fakes/fake_ai_platform.h"
#include "metrics/diagnosis.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"
#include "sample_project.h"
#include "support/test_support.h"
#include "support/throws.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;
using veltora::testing::ScopedEnv;
namespace fake_ai = veltora::testing::fake_ai;

constexpr const char* kChat = "/deepseek/chat/completions";

// Members are built in declaration order and the constructor body runs last, so the cached master
// key is dropped when the keyring and key file settings already have their test values. The fake
// platform is declared before the redirect that refers to it and therefore outlives it.
class ModelReadings : public ::testing::Test {
 protected:
  ModelReadings() {
    auth::forget_cached_master_key();
    auth::set_master_key_creation(true);
  }
  // The body runs before the members are destroyed, so the key made under the test environment is
  // forgotten and cannot reach the next test.
  ~ModelReadings() override { auth::forget_cached_master_key(); }

  void store_parser_key() {
    // The key is stored with a space on each side; the diagnosis test expects the header "Bearer
    // sk-1", so the padding must be gone by the time a request is sent.
    db::save_provider_config(db.pool(), "deepseek", "", "", auth::encrypt_secret(auth::master_key_for_saving(), " sk-1 "));
  }
  // The marker tells a missing setting from one stored as empty text.
  std::string stored(const std::string& key) { return db::get_setting(db.pool(), key).value_or("<none>"); }
  std::string last_prompt() {
    // Reads the first message of the most recent chat request; with no request yet the result is
    // an empty string.
    auto seen = fake.requests_to(kChat);
    return seen.empty() ? std::string() : seen.back().body_json()["messages"][0]["content"].get<std::string>();
  }

  testing::MetricsDb db;
  testing::SampleProject p = testing::build_sample_project(db);
  veltora::testing::TempDir home;
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv service{"VLTR_KEYRING_SERVICE", "veltora-test"};
  ScopedEnv key_file{"VLTR_LEGACY_KEY_FILE", (home.path() / "master.key").string()};
  veltora::testing::FakeAiPlatform fake;
  veltora::testing::PublicHostsToFake redirect{fake};
};

TEST_F(ModelReadings, RuleDiagnosisWithoutAParserKey) {
  json record = run_diagnosis(db.pool(), p.id);
  // The expected text is built from the same metrics and competitor figures, so this checks that a
  // rule record carries the material unchanged.
  std::string material =
      diagnosis_material(compute_project_metrics(db.pool(), p.id), compute_competitor_stats(db.pool(), p.id));
  EXPECT_EQ(record["source"], "rule");
  EXPECT_EQ(record["text"], material);
  EXPECT_EQ(record["samples"], 9);
  EXPECT_FALSE(record.contains("provider"));
  EXPECT_TRUE(fake.requests_to(kChat).empty());
  const std::string text = stored(db::setting_keys::diagnosis_key(p.id));
  // The stored bytes are compared, not just the parsed value: the keys must come out in sorted
  // order, from generatedAt to text.
  EXPECT_TRUE(text.starts_with("{\"generatedAt\":" + std::to_string(record["generatedAt"].get<int64_t>()) +
                               ",\"samples\":9,\"source\":\"rule\",\"text\":\"- 总体："))
      << text;
  EXPECT_EQ(get_diagnosis(db.pool(), p.id), record);

  // A project without probe data is refused and nothing is stored, so reading its diagnosis gives
  // null. Stored text that does not parse is then read as null too, without throwing.
  EXPECT_TRUE(veltora::testing::throws_text<Refusal>([&] { run_diagnosis(db.pool(), p.empty); },
                                                    "还没有探测数据——先到看板点「立即探测」"));
  EXPECT_EQ(get_diagnosis(db.pool(), p.empty), nullptr);
  db::set_setting(db.pool(), db::setting_keys::diagnosis_key(p.empty), "{oops");
  EXPECT_EQ(get_diagnosis(db.pool(), p.empty), nullptr);
}

TEST_F(ModelReadings, ModelDiagnosisNeedsMoreThanThirtyCharacters) {
  store_parser_key();
  // One character above the limit. The reply wraps it in line breaks, a space and the ideographic
  // space U+3000, and the stored text must be the 31 characters alone.
  const std::string reply31(31, 'x');
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body("\n\u3000" + reply31 + " \n")));
  json record = run_diagnosis(db.pool(), p.id);
  EXPECT_EQ(record["source"], "llm");
  EXPECT_EQ(record["provider"], "deepseek");
  EXPECT_EQ(record["text"], reply31);
  EXPECT_TRUE(stored(db::setting_keys::diagnosis_key(p.id)).starts_with("{\"generatedAt\":"));
  EXPECT_NE(stored(db::setting_keys::diagnosis_key(p.id)).find(",\"provider\":\"deepseek\",\"samples\":9,\"source\":\"llm\""),
            std::string::npos);

  auto seen = fake.requests_to(kChat);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(seen[0].body_json()["temperature"], 0.4);
  EXPECT_EQ(seen[0].body_json()["max_tokens"], 1500);
  std::string prompt = last_prompt();
  size_t at = prompt.find("指标 JSON：\n");
  ASSERT_NE(at, std::string::npos);
  // The metrics are the last thing in the prompt, so everything after the marker must parse as one
  // JSON value; text added behind it would make the parse throw.
  json input = json::parse(prompt.substr(at + std::string("指标 JSON：\n").size()));
  // The model is given display names and percentages as text, not the raw provider ids and
  // fractions.
  EXPECT_EQ(input["score"]["byProvider"][1]["provider"], "Kimi");
  EXPECT_EQ(input["score"]["byProvider"][1]["mentionRate"], "66.7%");
  EXPECT_EQ(input["latest"][0]["provider"], "DeepSeek");
  EXPECT_EQ(input["competitor"]["samples"], 9);
  EXPECT_EQ(prompt.find("品牌知识库"), std::string::npos);

  // Thirty characters are too few: the rule record replaces the model's.
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body(std::string(30, 'y'))));
  EXPECT_EQ(run_diagnosis(db.pool(), p.id)["source"], "rule");
  EXPECT_EQ(json::parse(stored(db::setting_keys::diagnosis_key(p.id)))["source"], "rule");
  // A failing platform does not make the call throw; it falls back to the rule record just like a
  // reply that is too short.
  fake.enqueue(kChat, fake_ai::reply(500, fake_ai::error_body("down")));
  EXPECT_EQ(run_diagnosis(db.pool(), p.id)["source"], "rule");
}

// One negative price tag and two misconceptions: the later forced reading is measured against
// these.
const char* kPortrait =
    R"({"tags":[{"dimension":"价格","verdict":"负面","quote":"贵","platform":"Kimi"}],"comparisons":[],)"
    R"("misconceptions":[{"claim":"c","quote":"q","platform":"Kimi"},{"claim":"d","quote":"q","platform":"Kimi"}]})";

TEST_F(ModelReadings, BrandPortraitIsStoredComparedAndServedFromTheStore) {
  // Turns the outcome into text so that messages can be compared. Only std::runtime_error and its
  // subclasses are caught; another exception type would escape and fail the test.
  auto fails_with = [&](const std::string& project_id, bool force) {
    try {
      build_brand_portrait(db.pool(), project_id, force);
      return std::string("<no error>");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  };
  // No key is stored yet, so these two lines fix the order of the checks: missing probe data is
  // reported before a missing key.
  EXPECT_EQ(fails_with(p.empty, false), "还没有探测数据——先跑一轮探测再分析");
  EXPECT_EQ(fails_with(p.id, false), "需要配置解析模型 key（设置页）后才能分析品牌画像");
  store_parser_key();

  // The reply has prose on both sides of the object, and the insights must equal the object alone.
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body(std::string("结果如下：") + kPortrait + " 以上。")));
  json first = build_brand_portrait(db.pool(), p.id, false);
  EXPECT_EQ(first["insights"], json::parse(kPortrait));
  EXPECT_EQ(first["provider"], "deepseek");
  EXPECT_EQ(first["trend"], nullptr);
  EXPECT_EQ(first["samples"], 9);
  auto seen = fake.requests_to(kChat);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body_json()["temperature"], 0.2);
  EXPECT_EQ(seen[0].body_json()["max_tokens"], 1200);
  // Newest answers of the latest sets first, at most four per platform: kimi 4, deepseek 4, qwen 2.
  std::string prompt = last_prompt();
  EXPECT_TRUE(prompt.starts_with("你是品牌分析引擎。以下是「Acme」在各 AI 平台回答中的快照摘录（编号｜平台｜问题）。")) << prompt;
  EXPECT_NE(prompt.find("。\n\n快照：\n[1｜Kimi（月之暗面）｜问题：Acme \"price\"?]\nanswer\n\n"), std::string::npos) << prompt;
  // Entries are numbered across platforms: Kimi takes 1 to 4, DeepSeek 5 to 8 and the last
  // platform 9 and 10.
  EXPECT_NE(prompt.find("[5｜DeepSeek（深度求索）｜问题：Acme \"price\"?]"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("[10｜通义千问（百炼）｜问题：best tools?]\nanswer\n\n")) << prompt;

  // Served from the store with the current sample count; no model call.
  db.verdict("k3_2", {1, 1, "positive"});
  json again = build_brand_portrait(db.pool(), p.id, false);
  // The added verdict raises the count from 9 to 10, while the unchanged generatedAt shows that
  // the reading itself is the stored one.
  EXPECT_EQ(again["samples"], 10);
  EXPECT_EQ(again["generatedAt"], first["generatedAt"]);
  EXPECT_EQ(fake.requests_to(kChat).size(), 1u);

  // A fresh reading is compared with the previous one.
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body(
                                              R"({"tags":[{"dimension":"价格","verdict":"正面"}],"misconceptions":[]})")));
  json forced = build_brand_portrait(db.pool(), p.id, true);
  // The price verdict moves from negative to positive, hence "up", and the misconceptions go from
  // two to none: 0 - 2 = -2.
  EXPECT_EQ(forced["trend"], json::parse(R"({"changes":[{"dimension":"价格","from":"负面","to":"正面","direction":"up"}],
                                             "misconceptionsDelta":-2,"hasPrevious":true})"));
  EXPECT_EQ(json::parse(stored(db::setting_keys::brand_insights_key(p.id))), forced);

  // A stored document that is JSON but no object is read as none.
  db::set_setting(db.pool(), db::setting_keys::brand_insights_key(p.id), "[1,2]");
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body("没有 JSON")));
  // This call is not forced, so getting as far as the model's bad reply proves that the stored
  // array was not served.
  EXPECT_EQ(fails_with(p.id, false), "解析输出异常（非 JSON）");
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body("{not json}")));
  const std::string unparsable = fails_with(p.id, true);
  // A reply with braces but invalid content fails with a different message from one without any
  // object; just its fixed beginning is compared.
  EXPECT_TRUE(unparsable.starts_with("解析输出异常：")) << unparsable;
  fake.enqueue(kChat, fake_ai::reply(401, fake_ai::error_body("bad key")));
  EXPECT_EQ(fails_with(p.id, true), "解析模型无响应");
  // Failed readings left the last good document in place.
  EXPECT_EQ(stored(db::setting_keys::brand_insights_key(p.id)), "[1,2]");
}

}  // namespace
}  // namespace veltora::metrics
