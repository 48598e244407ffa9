// The BT panel settings and connection log through a real bridge over a database made by the
// program's own start-up (the key file of the vault in the test's folder).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commands/groups.h"
#include "database/settings.h"
#include "projects/project_bridge.h"
#include "traffic/bt_panel.h"
#include "traffic/panel_settings.h"

namespace veltora::testing {
namespace {

using nlohmann::json;
namespace keys = db::setting_keys;

class PanelSettings : public ProjectBridgeTest {
 protected:
  PanelSettings() : ProjectBridgeTest({bt_panel_commands()}) {}
  std::string stored(std::string_view key) { return db::get_setting(pool, key).value_or("<none>"); }
};

TEST_F(PanelSettings, SavedKeysAreEncryptedAndNeverAnswered) {
  EXPECT_EQ(ok("get_bt_panel_config"), (json{{"url", ""}, {"hasKey", false}, {"insecure", false}}));

  EXPECT_EQ(ok("save_bt_panel_config", {{"url", "  1.2.3.4:8888/ "}, {"key", "  s3cret-key \t"}, {"insecure", true}}),
            (json{{"saved", true}, {"hasKey", true}}));
  EXPECT_EQ(stored(keys::kBtPanelUrl), "http://1.2.3.4:8888");
  EXPECT_EQ(stored(keys::kBtPanelInsecure), "true");
  EXPECT_EQ(stored(keys::kBtPanelKeyEnc).find("s3cret"), std::string::npos);
  EXPECT_EQ(traffic::load_bt_panel_config(pool).key, "s3cret-key");  // trimmed before it was stored
  json shown = ok("get_bt_panel_config");
  EXPECT_EQ(shown, (json{{"url", "http://1.2.3.4:8888"}, {"hasKey", true}, {"insecure", true}}));

  // A blank or missing key keeps the key and the remembered interface; no "insecure" keeps the switch.
  db::set_setting(pool, keys::kBtPanelVariant, "GetFileList@data");
  const std::string cipher = stored(keys::kBtPanelKeyEnc);
  for (const json& key : {json("   "), json(nullptr), json("")}) {
    json args = {{"url", "https://panel.example:8888//"}, {"key", key}};
    EXPECT_EQ(ok("save_bt_panel_config", args)["hasKey"], true);
    EXPECT_EQ(stored(keys::kBtPanelKeyEnc), cipher);
    EXPECT_EQ(stored(keys::kBtPanelVariant), "GetFileList@data");
    EXPECT_EQ(stored(keys::kBtPanelInsecure), "true");
  }
  EXPECT_EQ(stored(keys::kBtPanelUrl), "https://panel.example:8888");

  // A new key replaces the old one and forgets the interface.
  ok("save_bt_panel_config", {{"url", "h:1"}, {"key", "other"}, {"insecure", false}});
  EXPECT_NE(stored(keys::kBtPanelKeyEnc), cipher);
  EXPECT_EQ(stored(keys::kBtPanelVariant), "");
  EXPECT_EQ(stored(keys::kBtPanelInsecure), "false");

  // Only the exact text "true" turns checking off; a key that no longer decrypts reads as none.
  db::set_setting(pool, keys::kBtPanelInsecure, "TRUE");
  db::set_setting(pool, keys::kBtPanelKeyEnc, "bm90IGEgc2VjcmV0");
  EXPECT_EQ(ok("get_bt_panel_config"), (json{{"url", "http://h:1"}, {"hasKey", false}, {"insecure", false}}));
  EXPECT_EQ(ok("save_bt_panel_config", {{"url", "h:1"}})["hasKey"], true);  // a stored text counts here
}

// Only an http or https address without blanks is stored; a refused save changes nothing.
TEST_F(PanelSettings, AddressesThatAreNoWebAddressesAreRefused) {
  ok("save_bt_panel_config", {{"url", "1.2.3.4:8888"}, {"key", "k1"}, {"insecure", false}});
  const std::string cipher = stored(keys::kBtPanelKeyEnc);
  for (const char* url : {"ftp://evil host", "ftp://panel.example:21", "file:///etc/passwd", "https://pa nel.example:8888",
                          "http://1.2.3.4 :8888", "http://1.2.3.4:8888/\u3000x", "javascript:alert(1)",
                          "https://a\tb.example"}) {
    EXPECT_EQ(error("save_bt_panel_config", {{"url", url}, {"key", "k2"}, {"insecure", true}}), traffic::kPanelUrlInvalid)
        << url;
  }
  EXPECT_EQ(stored(keys::kBtPanelUrl), "http://1.2.3.4:8888");
  EXPECT_EQ(stored(keys::kBtPanelKeyEnc), cipher);
  EXPECT_EQ(stored(keys::kBtPanelInsecure), "false");
  for (const char* url : {"HTTPS://Panel.Example:8888/", "panel.example", " http://10.0.0.2:8888 "}) {
    EXPECT_EQ(ok("save_bt_panel_config", {{"url", url}})["saved"], true) << url;
  }
  EXPECT_EQ(ok("save_bt_panel_config", {{"url", ""}})["saved"], true);  // clearing stays possible
  EXPECT_EQ(stored(keys::kBtPanelUrl), "");
}

TEST_F(PanelSettings, TheConnectionLogKeepsTheTwentyNewestEvenUnderConcurrentWrites) {
  EXPECT_EQ(error("get_bt_panel_test_log"), traffic::kNoTestLog);
  for (int i = 0; i < 25; ++i) {
    traffic::append_bt_panel_test_log(pool, "http://h:" + std::to_string(i), i % 2 == 0, "m" + std::to_string(i));
  }
  json log = ok("get_bt_panel_test_log");
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log[0]["target"], "http://h:24");
  EXPECT_EQ(log[0]["ok"], true);
  EXPECT_EQ(log[0]["message"], "m24");
  EXPECT_EQ(log[19]["message"], "m5");
  EXPECT_TRUE(log[0]["time"].is_number_integer());

  // Two writers at once: every one of their records survives.
  db::set_setting(pool, keys::kBtPanelTestLog, "[]");
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 10; ++i) traffic::append_bt_panel_test_log(pool, "t", true, std::to_string(w * 10 + i));
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok("get_bt_panel_test_log").size(), 20u);

  // A damaged value reads as no log; the next record starts a new one.
  db::set_setting(pool, keys::kBtPanelTestLog, "{\"not\": \"an array\"}");
  EXPECT_EQ(error("get_bt_panel_test_log"), traffic::kNoTestLog);
  traffic::append_bt_panel_test_log(pool, "t", false, "fresh");
  json fresh = ok("get_bt_panel_test_log");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]["message"], "fresh");
}

}  // namespace
}  // namespace veltora::testing
