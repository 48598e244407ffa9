// Ownership proof and crawl scope through the bridge: the token file in a temporary Downloads
// folder, the check against fake sites (host names mapped to 127.0.0.1, TLS from the test CA), and
// the scope commands over a database made by the program's start-up.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/groups.h"
#include "core/http_client.h"
#include "fakes/fake_web_site.h"
#include "projects/project_bridge.h"
#include "siteaudit/fetcher.h"
#include "siteaudit/verification.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veltora::testing::FakeWebSite;
using veltora::testing::ScopedEnv;
using veltora::testing::SiteHostsToFake;
using veltora::testing::SiteReply;
namespace reply = veltora::testing::site_reply;

const std::string kMismatch =
    "验证文件内容不匹配——请确认上传的是软件生成的原始文件（内容应只有一行 token），未被服务器改写";

std::string not_read(const std::string& reason) {
  return "未能读取到验证文件（" + reason +
         "）——请确认文件已上传到站点根目录且可公开访问；若官网会跳转到 www 等其他域名，请改用跳转后的域名验证";
}

class SiteVerify : public veltora::testing::ProjectBridgeTest {
 protected:
  SiteVerify() : ProjectBridgeTest({veltora::site_verify_commands()}) {
    fs::create_directories(temp() / "config");
    veltora::testing::write_file(temp() / "config" / "user-dirs.dirs",
                                 "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  }

  fs::path downloads() const { return temp() / "home" / "下载"; }

  // Creates the token file and returns (file name, token).
  std::pair<std::string, std::string> create(const std::string& url) {
    json made = ok("create_site_verification", {{"url", url}});
    const std::string name = made["fileName"];
    return {name, veltora::testing::read_file(downloads() / name)};
  }

  std::string stored(const std::string& sql) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.text(0) : "";
  }

  ScopedEnv home_{"HOME", (temp() / "home").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (temp() / "config").string()};
  FakeWebSite tls_{FakeWebSite::Options{.tls = true}};
  FakeWebSite plain_;
};

TEST_F(SiteVerify, CreateWritesTheFileAndTheCheckVerifies) {
  SiteHostsToFake hosts({&tls_, &plain_}, {"site.test", "www.site.test"});
  json made = ok("create_site_verification", {{"url", " https://WWW.Site.test/shop?x=1 "}});
  EXPECT_EQ(made["domain"], "site.test");
  EXPECT_EQ(made["verified"], false);
  EXPECT_FALSE(made.contains("verifiedAt"));
  const std::string name = made["fileName"];
  ASSERT_EQ(name.size(), std::string("veltora-verification-.txt").size() + 32);
  const std::string token = name.substr(21, 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(made["filePath"], (downloads() / name).string());
  EXPECT_EQ(veltora::testing::read_file(downloads() / name), token);
  EXPECT_EQ(ok("get_site_verification", {{"url", "https://site.test"}}),
            json({{"domain", "site.test"}, {"verified", false}, {"verifiedAt", nullptr}, {"fileName", name}}));

  tls_.put("/" + name, reply::text(token));
  EXPECT_EQ(ok("check_site_verification", {{"url", "http://www.site.test/"}}),
            json({{"verified", true}, {"domain", "site.test"}}));
  EXPECT_EQ(tls_.targets(), std::vector<std::string>{"/" + name});
  EXPECT_EQ(tls_.requests()[0].header("User-Agent"), veltora::siteaudit::kAuditUserAgent);
  EXPECT_TRUE(plain_.targets().empty());

  json state = ok("get_site_verification", {{"url", "https://site.test"}});
  EXPECT_EQ(state["verified"], true);
  EXPECT_TRUE(state["verifiedAt"].is_number_integer());

  // Create on a verified domain writes nothing and keeps the token.
  fs::remove(downloads() / name);
  made = ok("create_site_verification", {{"url", "https://site.test"}});
  EXPECT_EQ(made, json({{"domain", "site.test"},
                        {"verified", true},
                        {"verifiedAt", state["verifiedAt"]},
                        {"fileName", name},
                        {"filePath", nullptr}}));
  EXPECT_TRUE(fs::is_empty(downloads()));
  EXPECT_EQ(stored("SELECT token FROM site_verifications"), token);
}

TEST_F(SiteVerify, CheckTable) {
  SiteHostsToFake hosts({&tls_, &plain_}, {"site.test"});
  const auto [name, token] = create("https://site.test");
  const std::string path = "/" + name;
  auto upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SiteReply chunked_big = reply::text(std::string(8193, 'a'));
  chunked_big.chunked = true;
  SiteReply declared_big = reply::text(token + std::string(8161, ' '));
  struct Case {
    std::string name;
    SiteReply https, http;
    std::string error;  // empty: verifies
    std::vector<std::string> http_targets;
  };
  const std::vector<Case> cases = {
      {"token with a line feed", reply::text(token + "\n"), reply::status(404), "", {}},
      {"token between blanks", reply::text(" \t" + token + " \r\n"), reply::status(404), "", {}},
      {"8192 bytes are read", reply::text(token + std::string(8160, ' ')), reply::status(404), "", {}},
      {"upper case", reply::text(upper), reply::text(token), kMismatch, {}},
      {"wrong file on https fails at once", reply::text("other"), reply::text(token), kMismatch, {}},
      {"declared 8193 on both", declared_big, declared_big, not_read("验证文件响应异常（超过大小上限）"), {path}},
      {"8193 bytes without a declared length", reply::status(404), chunked_big,
       not_read("验证文件响应异常（超过大小上限）"), {path}},
      {"redirects are not followed", reply::redirect(301, "https://site.test/elsewhere"),
       reply::redirect(301, "https://www.site.test" + path), not_read("HTTP 301 Moved Permanently"), {path}},
      {"the reason is the http attempt's", reply::status(404), reply::status(503),
       not_read("HTTP 503 Service Unavailable"), {path}},
      {"a code without a phrase", reply::status(404), reply::status(599), not_read("HTTP 599"), {path}},
      {"http serves it", reply::status(404), reply::text(token), "", {path}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls_.put(path, c.https);
    plain_.put(path, c.http);
    plain_.clear_requests();
    if (c.error.empty()) {
      EXPECT_EQ(ok("check_site_verification", {{"url", "https://site.test"}})["verified"], true);
    } else {
      EXPECT_EQ(error("check_site_verification", {{"url", "https://site.test"}}), c.error);
    }
    EXPECT_EQ(plain_.targets(), c.http_targets);
  }
}

TEST_F(SiteVerify, TlsFailureThenHttpVerifies) {
  FakeWebSite wrong_name{FakeWebSite::Options{.tls = true, .names = {"nothing.test"}}};
  SiteHostsToFake hosts({&wrong_name, &plain_}, {"site.test"});
  const auto [name, token] = create("https://site.test");
  wrong_name.put("/" + name, reply::text(token));
  plain_.put("/" + name, reply::text(token));
  EXPECT_EQ(ok("check_site_verification", {{"url", "https://site.test"}})["verified"], true);
  EXPECT_EQ(plain_.targets(), std::vector<std::string>{"/" + name});
}

TEST_F(SiteVerify, OnlyTheLatestFileVerifies) {
  SiteHostsToFake hosts({&tls_, &plain_}, {"site.test"});
  const auto [first_name, first_token] = create("https://site.test");
  const auto [second_name, second_token] = create("https://site.test");
  EXPECT_NE(first_token, second_token);
  EXPECT_EQ(stored("SELECT token FROM site_verifications WHERE domain = 'site.test'"), second_token);
  // The user uploaded the first file under the name the check asks for now.
  tls_.put("/" + second_name, reply::text(first_token));
  EXPECT_EQ(error("check_site_verification", {{"url", "https://site.test"}}), kMismatch);
  EXPECT_EQ(ok("get_site_verification", {{"url", "https://site.test"}})["verified"], false);
  tls_.put("/" + second_name, reply::text(second_token));
  EXPECT_EQ(ok("check_site_verification", {{"url", "https://site.test"}})["verified"], true);
}

TEST_F(SiteVerify, AddressesThatMustNotBeReachedAreRefused) {
  // No host mapping here: the guard refuses loopback like any private address, and the verification
  // says so before a file is made, with the audit's text.
  for (const char* url : {"https://0x7f.1/", "https://10.1.2.3", "http://192.168.0.1:8080/x", "https://169.254.169.254",
                          "https://localhost/", "https://shop.localhost"}) {
    EXPECT_EQ(error("create_site_verification", {{"url", url}}), std::string(veltora::http::kAddressRefused)) << url;
  }
  EXPECT_EQ(stored("SELECT COUNT(*) FROM site_verifications"), "0");
  EXPECT_TRUE(!fs::exists(downloads()) || fs::is_empty(downloads()));

  // A row made before that rule: the check refuses the address at once, as the audit does.
  pool.execute("INSERT INTO site_verifications (id, domain, token, created_at) VALUES ('v', '127.0.0.1', 'abc', 1)");
  EXPECT_EQ(error("check_site_verification", {{"url", "https://0x7f.1/"}}), std::string(veltora::http::kAddressRefused));
  EXPECT_EQ(stored("SELECT verified_at IS NULL FROM site_verifications"), "1");
}

TEST_F(SiteVerify, InputAndStateTexts) {
  for (const char* command : {"create_site_verification", "check_site_verification", "get_site_verification",
                              "get_site_scope"}) {
    EXPECT_EQ(error(command, {{"url", "site.test"}}), "无法从输入中解析域名") << command;
  }
  const json scope_args = {{"url", "site.test"}, {"allowPaths", json::array()}, {"denyPaths", json::array()},
                           {"maxPages", 5}};
  EXPECT_EQ(error("set_site_scope", scope_args), "无法从输入中解析域名");
  EXPECT_EQ(error("check_site_verification", {{"url", "https://site.test"}}), "请先生成验证文件");
  EXPECT_EQ(ok("get_site_verification", {{"url", "https://www.site.test"}}),
            json({{"domain", "site.test"}, {"verified", false}}));
  EXPECT_EQ(ok("get_site_scope", {{"url", "https://site.test"}}), json({{"domain", "site.test"}, {"verified", false}}));
}

TEST_F(SiteVerify, Scope) {
  auto set = [&](const std::string& url, json allow, int64_t max) {
    return call("set_site_scope", {{"url", url}, {"allowPaths", allow}, {"denyPaths", {"/admin"}}, {"maxPages", max}});
  };
  create("https://site.test");
  // Unverified: the ownership text comes first, whatever maxPages holds.
  for (int64_t max : {0, 5}) {
    EXPECT_EQ(set("https://site.test", json::array(), max).body, "站点未通过所有权验证，无法设置抓取范围");
  }
  EXPECT_EQ(ok("get_site_scope", {{"url", "https://site.test"}}),
            json({{"domain", "site.test"},
                  {"verified", false},
                  {"allowPaths", json::array()},
                  {"denyPaths", json::array()},
                  {"maxPages", 6},
                  {"maxPagesCap", 30}}));
  pool.execute("UPDATE site_verifications SET verified_at = 5");
  for (int64_t max : {0, -1, 31}) {
    EXPECT_EQ(set("https://site.test", json::array(), max).body, "页数需在 1-30 之间") << max;
  }
  auto fractional = call("set_site_scope", {{"url", "https://site.test"},
                                            {"allowPaths", json::array()},
                                            {"denyPaths", json::array()},
                                            {"maxPages", 2.5}});
  EXPECT_NE(fractional.status, 200);
  EXPECT_TRUE(fractional.body.get<std::string>().starts_with("invalid args `maxPages` for command `set_site_scope`"))
      << fractional.body;
  EXPECT_EQ(set("https://www.site.test/x", {"blog/", " "}, 30).body, nullptr);
  EXPECT_EQ(stored("SELECT scope_json FROM site_verifications"),
            R"({"allowPaths":["blog/"," "],"denyPaths":["/admin"],"maxPages":30})");
  EXPECT_EQ(ok("get_site_scope", {{"url", "https://site.test"}}),
            json({{"domain", "site.test"},
                  {"verified", true},
                  {"allowPaths", {"blog/", " "}},
                  {"denyPaths", {"/admin"}},
                  {"maxPages", 30},
                  {"maxPagesCap", 30}}));
  struct Stored {
    const char* scope_json;
    json allow;
    json max;
  };
  const Stored rows[] = {
      {"{}", json::array(), 6},
      {R"({"maxPages":50,"allowPaths":["/a",7]})", json::array(), 50},
      {R"({"maxPages":-1,"allowPaths":"/a"})", json::array(), 6},
      {"not json", json::array(), 6},
  };
  for (const auto& row : rows) {
    pool.execute("UPDATE site_verifications SET scope_json = ?", std::string(row.scope_json));
    json got = ok("get_site_scope", {{"url", "https://site.test"}});
    EXPECT_EQ(got["allowPaths"], row.allow) << row.scope_json;
    EXPECT_EQ(got["maxPages"], row.max) << row.scope_json;
  }
}

TEST(DownloadsFolder, UserDirsThenHome) {
  veltora::testing::TempDir dir;
  ScopedEnv home("HOME", (dir.path() / "h").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "c").string());
  using veltora::siteaudit::downloads_folder;
  EXPECT_EQ(*downloads_folder(), dir.path() / "h" / "Downloads");
  EXPECT_TRUE(fs::is_directory(dir.path() / "h" / "Downloads"));
  fs::create_directories(dir.path() / "c");
  veltora::testing::write_file(dir.path() / "c" / "user-dirs.dirs",
                               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"" + (dir.path() / "abs").string() + "\"\n");
  EXPECT_EQ(*downloads_folder(), dir.path() / "abs");
  veltora::testing::write_file(dir.path() / "c" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
  EXPECT_EQ(*downloads_folder(), dir.path() / "h" / "dl");
  EXPECT_TRUE(fs::is_directory(dir.path() / "h" / "dl"));
}

}  // namespace
