// The BT panel client against a fake panel on 127.0.0.1: signed calls on the wire, the directory
// listing's variants and limits, the log walk, and the connection test through a real bridge.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "commands/groups.h"
#include "database/pool.h"
#include "database/settings.h"
#include "fakes/fake_bt_panel.h"
#include "projects/project_bridge.h"
#include "traffic/bt_client.h"

namespace veltora::testing {
namespace {

using nlohmann::json;
namespace keys = db::setting_keys;
using Certificate = TestCertificate;

// The trailing slash matters: sub-directory paths are made by appending a name directly to it.
constexpr const char* kRoot = "/www/wwwlogs/";

// Modification times rise with the index, from 1000 for the first file, so the last one made is
// the newest. The tests on sorting and on the file limit build on that.
std::vector<PanelEntry> logs(int count, const std::string& prefix = "f") {
  std::vector<PanelEntry> out;
  for (int i = 0; i < count; ++i) out.push_back({prefix + std::to_string(i) + ".log", 10 + i, 1000 + i, false});
  return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A test goes on
// with an empty certificate and is reported as failed.
Certificate make_certificate(const std::filesystem::path& dir, const std::string& tag, const std::string& name) {
  Certificate c = make_test_certificate(dir, tag, name);
  EXPECT_FALSE(c.pem.empty()) << "openssl could not make a certificate";
  return c;
}

// Each test gets a fresh fake panel and a bridge with the panel commands. Tests either call the
// client functions directly with config_for(), or save() the address first and go through the
// bridge like the page does.
class PanelClient : public ProjectBridgeTest {
 protected:
  PanelClient() : ProjectBridgeTest({bt_panel_commands()}) {}

  // An empty key stands for the panel's own, correct one. The table of failing answers relies on
  // this and names a key only where it must be wrong.
  traffic::BtPanelConfig config_for(const FakeBtPanel& p, std::string key = "") {
    traffic::BtPanelConfig c;
    c.url = p.url();
    c.key = key.empty() ? p.api_key() : key;
    c.has_key = true;
    return c;
  }
  void save(const FakeBtPanel& p, std::optional<bool> insecure = std::nullopt) {
    json args = {{"url", "  " + p.url().substr(7) + "/ "}, {"key", p.api_key()}};
    if (p.url().starts_with("https")) args["url"] = p.url() + "/";
    if (insecure) args["insecure"] = *insecure;
    ok("save_bt_panel_config", args);
  }
  std::string stored(std::string_view key) { return db::get_setting(pool, key).value_or("<none>"); }

  FakeBtPanel panel;
};

TEST_F(PanelClient, SignedCallsCarryTheOrderedFormAndAreJudgedAfterDecoding) {
  const http::Client client = traffic::bt_http_client(false, 15);
  panel.put_dir(kRoot, logs(2));
  auto answer = traffic::bt_api_call(client, config_for(panel), "files", "GetDir",
                                     {{"path", kRoot}, {"p", "1"}, {"showRow", "500"}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ((*answer)["FILES"].size(), 2u);
  const auto sent = panel.requests().back();
  EXPECT_EQ(sent.path, "/files");
  EXPECT_EQ(sent.query, "action=GetDir");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  // Parameters keep the order in which they were passed, and the signature fields come after them.
  // The comparison stops at request_time= because the value changes from run to run.
  EXPECT_TRUE(sent.body.starts_with("path=%2Fwww%2Fwwwlogs%2F&p=1&showRow=500&request_time=")) << sent.body;
  EXPECT_NE(sent.body.find("&request_token="), std::string::npos);
  // Only the token derived from the key may travel, not the key itself.
  EXPECT_EQ(sent.body.find(panel.api_key()), std::string::npos);

  // The file channels: GetFileBody answers Base64 in `data`, /download the bytes.
  panel.put_file("/www/wwwlogs/a.log", "line 1\n");
  auto body = traffic::bt_api_call(client, config_for(panel), "files", "GetFileBody", {{"path", "/www/wwwlogs/a.log"}});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["data"], "bGluZSAxCg==");
  // The token is computed from the key and this time, so the same number has to go into both the
  // query and the token.
  const int64_t now = 1700000000;
  auto file = client.send(http::Request::get(panel.url() + "/download?filename=%2Fwww%2Fwwwlogs%2Fa.log&request_time=" +
                                             std::to_string(now) + "&request_token=" +
                                             traffic::bt_request_token(panel.api_key(), now)));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->body, "line 1\n");

  using traffic::PanelErrorKind;
  // How the fake answers, the key to sign with, and the exact kind and message the client must
  // report.
  struct Case {
    PanelVariantBehaviour behaviour;
    std::string key;
    PanelErrorKind kind;
    std::string message;
  };
  // These bytes are not valid UTF-8. The expected message holds the same words in UTF-8, so that
  // case passes only if the client converts the answer by its declared charset.
  const std::string kGbkParams = "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3";  // 参数错误
  // The kind decides what a directory listing does next: after Unsupported it tries another
  // interface, while Fatal ends it. A missing interface or a complaint about parameters may be
  // cured by another variant; a blocked address, a wrong key or a web page in place of JSON would
  // not be.
  const Case cases[] = {
      {{.mode = PanelMode::Status, .status = 404}, "", PanelErrorKind::Unsupported, "HTTP 404：files 不存在"},
      {{.mode = PanelMode::Status, .status = 405}, "", PanelErrorKind::Unsupported, "HTTP 405：files 不存在"},
      {{.mode = PanelMode::Status, .status = 500, .text = "boom"}, "", PanelErrorKind::Fatal, "面板 HTTP 500：boom"},
      {{.mode = PanelMode::Html}, "", PanelErrorKind::Fatal,
       "面板返回了非 JSON 内容——API 地址不要带安全入口路径（安全入口只管网页登录），请确认面板地址与端口"},
      {{.mode = PanelMode::Text, .text = kGbkParams, .content_type = "text/plain; charset=gbk"}, "",
       PanelErrorKind::Unsupported, "面板返回：参数错误"},
      {{.mode = PanelMode::Refuse, .text = "IP校验失败"}, "", PanelErrorKind::Fatal,
       "面板返回错误：IP校验失败；解决：面板「设置→API接口」把你的公网 IP 加入白名单"},
      {{}, "wrong-key", PanelErrorKind::Fatal, "面板返回错误：密钥校验失败" + std::string(traffic::kPanelKeyHint)},
  };
  for (const auto& c : cases) {
    // Variants are named action@module, and each setting replaces the one before. The last case
    // sets the default behaviour again, so that the fake gets as far as checking the key.
    panel.set_variant("GetDir@files", c.behaviour);
    auto failed = traffic::bt_api_call(client, config_for(panel, c.key), "files", "GetDir", {{"path", kRoot}});
    ASSERT_FALSE(failed.ok()) << c.message;
    EXPECT_EQ(failed.error().kind, c.kind) << c.message;
    EXPECT_EQ(failed.error().message, c.message);
  }
}

TEST_F(PanelClient, DirectoryListingTriesVariantsInOrderAndRemembersTheOneThatWorked) {
  const http::Client client = traffic::bt_http_client(false, 15);
  const auto cfg = config_for(panel);
  // Clears the recorded requests first, so panel.calls() covers just this one listing. Without a
  // pool the listing has nowhere to remember the variant that worked.
  auto list = [&](json& attempts, db::DbPool* p = nullptr) {
    panel.clear_requests();
    return traffic::bt_list_dir_with_variants(client, cfg, kRoot, p, attempts);
  };

  // Empty folder: listed, remembered.
  panel.put_dir(kRoot, {});
  json attempts = json::array();
  auto empty = list(attempts, &pool);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(stored(keys::kBtPanelVariant), "GetDir@files");

  // "." and "..", a name repeated on the next page, three pages of 500 rows.
  auto many = logs(1000);
  // The two rows go in at index 3, so many[10] in the next line is f8.log. Its copy at index 700
  // falls on the second page. The 1003 rows make pages of 500, 500 and 3, and without the dots and
  // the copy 1000 names remain.
  many.insert(many.begin() + 3, {{".", 0, 0, true}, {"..", 0, 0, true}});
  many.insert(many.begin() + 700, many[10]);
  panel.put_dir(kRoot, many);
  auto paged = list(attempts);
  ASSERT_TRUE(paged.ok());
  EXPECT_EQ(paged->entries.size(), 1000u);
  EXPECT_EQ(panel.calls().size(), 3u);  // the third page was short

  // A panel that ignores `p`: page 2 brings nothing new.
  panel.put_dir(kRoot, logs(3));
  // Changes the form of the answer too: the list comes under the key "files". All three names must
  // still be found.
  panel.set_variant("GetDir@files", {.objects = true, .files_key = "files", .ignore_page = true});
  auto same = list(attempts);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->entries.size(), 3u);
  // A short first page does not end the paging, so page 2 is requested even after only three rows.
  // It repeats known names, and that has to stop the loop, or such a panel would be asked forever.
  EXPECT_EQ(panel.calls(), (std::vector<std::string>{"GetDir@files", "GetDir@files"}));

  // Remembered GetFileList@data, both GetFileList forms 404, GetDir works at the third attempt.
  db::set_setting(pool, keys::kBtPanelVariant, "GetFileList@data");
  panel.set_variant("GetDir@files", {.dirs_key = "dirs"});
  panel.set_variant("GetFileList@files", {.mode = PanelMode::Status, .status = 404});
  panel.set_variant("GetFileList@data", {.mode = PanelMode::Status, .status = 405});
  attempts = json::array();
  auto third = list(attempts, &pool);
  ASSERT_TRUE(third.ok());
  // The remembered variant goes first, followed by the other GetFileList form and only then
  // GetDir. Starting with nothing remembered, the listing below begins with GetDir instead.
  EXPECT_EQ(panel.calls(),  // GetDir's short page 2 ends the paging
            (std::vector<std::string>{"GetFileList@data", "GetFileList@files", "GetDir@files", "GetDir@files"}));
  // The variant that worked replaces the remembered one, so the next listing does not repeat the
  // two failures.
  EXPECT_EQ(stored(keys::kBtPanelVariant), "GetDir@files");
  EXPECT_EQ(traffic::summarize_bt_panel_attempts(attempts),
            "GetFileList@data=不支持；GetFileList@files=不支持；GetDir@files=通过");

  // 404 on GetDir, GetFileList@files works: one failure and one success record.
  panel.set_variant("GetDir@files", {.mode = PanelMode::Status, .status = 404});
  panel.set_variant("GetFileList@files", {.objects = true, .dirs_key = "DIRS"});
  db::set_setting(pool, keys::kBtPanelVariant, "");
  attempts = json::array();
  auto second = list(attempts, &pool);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->variant, "GetFileList@files");
  EXPECT_EQ(traffic::summarize_bt_panel_attempts(attempts), "GetDir@files=不支持；GetFileList@files=通过");
  // Record 1 is the successful attempt, and the folder still holds the three files put there
  // earlier.
  EXPECT_EQ(attempts[1]["entries"], 3);

  // A whitelist refusal ends the listing at once; every variant refusing names the last reason.
  panel.set_variant("GetDir@files", {.mode = PanelMode::Refuse, .text = "IP校验失败"});
  db::set_setting(pool, keys::kBtPanelVariant, "");
  auto refused = list(attempts, &pool);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(panel.calls().size(), 1u);
  EXPECT_TRUE(refused.error().starts_with("面板返回错误：IP校验失败；解决：")) << refused.error();
  // A refusal is judged by its words. The whitelist text above ended the listing after one call,
  // whereas this one and the next let it go on to the remaining variants.
  panel.set_variant("GetDir@files", {.mode = PanelMode::Refuse});
  panel.set_variant("GetFileList@files", {.mode = PanelMode::Text, .text = "参数无效"});
  panel.set_variant("GetFileList@data", {.mode = PanelMode::Refuse, .text = "指定目录不存在"});
  auto none = list(attempts);
  ASSERT_FALSE(none.ok());
  // Only the last variant tried is quoted, with its own reason, after the general sentence.
  EXPECT_EQ(none.error(),
            "三种目录接口（GetDir / GetFileList×2）面板均不接受——面板版本差异，请把本条反馈给客服："
            "GetFileList@data：面板返回错误：指定目录不存在");
}

TEST_F(PanelClient, TheLogWalkKeepsItsLimits) {
  EXPECT_EQ(error("list_bt_logs"), traffic::kPanelNotConfigured);
  save(panel);

  // Twelve sub-directories in reverse order: the first 8 in panel order are queued, the first 4 of
  // those in path order listed; one level further down is listed, the level after that is not.
  std::vector<PanelEntry> root = {{"a.com.log", 1, 50, false}, {"b.com.LOG", 1, 40, false},
                                  {"c.log.1", 1, 30, false},   {"notes.txt", 1, 60, false}};
  // Counting down makes the panel order d11, d10 and so on to d00. The first eight are d11 to d04,
  // and the first four of those by path are d04 to d07. Taking the first four in panel order would
  // give d11 to d08 instead.
  for (int i = 11; i >= 0; --i) {
    // The zero padding makes sorting by path agree with sorting by number; without it, d10 would
    // come before d4.
    const std::string name = "d" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    root.push_back({name, 0, 0, true});
    panel.put_dir(std::string(kRoot) + name + "/", {{name + ".log", 1, 10 + i, false}, {"x", 0, 0, true}});
    panel.put_dir(std::string(kRoot) + name + "/x/", {{"deep.log", 1, 5, false}, {"y", 0, 0, true}});
    panel.put_dir(std::string(kRoot) + name + "/x/y/", {{"deeper.log", 1, 5, false}});
  }
  panel.put_dir(kRoot, root);
  json files = ok("list_bt_logs");
  // A set compares the places without regard to order, which the checks on the first entry cover
  // separately.
  std::set<std::string> places;
  for (const auto& f : files) places.insert(f["relPath"].get<std::string>() + f["name"].get<std::string>());
  // Upper-case .LOG and a rotated .log.1 count as logs, while notes.txt does not. That file is the
  // newest of all, so the check on the first entry would also notice it.
  EXPECT_EQ(places, (std::set<std::string>{"a.com.log", "b.com.LOG", "c.log.1", "d04/d04.log", "d05/d05.log",
                                           "d06/d06.log", "d07/d07.log", "d04/x/deep.log", "d05/x/deep.log",
                                           "d06/x/deep.log", "d07/x/deep.log"}));
  EXPECT_EQ(files[0]["name"], "a.com.log");  // newest first
  EXPECT_EQ(files[0]["relPath"], "");

  // 3500 log files: the 3000 newest remain.
  panel.put_dir(kRoot, logs(3500));
  files = ok("list_bt_logs");
  ASSERT_EQ(files.size(), 3000u);
  // The times run from 1000 to 4499. Dropping the oldest 500 files leaves 1500 as the smallest.
  EXPECT_EQ(files.front()["mtime"], 1000 + 3499);
  EXPECT_EQ(files.back()["mtime"], 1000 + 500);
}

TEST_F(PanelClient, TheConnectionTestWritesItsRecordsAndKeepsTypedValuesUnsaved) {
  EXPECT_EQ(error("test_bt_panel"), traffic::kPanelTestNotConfigured);
  // A test that could not even start for lack of settings still leaves one record.
  EXPECT_EQ(ok("get_bt_panel_test_log").size(), 1u);

  // Five files and two folders: the reported number of 7 counts both, but the sample lists only
  // the files.
  auto seven = logs(5);
  seven.push_back({"site", 0, 0, true});
  seven.push_back({"other", 0, 0, true});
  panel.put_dir(kRoot, seven);
  save(panel);
  EXPECT_EQ(stored(keys::kBtPanelUrl), panel.url());
  // A null address and a blank key both mean the stored value, so this run succeeds with what
  // save() wrote.
  json result = ok("test_bt_panel", {{"url", nullptr}, {"key", "  "}});
  EXPECT_EQ(result, (json{{"ok", true}, {"variant", "GetDir@files"}, {"files", 7},
                          {"sample", {"f0.log", "f1.log", "f2.log", "f3.log", "f4.log"}}}));
  json log = ok("get_bt_panel_test_log");
  // One record is left from the unconfigured attempt, and the successful run added two. The newest
  // come first, so indexes 0 and 1 belong to this run.
  ASSERT_EQ(log.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(log[i]["message"], "成功：接口 GetDir@files 列到 7 个文件");
    EXPECT_EQ(log[i]["target"], panel.url());
    EXPECT_EQ(log[i]["ok"], true);
  }

  // Typed values are used, not saved; an agent may not send the stored key to another address.
  FakeBtPanel other({.api_key = "typed-key"});
  other.put_dir(kRoot, logs(2));
  // The stored form of the key is kept for comparison, to show that a test with typed values
  // leaves it as it was.
  const std::string saved_cipher = stored(keys::kBtPanelKeyEnc);
  EXPECT_EQ(ok("test_bt_panel", {{"url", other.url()}, {"key", "typed-key"}})["files"], 2);
  EXPECT_EQ(stored(keys::kBtPanelUrl), panel.url());
  EXPECT_EQ(stored(keys::kBtPanelKeyEnc), saved_cipher);
  const size_t seen_before = other.requests().size();
  // The agent is refused both without a key and with the one that is correct for that address, so
  // the address alone decides.
  for (const auto& typed_key : {std::optional<std::string>(), std::optional<std::string>("typed-key")}) {
    auto agent = traffic::run_bt_panel_test(pool, other.url(), typed_key, std::nullopt, traffic::PanelCaller::Agent);
    ASSERT_FALSE(agent.ok());
    EXPECT_EQ(agent.error(), traffic::kAgentOtherPanelAddress);
  }
  EXPECT_EQ(other.requests().size(), seen_before) << "an agent reaches the stored address only";
  // The added slash shows that addresses are compared in their cleaned-up form; the agent may use
  // the stored one however it is written.
  EXPECT_TRUE(traffic::run_bt_panel_test(pool, panel.url() + "/", std::nullopt, std::nullopt, traffic::PanelCaller::Agent).ok());

  // A whitelist refusal: the probe summary below, the bare text on top.
  panel.set_variant("GetDir@files", {.mode = PanelMode::Refuse, .text = "IP校验失败"});
  const std::string refusal = "面板返回错误：IP校验失败；解决：面板「设置→API接口」把你的公网 IP 加入白名单";
  EXPECT_EQ(error("test_bt_panel"), refusal);
  log = ok("get_bt_panel_test_log");
  EXPECT_EQ(log[0]["message"], refusal);
  // The final result is written last and so stands at index 0, with the probe's record behind it.
  // In the probe summary a failed attempt reads 不支持 even when, as here, the refusal was final.
  EXPECT_EQ(log[1]["message"], "失败：" + refusal + "（探测：GetDir@files=不支持）");
  EXPECT_EQ(log[0]["ok"], false);
}

// A panel that refuses the key: the page shows the panel's words and what the user can check.
TEST_F(PanelClient, ARefusedKeyIsAnsweredWithWhatToCheck) {
  panel.put_dir(kRoot, logs(1));
  // Saving accepts a wrong key; it comes to light only when a command talks to the panel.
  ok("save_bt_panel_config", {{"url", panel.url()}, {"key", "not-the-panel-key"}});
  const std::string refusal = "面板返回错误：密钥校验失败" + std::string(traffic::kPanelKeyHint);
  EXPECT_EQ(error("test_bt_panel"), refusal);
  EXPECT_EQ(ok("get_bt_panel_test_log")[0]["message"], refusal);
  EXPECT_EQ(error("list_bt_logs"), refusal);
}

// Only the start of the message is compared, since the advice after the dash is not what these
// tests are about.
constexpr std::string_view kCertificateText = "连接宝塔面板失败：HTTPS 证书与所填地址不匹配——";

TEST_F(PanelClient, CertificatesAreCheckedWhileTheSwitchIsOff) {
  TempDir dir;
  const Certificate wrong_host = make_certificate(dir.path(), "other", "other.test");
  FakeBtPanel tls({.tls = true, .cert_file = wrong_host.cert_file, .key_file = wrong_host.key_file});
  tls.put_dir(kRoot, logs(1));
  save(tls, false);
#ifdef VELTORA_TEST_HOOKS
  http::test_hooks::set_ca_pem(wrong_host.pem);  // trusted, but made out for another name
  EXPECT_TRUE(error("test_bt_panel").starts_with(kCertificateText));
  // The hook is global state. Clearing it removes the trust given above, so that the next check
  // meets an unknown issuer, and keeps it from reaching later tests.
  http::test_hooks::clear_site_hooks();
#endif
  EXPECT_TRUE(error("test_bt_panel").starts_with(kCertificateText));  // self-signed, untrusted
  // The TLS handshake fails before any HTTP is sent, so no signed request has left the client.
  EXPECT_TRUE(tls.requests().empty());
  EXPECT_EQ(stored(keys::kBtPanelPin), "");
}

TEST_F(PanelClient, WithTheSwitchOnTheFirstTestPinsTheKeyAndOnlySavingAgainAcceptsANewOne) {
  TempDir dir;
  const Certificate first = make_certificate(dir.path(), "first", "panel.test");
  const Certificate second = make_certificate(dir.path(), "second", "panel.test");
  // Held in an optional so that the server can be destroyed and another started in its place
  // during the test.
  std::optional<FakeBtPanel> tls;
  tls.emplace(FakeBtPanel::Options{.tls = true, .cert_file = first.cert_file, .key_file = first.key_file});
  const int port = tls->port();
  tls->put_dir(kRoot, logs(1));
  save(*tls, true);
  // Saving does not contact the panel, so there is no pin until the first test has connected.
  EXPECT_EQ(stored(keys::kBtPanelPin), "");

  // The expected pin is computed from the certificate itself, not taken from what the client
  // stored.
  const std::string first_pin = http::public_key_pin_of_pem(first.pem);
  ASSERT_TRUE(first_pin.starts_with("sha256//"));
  EXPECT_EQ(ok("test_bt_panel")["files"], 1);
  EXPECT_EQ(stored(keys::kBtPanelPin), first_pin);
  EXPECT_NE(ok("get_bt_panel_test_log")[1]["message"].get<std::string>().find(first_pin), std::string::npos);
  EXPECT_EQ(ok("test_bt_panel")["files"], 1);  // the pin holds

  // The same address answering with another key is refused until the user saves again.
  tls.reset();
  // Reusing the port keeps the address identical, so the key is the only thing that changed. This
  // server lists two files instead of one, which later shows that it was the one answering.
  tls.emplace(FakeBtPanel::Options{.tls = true, .cert_file = second.cert_file, .key_file = second.key_file, .port = port});
  tls->put_dir(kRoot, logs(2));
  EXPECT_TRUE(error("test_bt_panel").starts_with(kCertificateText));
  EXPECT_TRUE(tls->calls().empty()) << "no signed call reaches a server with a changed key";
  // A failed check leaves the old pin in place; otherwise a second try would accept the new key
  // without being asked.
  EXPECT_EQ(stored(keys::kBtPanelPin), first_pin);
  // Saving again clears the pin, and the next test stores that of the new certificate.
  save(*tls, true);
  EXPECT_EQ(ok("test_bt_panel")["files"], 2);
  EXPECT_EQ(stored(keys::kBtPanelPin), http::public_key_pin_of_pem(second.pem));

  // A caller that cannot store a pin does not connect without one.
  save(*tls, true);
  // Opens the same database without write access: the settings can be read, but a newly learned
  // pin cannot be stored.
  auto read_only = db::DbPool::open(db::PoolOptions::read_only(pool.path()));
  tls->clear_requests();
  auto unpinned = traffic::run_bt_panel_test(read_only, std::nullopt, std::nullopt, std::nullopt, traffic::PanelCaller::Agent);
  ASSERT_FALSE(unpinned.ok());
  EXPECT_EQ(unpinned.error(), "无法保存面板证书公钥，未固定证书时不连接面板");
  EXPECT_TRUE(tls->calls().empty());
  // One that knows it cannot store one does not even ask for the key.
  tls->clear_requests();
  // Testing and listing must give the same answer here. Both calls run before the loop body
  // starts, and the check after the loop covers the two together.
  for (auto answer : {traffic::run_bt_panel_test(read_only, std::nullopt, std::nullopt, std::nullopt,
                                                 traffic::PanelCaller::AgentReadOnly),
                      traffic::list_bt_log_dir(read_only, traffic::PanelCaller::AgentReadOnly)}) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), traffic::kAgentPinFirst);
  }
  EXPECT_TRUE(tls->requests().empty());

  // libcurl checks a pin with peer verification off: a wrong one fails, the right one passes.
  const auto request = http::Request::get(tls->url() + "/");
  // The two clients differ only in the pin and send the same request, so the pin alone accounts
  // for the different outcomes.
  auto wrong = traffic::bt_http_client(true, 15, "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=").send(request);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, http::ErrorKind::Certificate);
  EXPECT_TRUE(traffic::bt_http_client(true, 15, http::public_key_pin_of_pem(second.pem)).send(request).ok());
}

}  // namespace
}  // namespace veltora::testing
