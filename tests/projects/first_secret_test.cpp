// A fresh data folder without a session bus: reading the settings pages never makes a master key;
// the first saved secret does, and later reads see it.

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_ai_platform.h"
#include "project_bridge.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veltora::testing::ProjectBridgeTest;

class FirstSecret : public ProjectBridgeTest {
 protected:
  FirstSecret()
      : ProjectBridgeTest({veltora::probe_commands(), veltora::settings_commands(), veltora::home_commands(),
                           veltora::bt_panel_commands()}) {}
  fs::path key_file() const { return temp() / "master.key"; }
};

TEST_F(FirstSecret, ReadsMakeNoKeyAndTheFirstSaveMakesOne) {
  ok("get_home_overview");
  EXPECT_EQ(ok("get_provider_configs"), json::array());
  EXPECT_EQ(ok("get_smtp_settings")["hasPass"], false);
  ok("get_bt_panel_config");
#ifdef VELTORA_TEST_HOOKS
  {
    veltora::testing::FakeAiPlatform fake;
    veltora::testing::PublicHostsToFake redirect(fake);
    EXPECT_EQ(ok("test_provider_connection", {{"provider", "qwen"}, {"apiKey", "sk-typed"}, {"model", ""}})["ok"], true);
    EXPECT_EQ(error("test_provider_connection", {{"provider", "qwen"}, {"model", ""}}), "qwen 尚未保存 API Key");
  }
#endif
  EXPECT_FALSE(fs::exists(key_file()));

  // A key stored by an older run whose master key is gone reads as not configured, and makes none.
  pool.execute("INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES ('kimi', 'dmF1bHQ=', '', '', 1)");
  json orphan = ok("get_provider_configs");
  ASSERT_EQ(orphan.size(), 1u);
  EXPECT_EQ(orphan[0]["hasKey"], false);
  EXPECT_EQ(orphan[0]["maskedKey"], "");
  EXPECT_FALSE(fs::exists(key_file()));

  EXPECT_TRUE(ok("set_provider_key",
                 {{"provider", "qwen"}, {"apiKey", "sk-qwen-0123456789"}, {"model", ""}, {"baseUrl", ""}})
                  .is_null());
  ASSERT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  json configs = ok("get_provider_configs");
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1]["provider"], "qwen");
  EXPECT_EQ(configs[1]["hasKey"], true);
  EXPECT_EQ(configs[1]["maskedKey"], "sk-q...6789");

  // The key survives the process: a new load from the file reads the same secret.
  veltora::auth::forget_cached_master_key();
  EXPECT_EQ(ok("get_provider_configs")[1]["maskedKey"], "sk-q...6789");
}

// The first save fails when no key file can be made or read: the answer says so with the system's
// reason and names no path of the key store (the log keeps it).
TEST_F(FirstSecret, AFailedFirstSaveNamesNoPathOfTheKeyStore) {
  veltora::testing::write_file(temp() / "blocker", "");
  fs::create_directories(temp() / "folder.key");
  const std::pair<fs::path, std::string> cases[] = {
      {temp() / "blocker" / "master.key", "主钥匙无法保存：OS 凭据保险箱不可用，钥匙文件写入失败（Not a directory）"},
      {temp() / "folder.key", "钥匙文件无法读取（Is a directory）"},
  };
  for (const auto& [path, text] : cases) {
    veltora::testing::ScopedEnv key_file("VLTR_LEGACY_KEY_FILE", path.string());
    veltora::auth::forget_cached_master_key();
    const std::string answer =
        error("set_provider_key", {{"provider", "qwen"}, {"apiKey", "sk-qwen-0123456789"}, {"model", ""}, {"baseUrl", ""}});
    EXPECT_EQ(answer, text) << path;
    EXPECT_EQ(answer.find(temp().string()), std::string::npos) << answer;
  }
}

}  // namespace
