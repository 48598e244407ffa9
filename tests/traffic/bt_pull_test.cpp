// The panel's log files classified, explained and pulled through the bridge, against the fake panel
// and the fake AI platform on 127.0.0.1; pulled files land in a private folder under the test's own
// cache directory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "commands/groups.h"
#include "core/base64.h"
#include "core/http_client.h"
#include "database/db_fixture.h"
#include "database/repos/provider_keys.h"
#include "database/settings.h"
#include "fakes/fake_ai_platform.h"
#include "fakes/fake_bt_panel.h"
#include "projects/project_bridge.h"
#include "traffic/bt_pull.h"
#include "traffic/log_files.h"

namespace veltora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kChat = "/deepseek/chat/completions";
// The closing slash matters: serve() and the tests append relative paths directly.
constexpr const char* kRoot = "/www/wwwlogs/";

// Hands the text to base64_encode as raw bytes; the scripted whole-read answers carry file
// contents in this form.
std::string b64(const std::string& bytes) {
  return base64_encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// "\/" for every "/", as PHP's JSON encoder writes them.
std::string slashes_escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

// Two access lines, one of them an AI crawler's.
std::string access_lines() {
  // Both lines end in a line break, so the text can be doubled or extended and still parse line by
  // line. Pulling it must report 2 parsed lines and 1 crawler hit.
  return combined_line("10/May/2024:08:00:00 +0800", "GET / HTTP/1.1", "200", "-", "GPTBot/1.1") + "\n" +
         combined_line("10/May/2024:08:00:01 +0800", "GET /a HTTP/1.1", "200", "-", kBrowser) + "\n";
}

// Every test starts with a configured panel and no model key. The panel and the AI platform are
// fakes, and the cache directory lies in the test's temporary folder, so pulled copies stay inside
// it.
class BtLogsBridge : public ProjectBridgeTest {
 protected:
  // The members are built before this body runs, so the fake panel already has its address and key
  // when they are saved through the bridge.
  BtLogsBridge() : ProjectBridgeTest({bt_panel_commands()}) {
    ok("save_bt_panel_config", {{"url", panel.url()}, {"key", panel.api_key()}});
  }

  // The blanks around the key are deliberate: the explanation test expects the model to receive
  // "Bearer sk-1" without them. Tests that skip this call get the rule-based summary.
  void store_parser_key() {
    db::save_provider_config(pool, "deepseek", "", "", auth::encrypt_secret(auth::master_key_for_saving(), " sk-1 "));
  }
  // Must match the folder the pull derives from XDG_CACHE_HOME, which cache_ points at
  // temp()/cache.
  fs::path pull_root() const { return temp() / "cache" / "veltora" / "vltr-bt-logs"; }
  // A file served at /www/wwwlogs/<rel> and listed with `listed` bytes (its own size when negative).
  void serve(const std::string& rel, const std::string& content, long long listed = -1) {
    // Split at the last slash: "sub/a.log" gives the folder "/www/wwwlogs/sub/" and the name
    // "a.log". Without a slash the file lies directly in the root.
    const size_t slash = rel.rfind('/');
    const std::string dir = std::string(kRoot) + (slash == std::string::npos ? "" : rel.substr(0, slash + 1));
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // put_dir replaces a folder's listing, so the entries served so far are kept here and sent
    // again with the new one. A test that calls panel.put_dir itself bypasses this record.
    auto& entries = dirs_[dir];
    // Only a negative value means the real size; 0 and sizes that contradict the content are
    // passed on as given.
    entries.push_back({name, listed < 0 ? static_cast<long long>(content.size()) : listed, 1700000000, false});
    panel.put_dir(dir, entries);
    panel.put_file(std::string(kRoot) + rel, content);
  }
  // Keeps only the requests that read file contents, in order, and leaves out listings. A whole
  // read appears as "/files?GetFileBody" or "/data?GetFileBody", which tells the two endpoints
  // apart.
  std::vector<std::string> seen_paths() {
    std::vector<std::string> out;
    for (const auto& r : panel.requests()) {
      const std::string action = r.query.find("action=GetFileBody") != std::string::npos ? "GetFileBody" : "";
      if (r.path == "/download" || !action.empty()) out.push_back(r.path + (action.empty() ? "" : "?" + action));
    }
    return out;
  }

  // Set before the other members are built and restored when the fixture goes.
  ScopedEnv cache_{"XDG_CACHE_HOME", (temp() / "cache").string()};
  FakeBtPanel panel;
  FakeAiPlatform fake;
  // Holds on to fake, so it has to be declared after it; members are destroyed in reverse order
  // and the redirect goes first.
  PublicHostsToFake redirect{fake};
  std::map<std::string, std::vector<PanelEntry>> dirs_;
};

// The modification times fall by 100 from row to row and the file in waf/ is the oldest, so a
// newest-first answer keeps the order written here. The folder itself is no entry of the answer,
// but its file is.
TEST_F(BtLogsBridge, ClassifyListsEveryKindWithItsVerdict) {
  panel.put_dir(kRoot, {{"shop.com.log", 5000, 1700000900, false},
                        {"shop.com.error.log", 10, 1700000800, false},
                        {"access.log", 10, 1700000700, false},
                        {"error.log", 10, 1700000600, false},
                        {"tcp-access.log", 10, 1700000500, false},
                        {"nginx_error.log", 10, 1700000400, false},
                        {"btwaf.log", 10, 1700000300, false},
                        {"shop.com_error.log.gz", 10, 1700000200, false},
                        {"shop.com.log.2024-05-01.gz", 10, 1700000100, false},
                        {"shop.com.log_20240501", 10, 1700000000, false},
                        {"shop.com.log.1", 10, 1699999900, false},
                        {"waf", 0, 0, true}});
  // This file is judged by its folder: it comes back as waf, with "waf/" as its relPath.
  panel.put_dir(std::string(kRoot) + "waf/", {{"x.log", 1, 1600000000, false}});
  json files = ok("classify_bt_logs").at("files");
  std::vector<std::string> kinds;
  // A "+" marks the analyzable files, so one comparison covers both kind and verdict for all
  // twelve.
  for (const auto& f : files) kinds.push_back(f.at("kind").get<std::string>() + (f.at("analyzable") ? "+" : ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"site_access+", "site_error", "default+", "system", "panel", "system",
                                             "waf", "site_error", "archive+", "site_access+", "other", "waf"}));
  EXPECT_EQ(files[0].at("relPath"), "");
  EXPECT_EQ(files[11].at("relPath"), "waf/");
  EXPECT_EQ(files[8].at("note"), "2024-05-01 的历史访问记录（拉取时自动解压分析），回看那一天的 AI 爬虫来访");

  // waf/ is still served, but the root no longer lists it, so its file disappears too. An empty
  // list is a valid answer for classifying and an error for explaining.
  panel.put_dir(kRoot, {});
  EXPECT_EQ(ok("classify_bt_logs"), json::parse(R"({"files":[]})"));
  EXPECT_EQ(error("explain_bt_logs_ai"), "还没有日志清单——先点「拉取日志列表」");
}

// The command succeeds whatever the model does: a usable text is stored under the list's
// fingerprint, and anything else is replaced by the summary built from the rules and not stored.
TEST_F(BtLogsBridge, ExplanationCachesAUsefulModelTextAndFallsBackToTheSummary) {
  panel.put_dir(kRoot, {{"shop.com.log", 5000, 1700000900, false}, {"error.log", 10, 1700000600, false}});
  const std::string summary =
      "共 2 个日志文件，其中站点访问日志 1 个：shop.com.log。这类记录每次访问（含 AI 爬虫来访），最适合拉取分析。\n"
      "建议：先拉取最近更新的最大站点日志看整体情况，再逐个补齐其余站点。\n"
      "另有 1 个系统/错误/WAF 类日志，记录报错或防火墙拦截，不适合做访问分析，可以不用管。";

  // No parser key: the summary, nothing stored, no model call.
  json rule = ok("explain_bt_logs_ai");
  EXPECT_EQ(rule.at("source"), "rule");
  EXPECT_EQ(rule.at("text"), summary);
  EXPECT_EQ(rule.at("cached"), false);
  EXPECT_FALSE(rule.contains("provider"));
  EXPECT_TRUE(fake.requests_to(kChat).empty());

  store_parser_key();
  // The first reply is 62 characters long but only 60 after trimming, which is one too few. The
  // other two are a server error and a body that is not JSON.
  const struct {
    ScriptedReply reply;
    const char* source;
  } answers[] = {
      {fake_ai::reply(200, fake_ai::chat_body(" " + std::string(60, 'x') + "\n")), "rule"},  // 60 characters
      {fake_ai::reply(500, fake_ai::error_body("boom")), "rule"},
      {fake_ai::reply(200, "not json"), "rule"},
  };
  for (const auto& a : answers) {
    // One reply is queued per call, so each round sees its own answer.
    fake.enqueue(kChat, a.reply);
    json got = ok("explain_bt_logs_ai");
    EXPECT_EQ(got.at("source"), a.source);
    EXPECT_EQ(got.at("text"), summary);
  }
  // None of the fallbacks may be stored; otherwise a later call would return the summary as a
  // cached explanation and not ask the model.
  EXPECT_EQ(db::get_setting(pool, db::setting_keys::kBtLogsAiExplain), std::nullopt);

  // One character above the limit that the 60 letters missed; the blanks added around it must not
  // survive in the answer.
  const std::string useful = std::string(20, 'a') + std::string(41, 'b');  // 61 characters
  fake.enqueue(kChat, fake_ai::reply(200, fake_ai::chat_body("\n" + useful + "  ")));
  json llm = ok("explain_bt_logs_ai");
  EXPECT_EQ(llm.at("source"), "llm");
  EXPECT_EQ(llm.at("provider"), "deepseek");
  EXPECT_EQ(llm.at("text"), useful);
  EXPECT_EQ(llm.at("cached"), false);
  // The fake still holds the requests of the failed rounds, so the latest one is the one to look
  // at.
  auto seen = fake.requests_to(kChat);
  EXPECT_EQ(seen.back().body_json()["temperature"], 0.4);
  EXPECT_EQ(seen.back().body_json()["max_tokens"], 700);
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer sk-1");
  json stored = json::parse(*db::get_setting(pool, db::setting_keys::kBtLogsAiExplain));
  // "cached" describes a single answer and is added when answering; the stored record holds the
  // text and its fingerprint.
  EXPECT_FALSE(stored.contains("cached"));
  EXPECT_EQ(stored.at("fingerprint"), llm.at("fingerprint"));

  // Counted before the repeated call, so the check after it proves that the cached answer reached
  // no model. An equal generatedAt shows that the stored time is returned and not a new one.
  const size_t calls = fake.requests_to(kChat).size();
  json again = ok("explain_bt_logs_ai");
  EXPECT_EQ(again.at("cached"), true);
  for (const char* key : {"text", "provider", "generatedAt", "fingerprint", "source"}) {
    EXPECT_EQ(again.at(key), llm.at(key)) << key;
  }
  EXPECT_EQ(fake.requests_to(kChat).size(), calls);

  // Refresh asks again; a failing model then keeps the summary and leaves the cache alone.
  fake.enqueue(kChat, fake_ai::reply(500, fake_ai::error_body("boom")));
  // The failed refresh answers with the summary, but the next plain call still finds the earlier
  // text.
  EXPECT_EQ(ok("explain_bt_logs_ai", {{"refresh", true}}).at("source"), "rule");
  EXPECT_EQ(ok("explain_bt_logs_ai").at("cached"), true);
  // Another size is another list.
  panel.put_dir(kRoot, {{"shop.com.log", 5001, 1700000900, false}, {"error.log", 10, 1700000600, false}});
  // The size went from 5000 to 5001, so the fingerprint no longer matches. Had the stored text
  // been used, the source would be "llm"; "rule" shows that the model was asked and failed.
  fake.enqueue(kChat, fake_ai::reply(500, fake_ai::error_body("boom")));
  EXPECT_EQ(ok("explain_bt_logs_ai").at("source"), "rule");
}

// The name is trimmed, its backslash becomes a slash and the leading slash goes, which leaves
// "sub/a.log". The answer returns this cleaned name.
TEST_F(BtLogsBridge, PullCleansTheNameDownloadsImportsAndAnswers) {
  serve("sub/a.log", access_lines());
  json got = ok("pull_bt_log", {{"projectId", "default"}, {"remoteName", " /sub\\a.log "}});
  EXPECT_EQ(got.at("source"), "bt-panel");
  EXPECT_EQ(got.at("remoteName"), "sub/a.log");
  EXPECT_EQ(got.at("parsedLines"), 2);
  EXPECT_EQ(got.at("crawlerHits"), 1);
  EXPECT_TRUE(got.contains("importId"));
  // A download that works is the only read; the whole-read endpoints are not touched.
  EXPECT_EQ(seen_paths(), (std::vector<std::string>{"/download"}));
  const auto downloads = panel.requests();
  // The panel is given the absolute path, with its slashes percent-encoded. The download is the
  // last request of the pull.
  EXPECT_NE(downloads.back().query.find("filename=%2Fwww%2Fwwwlogs%2Fsub%2Fa.log&request_time="), std::string::npos);

  // The private folder: 0700, and no copy stays once a pull has imported it.
  struct stat st {};
  ASSERT_EQ(::stat(pull_root().c_str(), &st), 0);
  // The mask removes the file-type bits and leaves the permissions: the owner alone may enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(pull_root()));
}

// Each pull works in a fresh locked sub-folder that is gone when the pull ends; what a killed pull
// left behind is removed by the next one, while the folder of a pull still running stays.
TEST_F(BtLogsBridge, PulledCopiesDoNotPileUp) {
  serve("a.log", access_lines());
  // Pulling the same file again is not refused or merged: three pulls leave three import rows and
  // no copies.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ok("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}}).at("parsedLines"), 2);
  }
  EXPECT_TRUE(fs::is_empty(pull_root()));
  EXPECT_EQ(db::test::count(pool, "SELECT COUNT(*) FROM traffic_imports"), 3);

  // Both folders look like those of earlier pulls and hold a file; the only difference is the lock
  // taken on the second one below.
  const fs::path left = pull_root() / "pull-leftAB";
  const fs::path running = pull_root() / "pull-busyCD";
  for (const auto& dir : {left, running}) {
    fs::create_directory(dir);
    write_file(dir / "a.log", std::string(1 << 20, 'x'));
  }
  // The lock is taken on the folder itself, so it needs an open descriptor. flock ties it to this
  // one opening, so an attempt through another descriptor conflicts even within the same process.
  const int held = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // This pull does the sweeping: it removes the unlocked folder and leaves the locked one with its
  // file.
  ok("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}});
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running / "a.log"));
  ::close(held);

  // A pull whose import fails leaves nothing either; the folder released meanwhile went as a leftover.
  serve("junk.log", "not an access line\n");
  EXPECT_FALSE(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "junk.log"}}).empty());
  EXPECT_TRUE(fs::is_empty(pull_root()));
}

// The checks run in a fixed order, and the message shows which one stopped the name: path, then
// ".log", then the panel's listing.
TEST_F(BtLogsBridge, NamesAreCheckedInOrder) {
  const struct {
    const char* remote;
    const char* text;
  } cases[] = {
      {"access..log", "无效的日志文件路径"},
      {"../x.log", "无效的日志文件路径"},
      {"x.log/", "无效的日志文件路径"},
      {"  / ", "无效的日志文件路径"},
      {"error.txt", "仅支持拉取访问日志文件（.log / .log.gz 及其切割存档）"},
      {"sub/", "仅支持拉取访问日志文件（.log / .log.gz 及其切割存档）"},
      {"A.LOG", "面板日志目录里没有 A.LOG（刷新日志列表后再试）"},
      {"logs.log.d/readme", "面板日志目录里没有 logs.log.d/readme（刷新日志列表后再试）"},
  };
  // Both folders exist but are empty, so the last two names fail at the lookup and not on an
  // unknown folder.
  panel.put_dir(kRoot, {});
  panel.put_dir(std::string(kRoot) + "logs.log.d/", {});
  for (const auto& c : cases) {
    EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", c.remote}}), c.text) << c.remote;
  }
  EXPECT_NE(error("pull_bt_log", {{"remoteName", "a.log"}}).find("projectId"), std::string::npos);

  // Without a key even a bad name gets the configuration message.
  pool.execute("DELETE FROM app_settings WHERE key = ?", db::setting_keys::kBtPanelKeyEnc);
  EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "../x"}}),
            "面板地址或 API 密钥未配置——先在「信源地图→流量分析」完成对接");
}

// The listing alone settles empty files, files above 2 GiB (2147483648 bytes, still allowed) and
// folders with a log's name.
TEST_F(BtLogsBridge, ListedSizesDecideBeforeAnyRead) {
  panel.put_dir(kRoot, {{"empty.log", 0, 1, false},
                        {"max.log", 2147483648LL, 1, false},
                        {"over.log", 2147483649LL, 1, false},
                        {"folder.log", 0, 0, true}});
  // The fake would answer any download successfully, so a size check that let a file through would
  // show as a success and in seen_paths().
  panel.set_download(PanelFileAnswer{.status = 200, .body = access_lines(), .content_type = "text/plain"});
  EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "empty.log"}}),
            "empty.log 是空文件（0 字节），无可分析内容");
  EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "over.log"}}),
            "over.log 超过 2GB——请先在面板切割后再拉取");
  EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "folder.log"}}),
            "面板日志目录里没有 folder.log（刷新日志列表后再试）");
  EXPECT_TRUE(seen_paths().empty());
  // Exactly 2 GiB passes. The fake sends just two lines for it, so receiving less than the listed
  // size is accepted, unlike receiving more.
  EXPECT_EQ(ok("pull_bt_log", {{"projectId", "default"}, {"remoteName", "max.log"}}).at("parsedLines"), 2);

  // Refused download above 200 MiB: no whole read.
  panel.put_dir(kRoot, {{"big.log", 209715201LL, 1, false}, {"fits.log", 209715200LL, 1, false}});
  panel.set_download(PanelFileAnswer{.status = 404, .body = "no", .content_type = "text/plain"});
  EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "big.log"}}),
            "big.log 超过 200MB，且该面板不支持 /download 下载通道（整读接口上限 200MB）——请在面板切割日志后重试");
  // The download still answers 404, so this content can only arrive through the whole read.
  panel.put_file(std::string(kRoot) + "fits.log", access_lines());
  EXPECT_EQ(ok("pull_bt_log", {{"projectId", "default"}, {"remoteName", "fits.log"}}).at("parsedLines"), 2);
}

// A file is tried by /download, then GetFileBody on files, then on data. The next step follows
// only if the previous one is unsupported or its answer unusable; a Fatal answer or too much data
// ends the pull.
TEST_F(BtLogsBridge, RefusedDownloadsFallBackToTheWholeRead) {
  serve("a.log", access_lines());
  const std::string lines_b64 = b64(access_lines());
  // Where a whole-read answer is empty, the fake serves the file stored by serve(). A download
  // with status 200 but a JSON refusal as its body counts as refused and leads on to the whole
  // read.
  const struct {
    const char* name;
    std::optional<PanelFileAnswer> download;
    // "DATA" takes precedence over "data". In one row "data" holds "!!!!", which would not decode,
    // and the pull works through "DATA". In another "DATA" is a number, and the good "data" beside
    // it is not used: the pull moves on to the second endpoint.
    std::optional<PanelFileAnswer> files;
    std::optional<PanelFileAnswer> data;
    // When both endpoints fail, the text joins both reasons in the order tried. In "plain log
    // text" the offending byte 32 at offset 5 is the space after "plain".
    std::string outcome;  // "ok" or the error text
    // The short lists matter as much as the long ones: 2 MiB of data for a file of two lines, or a
    // refused IP, must not lead to a request to /data.
    std::vector<std::string> calls;
  } cases[] = {
      {"404 download, files answers", PanelFileAnswer{.status = 404, .body = "x"}, std::nullopt, std::nullopt, "ok",
       {"/download", "/files?GetFileBody"}},
      {"JSON-bodied 200", PanelFileAnswer{.status = 200, .body = R"({"status":false,"msg":"no"})"}, std::nullopt,
       std::nullopt, "ok", {"/download", "/files?GetFileBody"}},
      {"DATA beside data", PanelFileAnswer{.status = 404},
       PanelFileAnswer{.body = R"({"status":true,"data":"!!!!","DATA":")" + lines_b64 + "\"}"}, std::nullopt, "ok",
       {"/download", "/files?GetFileBody"}},
      {"escaped slashes", PanelFileAnswer{.status = 404},
       PanelFileAnswer{.body = R"({"status":true,"data":")" + slashes_escaped(b64(access_lines() + "/?\x3f>>")) + "\"}"},
       std::nullopt, "ok", {"/download", "/files?GetFileBody"}},
      {"a number in DATA", PanelFileAnswer{.status = 404},
       PanelFileAnswer{.body = R"({"DATA":5,"data":")" + lines_b64 + "\"}"},
       PanelFileAnswer{.body = R"({"data":")" + lines_b64 + "\"}"}, "ok",
       {"/download", "/files?GetFileBody", "/data?GetFileBody"}},
      {"not Base64, data missing", PanelFileAnswer{.status = 404},
       PanelFileAnswer{.body = R"({"status":true,"data":"plain log text"})"},
       PanelFileAnswer{.status = 404, .body = "not found", .content_type = "text/plain"},
       "两种整读接口（GetFileBody@files / GetFileBody@data）面板均不接受：GetFileBody@files：base64 解码失败：Invalid "
       "byte 32, offset 5.；GetFileBody@data：HTTP 404：data 不存在——面板版本差异，请反馈给客服",
       {"/download", "/files?GetFileBody", "/data?GetFileBody"}},
      {"no data member twice", PanelFileAnswer{.status = 404}, PanelFileAnswer{.body = R"([1,2])"},
       PanelFileAnswer{.body = R"({"status":true})"},
       "两种整读接口（GetFileBody@files / GetFileBody@data）面板均不接受：GetFileBody@files：响应缺少 data 字段；"
       "GetFileBody@data：响应缺少 data 字段——面板版本差异，请反馈给客服",
       {"/download", "/files?GetFileBody", "/data?GetFileBody"}},
      {"an answer far beyond the listed size", PanelFileAnswer{.status = 404},
       PanelFileAnswer{.body = "{\"data\":\"" + std::string(size_t{2} << 20, 'A') + "\"}"}, std::nullopt,
       "GetFileBody@files：面板返回的内容远大于列出的文件大小，已停止读取", {"/download", "/files?GetFileBody"}},
      {"a refusal ends it", PanelFileAnswer{.status = 404},
       PanelFileAnswer{.body = R"({"status":false,"msg":"IP校验失败"})"}, std::nullopt,
       "面板返回错误：IP校验失败；解决：面板「设置→API接口」把你的公网 IP 加入白名单", {"/download", "/files?GetFileBody"}},
  };
  for (const auto& c : cases) {
    // Without this the calls of earlier rows would be counted into this one.
    panel.clear_requests();
    // Each row sets all three answers, so one left empty also clears what the row before had
    // scripted.
    panel.set_download(c.download);
    panel.set_file_body("files", c.files);
    panel.set_file_body("data", c.data);
    // call() returns the status and body of successes and failures alike, as the table mixes both.
    // An error's body is the message itself.
    auto answer = call("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}});
    if (c.outcome == "ok") {
      EXPECT_EQ(answer.status, 200) << c.name << ": " << answer.body.dump();
    } else {
      EXPECT_EQ(answer.body, c.outcome) << c.name;
    }
    EXPECT_EQ(seen_paths(), c.calls) << c.name;
  }
}

// The file holds four lines but is listed with the size of two, so the stream outgrows its limit
// halfway.
TEST_F(BtLogsBridge, StreamsLongerThanListedAndDeadDownloadsStop) {
  serve("a.log", access_lines() + access_lines(), static_cast<long long>(access_lines().size()));
  EXPECT_EQ(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}}),
            "下载中断：收到的数据超过面板列出的大小（" + std::to_string(access_lines().size()) + " 字节）");
  // Checks that the partly written file was removed; the loop tolerates folders and rejects
  // regular files.
  for (const auto& e : fs::recursive_directory_iterator(pull_root())) EXPECT_FALSE(e.is_regular_file()) << e.path();

  // A download that gets no answer in time ends the pull without a whole read.
  http::test_hooks::set_timeout_cap(std::chrono::milliseconds(500));
  panel.clear_requests();
  panel.set_download(PanelFileAnswer{.hang = true});
  const std::string text = error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}});
  // Put back before the checks, so that the short limit does not stay in force for later requests.
  http::test_hooks::set_timeout_cap(std::chrono::milliseconds(0));
  EXPECT_NE(text.find("超时"), std::string::npos) << text;
  // A timeout is not a refusal: unlike the 404 in the fallback test, it must not start a whole
  // read on a panel that does not respond.
  EXPECT_EQ(seen_paths(), (std::vector<std::string>{"/download"}));
}

// Each refusal below changes one property of the folder and restores it before the next, so every
// error has a single cause.
TEST_F(BtLogsBridge, TheFolderMustBeThisUsersOwnAndLinksAreNeverFollowed) {
  serve("a.log", access_lines());
  // A link planted where the pulled file would go in the base folder is never written through.
  fs::create_directories(pull_root());
  const fs::path victim = temp() / "victim.txt";
  write_file(victim, "keep");
  fs::create_symlink(victim, pull_root() / "a.log");
  // The pull still succeeds, because it works in its own sub-folder and does not need the name
  // taken by the link.
  ok("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}});
  EXPECT_EQ(read_file(victim), "keep");

  // A base folder that is a link, writable by others, or someone else's is refused.
  fs::permissions(pull_root(), fs::perms::all);
  EXPECT_NE(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}}).find("不安全"), std::string::npos);
  // Back to owner-only rights, so the next refusal cannot come from the mode.
  fs::permissions(pull_root(), fs::perms::owner_all);
  // Giving a folder to another user needs root, so this part is skipped for ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(pull_root().c_str(), 65534, 65534), 0);
    EXPECT_NE(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}}).find("不安全"), std::string::npos);
    // Returned to root, the current user here, so that ownership plays no part in the link check.
    ASSERT_EQ(::chown(pull_root().c_str(), 0, 0), 0);
  }
  fs::rename(pull_root(), temp() / "elsewhere");
  // The target is the same folder that was accepted before, with the right owner and mode, so the
  // link alone is the reason for the refusal.
  fs::create_directory_symlink(temp() / "elsewhere", pull_root());
  EXPECT_NE(error("pull_bt_log", {{"projectId", "default"}, {"remoteName", "a.log"}}).find("不安全"), std::string::npos);
}

}  // namespace
}  // namespace veltora::testing
