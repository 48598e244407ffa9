#include <gtest/gtest.h>

#include "database/settings.h"
#include "probe/provider_config.h"
#include "provider_fixture.h"

namespace {

using veltora::probe::get_provider_configs;
using veltora::probe::mask_key;
using veltora::probe::set_provider_key;

std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(ProviderKeyMask, ShowsTheEndsOfLongKeysOnly) {
  EXPECT_EQ(mask_key(""), "");
  EXPECT_EQ(mask_key("a"), "****");
  EXPECT_EQ(mask_key("sk-123456"), "****");        // 9 characters
  EXPECT_EQ(mask_key("sk-1234567890abc"), "sk-1...0abc");  // 16 characters
  EXPECT_EQ(mask_key("sk-abcdefghijk1234"), "sk-a...1234");
  EXPECT_EQ(mask_key("密钥一二三四五六七八九十甲乙丙丁"), "密钥一二...甲乙丙丁");  // characters, not bytes
  EXPECT_EQ(mask_key("密钥一二三四五六七八九十甲乙丙"), "****");
}

class ProviderSettings : public veltora::testing::ProviderDbTest {};

TEST_F(ProviderSettings, SavingAKeyTrimsItAndKeepsModelAndBaseAsPassed) {
  set_provider_key(pool, "qwen", "  sk-qwen-0123456789  ", " qwen-max ", " https://proxy.example/v1 ");
  EXPECT_EQ(stored_key("qwen"), "sk-qwen-0123456789");
  EXPECT_EQ(column("qwen", "model"), " qwen-max ");
  EXPECT_EQ(column("qwen", "base_url"), " https://proxy.example/v1 ");

  auto configs = get_provider_configs(pool);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].provider, "qwen");
  EXPECT_EQ(configs[0].masked_key, "sk-q...6789");
  EXPECT_TRUE(configs[0].has_key);
  EXPECT_FALSE(configs[0].paused);
  EXPECT_EQ(configs[0].last_test_ok, std::nullopt);
}

TEST_F(ProviderSettings, BlankKeyChangesOnlyModelAndBase) {
  const std::string missing = "尚未保存过 API Key：首次请填写 key 后保存";
  EXPECT_EQ(failure_of([&] { set_provider_key(pool, "kimi", "   ", "m", ""); }), missing);
  EXPECT_EQ(veltora::db::test::count(pool, "SELECT COUNT(*) FROM provider_keys"), 0);

  store_key("kimi", "sk-kimi-secret-value", "old", "");
  pool.execute("UPDATE provider_keys SET paused = 1, last_test_ok = 0, last_test_at = 5, updated_at = 1");
  set_provider_key(pool, "kimi", " \u3000", "new-model", "https://kimi.proxy.example/v1");
  EXPECT_EQ(stored_key("kimi"), "sk-kimi-secret-value");
  EXPECT_EQ(column("kimi", "model"), "new-model");
  EXPECT_EQ(column("kimi", "base_url"), "https://kimi.proxy.example/v1");
  EXPECT_NE(column("kimi", "updated_at"), "1");

  // A new key keeps the pause switch and the last test.
  set_provider_key(pool, "kimi", "sk-kimi-another-value", "", "");
  EXPECT_EQ(stored_key("kimi"), "sk-kimi-another-value");
  EXPECT_EQ(column("kimi", "paused"), "1");
  EXPECT_EQ(column("kimi", "last_test_ok"), "0");
  EXPECT_EQ(column("kimi", "last_test_at"), "5");
}

TEST_F(ProviderSettings, RefusesKeysAndBasesThatCouldLeakTheKey) {
  const std::pair<std::string, std::string> refused[] = {
      {"sk-abc\r\nX-Injected: 1", ""},
      {"sk-abc\x01" "def", ""},
      {"sk-ok-0123456789", "http://api.example.com/v1"},
      {"sk-ok-0123456789", "https://user:pass@api.example.com/v1"},
      {"sk-ok-0123456789", "ftp://127.0.0.1/v1"},
      {"sk-ok-0123456789", "not a url"},
      {"", "http://api.example.com/v1"},
  };
  store_key("zhipu", "sk-zhipu-0123456789", "m", "");
  for (const auto& [key, base] : refused) {
    SCOPED_TRACE(key + " " + base);
    EXPECT_NE(failure_of([&] { set_provider_key(pool, "zhipu", key, "m2", base); }), "<no failure>");
  }
  EXPECT_EQ(stored_key("zhipu"), "sk-zhipu-0123456789");
  EXPECT_EQ(column("zhipu", "model"), "m");

  for (const char* base : {"https://api.example.com/v1", "http://127.0.0.1:8080/v1", "http://localhost/v1", ""}) {
    EXPECT_EQ(failure_of([&] { set_provider_key(pool, "zhipu", "", "m", base); }), "<no failure>") << base;
  }
}

TEST_F(ProviderSettings, ListingPauseAndClear) {
  store_key("deepseek", "sk-deepseek-0123456789", "deepseek-chat", "");
  store_key("ark", "short", "", "");
  pool.execute("INSERT INTO provider_keys (provider, api_key_enc, updated_at) VALUES ('wenxin', 'garbage', 1)");
  store_key("qwen", "", "", "");
  veltora::probe::set_provider_paused(pool, "ark", true);
  veltora::probe::set_provider_paused(pool, "nobody", true);
  pool.execute("UPDATE provider_keys SET last_test_ok = 1 WHERE provider = 'deepseek'");

  std::map<std::string, veltora::probe::ProviderConfigView> by_id;
  for (auto& config : get_provider_configs(pool)) by_id[config.provider] = config;
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id["deepseek"].masked_key, "sk-d...6789");
  EXPECT_EQ(by_id["deepseek"].last_test_ok, 1);
  EXPECT_EQ(by_id["ark"].masked_key, "****");
  EXPECT_TRUE(by_id["ark"].paused);
  EXPECT_EQ(by_id["wenxin"].masked_key, "");
  EXPECT_FALSE(by_id["wenxin"].has_key);
  EXPECT_EQ(by_id["qwen"].masked_key, "");
  EXPECT_FALSE(by_id["qwen"].has_key);

  veltora::probe::set_provider_paused(pool, "ark", false);
  EXPECT_EQ(column("ark", "paused"), "0");

  using veltora::db::get_setting;
  using veltora::db::set_setting;
  set_setting(pool, "parser_provider", "deepseek");
  veltora::probe::clear_provider_config(pool, "ark");
  EXPECT_EQ(get_setting(pool, "parser_provider"), "deepseek");
  veltora::probe::clear_provider_config(pool, "deepseek");
  EXPECT_EQ(get_setting(pool, "parser_provider"), "auto");
  EXPECT_EQ(veltora::db::test::count(pool, "SELECT COUNT(*) FROM provider_keys"), 2);
  // A platform without a row still resets the setting that names it.
  set_setting(pool, "parser_provider", "kimi");
  veltora::probe::clear_provider_config(pool, "kimi");
  EXPECT_EQ(get_setting(pool, "parser_provider"), "auto");
}

}  // namespace
