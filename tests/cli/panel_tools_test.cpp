// The panel tools of the MCP server against a fake panel on 127.0.0.1, the master key in a key file
// made by the test and the stored panel key encrypted under it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "database/pool.h"
#include "database/settings.h"
#include "fakes/fake_bt_panel.h"
#include "mcp_child.h"
#include "support/test_support.h"
#include "traffic/bt_client.h"

namespace veltora::cli::test {
namespace {

namespace keys = db::setting_keys;
using nlohmann::json;
using veltora::testing::FakeBtPanel;
using veltora::testing::PanelEntry;
using veltora::testing::PanelMode;
using veltora::testing::TempDir;

// Ends in a slash because the tests append a sub-directory or file name straight to it: with "b"
// and "/" added it names the listing of /www/wwwlogs/b/.
constexpr const char* kRoot = "/www/wwwlogs/";

// The test process and the server process meet in the database file: tests write settings through
// pool_, the child answers from them, and the tests read back what the child stored. No child runs
// until the first call, so a test can prepare its panel and settings beforehand.
class PanelTools : public ::testing::Test {
 protected:
  void SetUp() override {
    make_database(base_.path());
    master_ = make_desktop_master_key();
    pool_.emplace(db::DbPool::open(db::PoolOptions::read_write(base_.path() / "veltora" / "corvane.db")));
    set(keys::kOpenapiWriteEnabled, "true");
  }
  // A test that made at least one call also requires the child to end with status 0. The child is
  // finished before the pool closes.
  void TearDown() override {
    if (child_) {
      EXPECT_EQ(child_->finish().status, 0);
    }
    pool_->close();
  }
  void set(std::string_view key, const std::string& value) { db::set_setting(*pool_, key, value); }
  std::string get(std::string_view key) { return db::get_setting(*pool_, key).value_or("<none>"); }
  // The address is stored as plain text and the key encrypted under master_, so a call reaches the
  // panel with its key only if the child loads the same master key.
  void store_panel(const FakeBtPanel& panel) {
    set(keys::kBtPanelUrl, panel.url());
    set(keys::kBtPanelKeyEnc, auth::encrypt_secret(master_, panel.api_key()));
  }
  // One child serves all calls of a test. Settings changed between two calls, such as the write
  // switch, must therefore take effect in a server that is already running.
  McpChild::ToolText call(const std::string& tool, const json& args = json::object()) {
    if (!child_) child_.emplace(std::map<std::string, std::optional<std::string>>{{"VLTR_DATA_DIR", base_.path().string()},
                                                                          {"XDG_CACHE_HOME", (base_.path() / "cache").string()}});
    return child_->call_tool(tool, args);
  }
  // A tool error is recorded as a failure but does not stop the test. The null json returned then
  // turns into an object when indexed by a key, so the caller's comparisons fail instead of
  // throwing.
  json ok(const std::string& tool, const json& args = json::object()) {
    auto got = call(tool, args);
    EXPECT_FALSE(got.is_error) << tool << ": " << got.text;
    return got.is_error ? json() : json::parse(got.text);
  }

  TempDir base_;
  // Must stay below base_: members are initialised in declaration order and this path is built
  // from it.
  veltora::testing::ScopedEnv key_file_{"VLTR_LEGACY_KEY_FILE", (base_.path() / "master.key").string()};
  auth::MasterKey master_;
  std::optional<db::DbPool> pool_;
  // Declared last so that it is destroyed first, while the pool, the key file variable and the
  // temporary folder still exist.
  std::optional<McpChild> child_;
};

// Path and name are joined without a separator, so a file in a sub-directory matches "A/x.log"
// only if the slash comes from the tool. A missing field counts as empty and shows up as a wrong
// entry.
std::vector<std::string> names_of(const json& files) {
  std::vector<std::string> out;
  for (const json& f : files) out.push_back(f.value("relPath", "") + f.value("name", ""));
  return out;
}

TEST_F(PanelTools, ListBtLogsOrdersNewestFirstWalksSubDirectoriesByBytesAndCutsAt3000) {
  FakeBtPanel panel;
  store_panel(panel);
  // After the name come size, modification time and the directory flag. The times are out of order
  // on purpose, and none.log has time 0, which must sort behind everything else.
  panel.put_dir(kRoot, {{"m100.log", 1, 100, false}, {"m300.log", 1, 300, false}, {"none.log", 1, 0, false},
                        {"m200.log", 1, 200, false}, {"b", 0, 0, true}, {"A", 0, 0, true}, {"a", 0, 0, true}});
  // The three nested files share the time 50, so only the walk order separates them. By bytes "A"
  // comes before "a" and "a" before "b", whatever order the panel listed them in.
  for (const char* dir : {"b", "A", "a"}) panel.put_dir(std::string(kRoot) + dir + "/", {{"x.log", 1, 50, false}});
  json got = ok("list_bt_logs");
  // Four files in the root and three nested ones; the directories themselves are not counted.
  EXPECT_EQ(got["count"], 7);
  EXPECT_EQ(got["project"]["id"], "default");
  EXPECT_EQ(names_of(got["files"]),
            (std::vector<std::string>{"m300.log", "m200.log", "m100.log", "A/x.log", "a/x.log", "b/x.log", "none.log"}));
  for (const json& f : got["files"]) {
    for (const char* key : {"kind", "label", "analyzable", "note"}) EXPECT_TRUE(f.contains(key)) << f.dump();
  }

  std::vector<PanelEntry> many;
  // Times rise with the index, so the newest file is listed last. Sorting before the cut keeps
  // f3499 down to f500; cutting first would keep f0 to f2999 and put f2999 on top.
  for (int i = 0; i < 3500; ++i) many.push_back({"f" + std::to_string(i) + ".log", 1, 1000 + i, false});
  panel.put_dir(kRoot, many);
  json big = ok("list_bt_logs");
  EXPECT_EQ(big["count"], 3000);
  EXPECT_EQ(big["files"][0]["name"], "f3499.log");
  EXPECT_EQ(big["files"][2999]["name"], "f500.log");
}

// An agent's connection test reaches the stored panel only: any other address is refused before a
// request, with or without a key of its own. While the write switch is on, its tests reach the
// connection log; the panel's own words never come back to the agent.
TEST_F(PanelTools, TestBtPanelReachesOnlyTheStoredAddressAndLogsThroughTheWriteConnection) {
  FakeBtPanel panel;
  store_panel(panel);
  // Six files, one more than the sample holds, so the full count and the shortened sample can be
  // told apart.
  panel.put_dir(kRoot, {{"a.log", 1, 1, false}, {"b.log", 1, 2, false}, {"c.log", 1, 3, false},
                        {"d.log", 1, 4, false}, {"e.log", 1, 5, false}, {"f.log", 1, 6, false}});
  // A trailing slash still names the stored panel, and a project that matches nothing does not
  // stop the test.
  json got = ok("test_bt_panel", {{"project", "nothing matches"}, {"url", panel.url() + "/"}});
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["files"], 6);
  EXPECT_EQ(got["sample"].size(), 5u);
  EXPECT_TRUE(got["variant"].is_string());
  json log = json::parse(get(keys::kBtPanelTestLog));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], panel.url());
  EXPECT_EQ(log[0]["message"], "成功：接口 GetDir@files 列到 6 个文件");

  FakeBtPanel foreign({.api_key = "k"});
  foreign.put_dir(kRoot, {});
  // The first case carries the key the foreign panel accepts, so the refusal cannot come from a
  // wrong key.
  for (const json& args : {json{{"url", foreign.url() + "/internal"}, {"key", "k"}}, json{{"url", foreign.url()}}}) {
    auto refused = call("test_bt_panel", args);
    EXPECT_TRUE(refused.is_error) << args.dump();
    EXPECT_EQ(refused.text, traffic::kAgentOtherPanelAddress);
  }
  EXPECT_TRUE(foreign.requests().empty());

  // The panel's reply is told by its kind, not by its words.
  panel.set_variant("GetDir@files", {.mode = PanelMode::Refuse, .text = "密钥错误，内部机密：10.0.0.7 的数据库口令"});
  auto refused = call("test_bt_panel");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "面板拒绝了请求" + std::string(traffic::kPanelKeyHint));
  panel.set_variant("GetDir@files", {.mode = PanelMode::Status, .status = 500, .text = "stack trace of the service"});
  refused = call("test_bt_panel");
  EXPECT_EQ(refused.text, "面板 HTTP 500");

  for (const char* variant : {"GetDir@files", "GetFileList@files", "GetFileList@data"}) {
    panel.set_variant(variant, {.mode = PanelMode::Status, .status = 404});
  }
  auto failed = call("test_bt_panel");
  EXPECT_TRUE(failed.is_error);
  // rfind with position 0 matches at the start only, which makes this a prefix check.
  EXPECT_EQ(failed.text.rfind("三种目录接口（GetDir / GetFileList×2）面板均不接受", 0), 0u) << failed.text;
  log = json::parse(get(keys::kBtPanelTestLog));
  // One success, the refusal, the 500 and the 404 round make four, newest first. The two calls
  // refused for their address left no entry.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["ok"], false);
  EXPECT_TRUE(log[0]["message"].get<std::string>().starts_with("失败：三种目录接口")) << log[0];
}

// "忽略 HTTPS 证书校验" on and no key pinned yet: with the write switch on the agent's first call pins
// the key through the write connection; with it off the agent is told to test once in the program,
// and nothing is sent.
TEST_F(PanelTools, FirstHttpsConnectionPinsThroughTheWriteConnectionOrAsksForATestInTheProgram) {
  TempDir certs;
  const auto cert = veltora::testing::make_test_certificate(certs.path(), "panel", "panel.test");
  ASSERT_FALSE(cert.pem.empty());
  FakeBtPanel panel({.tls = true, .cert_file = cert.cert_file, .key_file = cert.key_file});
  panel.put_dir(kRoot, {{"a.log", 1, 1, false}});
  store_panel(panel);
  set(keys::kBtPanelInsecure, "true");

  set(keys::kOpenapiWriteEnabled, "false");
  for (const char* tool : {"list_bt_logs", "test_bt_panel"}) {
    auto got = call(tool);
    EXPECT_TRUE(got.is_error) << tool;
    EXPECT_EQ(got.text, traffic::kAgentPinFirst) << tool;
  }
  EXPECT_TRUE(panel.requests().empty());
  EXPECT_EQ(get(keys::kBtPanelPin), "<none>");
  EXPECT_EQ(get(keys::kBtPanelTestLog), "<none>");

  set(keys::kOpenapiWriteEnabled, "true");
  // Listing sets the pin but adds nothing to the test log, hence the single entry after the test
  // that follows.
  EXPECT_EQ(ok("list_bt_logs")["count"], 1);
  EXPECT_TRUE(get(keys::kBtPanelPin).starts_with("sha256//"));
  EXPECT_EQ(ok("test_bt_panel")["files"], 1);
  EXPECT_EQ(json::parse(get(keys::kBtPanelTestLog)).size(), 1u);

  // Once pinned, a read-only agent connects too; its test leaves no record.
  set(keys::kOpenapiWriteEnabled, "false");
  EXPECT_EQ(ok("test_bt_panel")["files"], 1);
  EXPECT_EQ(ok("list_bt_logs")["count"], 1);
  EXPECT_EQ(json::parse(get(keys::kBtPanelTestLog)).size(), 1u);
}

TEST_F(PanelTools, SavePanelConfigEncryptsKeepsAndRefusesToMoveTheStoredKey) {
  json first = ok("save_bt_panel_config", {{"url", " panel.example:8888/ "}, {"key", "  "}});
  EXPECT_EQ(first, (json{{"hasKey", false}, {"saved", true}}));
  EXPECT_EQ(get(keys::kBtPanelUrl), "http://panel.example:8888");

  set(keys::kBtPanelPin, "sha256//old");
  set(keys::kBtPanelVariant, "GetDir@files");
  // A new address comes with a new key, so the save goes through. The variant and pin set above
  // belong to the old address and are emptied.
  json second = ok("save_bt_panel_config", {{"url", "https://p.example//"}, {"key", " secret-key "}, {"insecure", false}});
  EXPECT_EQ(second["hasKey"], true);
  EXPECT_EQ(get(keys::kBtPanelUrl), "https://p.example");
  EXPECT_EQ(auth::decrypt_secret(master_, get(keys::kBtPanelKeyEnc)), "secret-key");
  EXPECT_EQ(get(keys::kBtPanelVariant), "");
  EXPECT_EQ(get(keys::kBtPanelPin), "");
  EXPECT_EQ(get(keys::kBtPanelInsecure), "false");

  // Same address without a key: the key stays, the flag too when not given.
  EXPECT_EQ(ok("save_bt_panel_config", {{"url", "https://p.example"}})["hasKey"], true);
  EXPECT_EQ(get(keys::kBtPanelInsecure), "false");
  // Another address without a new key would send the stored key elsewhere: refused, nothing written.
  const std::string enc = get(keys::kBtPanelKeyEnc);
  // The insecure flag differs from the stored one, so a save that wrote some fields before
  // refusing would show.
  auto moved = call("save_bt_panel_config", {{"url", "http://elsewhere.example"}, {"insecure", true}});
  EXPECT_TRUE(moved.is_error);
  EXPECT_EQ(get(keys::kBtPanelUrl), "https://p.example");
  EXPECT_EQ(get(keys::kBtPanelInsecure), "false");
  EXPECT_EQ(get(keys::kBtPanelKeyEnc), enc);

  // Only an http or https address without blanks, even with a new key.
  for (const char* url : {"ftp://evil host", "https://p.example /x", "file:///etc/passwd"}) {
    // A new key is given so that the refusal comes from the address itself and not from the rule
    // about moving the stored key.
    auto refused = call("save_bt_panel_config", {{"url", url}, {"key", "new-key"}});
    EXPECT_TRUE(refused.is_error) << url;
    EXPECT_EQ(refused.text, traffic::kPanelUrlInvalid) << url;
  }
  EXPECT_EQ(get(keys::kBtPanelUrl), "https://p.example");
  EXPECT_EQ(get(keys::kBtPanelKeyEnc), enc);
}

TEST_F(PanelTools, PullBtLogImportsTheRemoteFileIntoTheSelectedProject) {
  FakeBtPanel panel;
  store_panel(panel);
  std::string log;
  for (const char* agent : {"GPTBot/1.1", "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0"}) {
    log += std::string("1.2.3.4 - - [17/Dec/2026:10:00:00 +0000] \"GET /a HTTP/1.1\" 200 12 \"-\" \"") + agent + "\"\n";
  }
  // The listed size is the real byte length of the content served below.
  panel.put_dir(kRoot, {{"site.log", static_cast<long long>(log.size()), 100, false}});
  panel.put_file(std::string(kRoot) + "site.log", log);
  auto missing = call("pull_bt_log", {{"remoteName", "  "}});
  EXPECT_EQ(missing.text, "缺少 remoteName 参数");
  json got = ok("pull_bt_log", {{"remoteName", " site.log "}});
  EXPECT_EQ(got["result"]["source"], "bt-panel");
  EXPECT_EQ(got["result"]["parsedLines"], 2);
  auto conn = pool_->acquire();
  auto st = conn->prepare("SELECT project_id FROM traffic_imports WHERE id = ?");
  // A result without an importId binds an empty text, finds no row and fails at the step check.
  st.bind(1, got["result"].value("importId", ""));
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "default");
}

}  // namespace
}  // namespace veltora::cli::test
