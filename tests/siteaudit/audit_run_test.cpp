// The site audit run: scope reading and the competitor rule as tables, then whole runs through
// the bridge against fake sites and the fake AI platform.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "siteaudit/audit_fixture.h"
#include "siteaudit/audit_run.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using veltora::siteaudit::test::AuditBridge;
using veltora::siteaudit::test::kStages;
namespace fake_ai = veltora::testing::fake_ai;
namespace reply = veltora::testing::site_reply;

TEST(AuditScope, StoredScopeAsTheAuditReadsIt) {
  struct Case {
    const char* stored;
    std::vector<std::string> allow, deny;
    std::optional<uint32_t> max;
  };
  // In the first list "blog/" becomes "/blog", " /a/b/ " becomes "/a/b" and "x//" becomes "/x";
  // the number and the entries with nothing left after trimming ("/", "", "//") are dropped.
  // Duplicates stay. maxPages is clamped to 1..30, so 0 gives 1 and 31 gives 30, while a fraction,
  // a negative number or a string counts as not set.
  const Case cases[] = {
      {R"({"allowPaths":["blog/",7,"/"," /a/b/ ","","//","x//"],"denyPaths":["/admin/"],"maxPages":12})",
       {"/blog", "/a/b", "/x"},
       {"/admin"},
       12},
      {R"({"allowPaths":["/a","/a"],"maxPages":0})", {"/a", "/a"}, {}, 1},
      {R"({"maxPages":31})", {}, {}, 30},
      {R"({"maxPages":2.5,"denyPaths":"/x"})", {}, {}, std::nullopt},
      {R"({"maxPages":-1})", {}, {}, std::nullopt},
      {R"({"maxPages":"12"})", {}, {}, std::nullopt},
      {R"(["not an object"])", {}, {}, std::nullopt},
      {"null", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto scope = veltora::siteaudit::parse_site_scope(json::parse(c.stored));
    EXPECT_EQ(scope.allow_paths, c.allow) << c.stored;
    EXPECT_EQ(scope.deny_paths, c.deny) << c.stored;
    EXPECT_EQ(scope.max_pages, c.max) << c.stored;
  }
}

TEST(AuditScope, CompetitorDecision) {
  using veltora::siteaudit::decide_is_competitor;
  struct Case {
    std::optional<bool> given;
    std::optional<std::string> website;
    bool competitor;
  };
  // A given flag wins over the comparison. Without one, the audited domain is the project's own
  // when it equals the project's host, and a project without a host makes it a competitor. The
  // second value is a bare host here; CompetitorAndOwnSite covers the web site as the project
  // stores it.
  const Case cases[] = {
      {true, "site.test", true},     {false, "other.test", false}, {std::nullopt, std::nullopt, true},
      {std::nullopt, "other.test", true}, {std::nullopt, "site.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_is_competitor(c.given, c.website, "site.test"), c.competitor);
}

class AuditRun : public AuditBridge {};

TEST_F(AuditRun, VerifyScopeAndAuditEndToEnd) {
  // The XDG file names the user's download folder; with HOME and XDG_CONFIG_HOME moved, that
  // folder lies under the temporary directory and not in the real home.
  veltora::testing::ScopedEnv home("HOME", (temp() / "home").string());
  veltora::testing::ScopedEnv config("XDG_CONFIG_HOME", (temp() / "config").string());
  std::filesystem::create_directories(temp() / "config");
  veltora::testing::write_file(temp() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  add_project("p1", "https://www.site.test");

  const json made = ok("create_site_verification", {{"url", "https://site.test"}});
  const std::string file = made["filePath"];
  // The site must serve the file before the check asks for it, and the audit further down needs
  // the domain verified.
  tls.put("/" + made["fileName"].get<std::string>(), reply::text(veltora::testing::read_file(file)));
  ok("check_site_verification", {{"url", "https://site.test"}});
  // "about/" is read as "/about", so the linked /products is not fetched. Home plus /about make 2
  // pages, below the limit of 3.
  ok("set_site_scope", {{"url", "https://site.test"}, {"allowPaths", {"about/"}}, {"denyPaths", json::array()},
                        {"maxPages", 3}});
  add_parser_key();
  // The model's reply has words before the JSON object; the review in the answer is the object
  // alone.
  ai.enqueue("/ai/chat/completions",
             fake_ai::reply(200, fake_ai::chat_body(R"(结果：{"score": 72, "strengths": ["有公司介绍"], "fixes": ["补 FAQ"]})")));
  // The expectations on requests and stages must see the audit alone, so what the setup left is
  // thrown away; calling stages() drains the event queue.
  tls.clear_requests();
  stages();

  const json answer = ok("run_site_audit", {{"projectId", "p1"}, {"url", "https://site.test"}, {"isCompetitor", nullptr}});
  EXPECT_EQ(stages(), kStages);
  EXPECT_EQ(answer["url"], "https://site.test");
  EXPECT_EQ(answer["isCompetitor"], false);
  EXPECT_EQ(answer["pages"], 2);  // the scope keeps /about only
  EXPECT_EQ(answer["checks"].size(), 23u);
  EXPECT_EQ(answer["groups"].size(), 5u);
  EXPECT_TRUE(answer["score"].is_number_float());
  EXPECT_EQ(answer["ai"], json::parse(R"({"score": 72, "strengths": ["有公司介绍"], "fixes": ["补 FAQ"]})"));
  EXPECT_EQ(answer["policy"]["engine"], "rules-v1");
  EXPECT_TRUE(answer["createdAt"].is_number_integer());
  auto keys = std::vector<std::string>{};
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ai", "checks", "createdAt", "groups", "id", "isCompetitor", "pages",
                                            "policy", "score", "url"}));

  const auto prompt = ai.requests_to("/ai/chat/completions");
  ASSERT_EQ(prompt.size(), 1u);
  // The fixture stores the key as " sk-1 " and the brand as " Acme "; both reach the platform
  // trimmed.
  EXPECT_EQ(prompt[0].header("Authorization"), "Bearer sk-1");
  const std::string content = prompt[0].body_json()["messages"][0]["content"];
  EXPECT_TRUE(content.find("以下是「Acme」官网") != std::string::npos) << content;
  // The excerpt is the home page's text with the tags removed and no separator in their place;
  // /about adds nothing to it.
  EXPECT_TRUE(content.ends_with("正文摘录：\nAcme 官网 - 工业传感器AcmeAcme 成立于 2010 年，专注工业传感器。关于产品")) << content;

  // The stored row, read with the sqlite3 program the user would use.
  const std::string db = (data_dir() / "corvane.db").string();
  const std::string out = (temp() / "row.txt").string();
  const std::string command = "sqlite3 -separator '|' '" + db +
                              "' \"SELECT project_id, url, is_competitor, ai_json IS NOT NULL, "
                              "json_extract(policy_json, '$.engine'), json_array_length(checks_json), id "
                              "FROM site_audits\" > '" + out + "'";
  // A second process opens the database, so this also proves that the row was committed to the
  // file. The sqlite3 program must be on the PATH.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(veltora::testing::read_file(out),
            "p1|https://site.test|0|1|rules-v1|23|" + answer["id"].get<std::string>() + "\n");
  // The order is part of the expectation: robots.txt first, the home page before the other root
  // files, linked pages last.
  EXPECT_EQ(tls.targets(), (std::vector<std::string>{"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/about"}));
}

TEST_F(AuditRun, CompetitorAndOwnSite) {
  struct Case {
    std::string name, website, url;
    json is_competitor;
    bool competitor;
  };
  // In the first two cases the given flag beats what the domains say. A web site stored without a
  // scheme yields no host, so the project counts as having none. In the last case capitals, path,
  // query and the www prefix make no difference.
  const std::vector<Case> cases = {
      {"own domain called a competitor", "https://site.test", "https://site.test", true, true},
      {"another domain called own", "https://site.test", "https://other.test", false, false},
      {"no web site", "", "https://site.test", nullptr, true},
      {"web site without a scheme", "site.test", "https://site.test", nullptr, true},
      {"www, capitals and a path", "https://www.site.test", "HTTPS://SITE.TEST/about?x=1", nullptr, false},
  };
  // Competitor or not, the audited domain has to be verified, so both get a row.
  verify("site.test");
  verify("other.test");
  tls.put("other.test/", reply::page(veltora::siteaudit::test::kHome));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = "p" + std::to_string(++n);
    add_project(project, c.website);
    json args = {{"projectId", project}, {"url", c.url}};
    // Here null means that the key is left out; the end-to-end test sends an explicit null.
    if (!c.is_competitor.is_null()) args["isCompetitor"] = c.is_competitor;
    const json answer = ok("run_site_audit", args);
    EXPECT_EQ(answer["isCompetitor"], c.competitor);
    EXPECT_EQ(answer["policy"].is_null(), c.competitor);
    EXPECT_EQ(answer["ai"], nullptr);  // no parser platform
    EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits WHERE project_id = '" + project + "' AND is_competitor = " +
                    (c.competitor ? "1" : "0") + " AND (policy_json IS NULL) = " + (c.competitor ? "1" : "0") +
                    " AND ai_json IS NULL AND url = '" + answer["url"].get<std::string>() + "'"),
              1);
  }
  // The count covers the cases other than other.test: the address with capitals and a path is
  // stored as its lower-case origin, like the rest.
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits WHERE url = 'https://site.test'"), 4);
}

TEST_F(AuditRun, InputsTheGateAndTheFetchReadDifferently) {
  verify("site.test");
  add_project("p1", "https://site.test");
  struct Case {
    std::string url, error;
  };
  // The bare name has no scheme and the third address has a tab inside it, so no domain can be
  // read from either. The ftp address names a verified domain and is still refused for its scheme.
  const std::vector<Case> refused = {
      {"site.test", "无法从输入中解析域名"},
      {"ftp://site.test/", "URL 无效：仅支持 http:// 或 https:// 地址"},
      {"ht\ttps://site.test/", "无法从输入中解析域名"},
      {"https://unverified.test", "站点 unverified.test 未通过所有权验证——请先在「官网体检」页完成文件验证（下载验证文件 → 上传到站点根目录 → 在线验证）"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error("run_site_audit", {{"projectId", "p1"}, {"url", c.url}}), c.error) << c.url;
  }
  EXPECT_TRUE(tls.targets().empty());
  EXPECT_TRUE(plain.targets().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits"), 0);

  // A verification belongs to the domain, not to the scheme: the row made above also lets the
  // plain HTTP site through. The scheme comes back in lower case.
  const json answer = ok("run_site_audit", {{"projectId", "p1"}, {"url", "HTTP://site.test"}});
  EXPECT_EQ(answer["url"], "http://site.test");
  EXPECT_EQ(plain.targets().front(), "/robots.txt");
}

// An address the fetch would never reach is refused before the ownership gate, so the page does not
// ask for a verification that could not help, even where a verified row exists from earlier.
TEST_F(AuditRun, IntranetAddressesAreRefusedBeforeTheOwnershipGate) {
  add_project("p1", "https://site.test");
  // This row would satisfy the gate, so a refusal for the same host proves that the address is
  // judged first.
  verify("192.168.1.20");
  const std::string refused(veltora::http::kAddressRefused);
  for (const char* url : {"http://127.0.0.1", "https://localhost:8443/", "http://10.0.0.5/admin",
                                "http://[::1]:8080/", "http://169.254.169.254/latest", "http://192.168.1.20",
                                "http://0.0.0.0/"}) {
    EXPECT_EQ(error("run_site_audit", {{"projectId", "p1"}, {"url", url}}), refused) << url;
    for (const char* command : {"get_site_verification", "get_site_scope", "create_site_verification"}) {
      EXPECT_EQ(error(command, {{"url", url}}), refused) << command << " " << url;
    }
  }
  EXPECT_TRUE(stages().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits"), 0);
  // The one row is the test's own: create_site_verification added none for the refused addresses.
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_verifications"), 1);
  // Names are judged when connected; an unverified public name still meets the gate.
  EXPECT_EQ(error("run_site_audit", {{"projectId", "p1"}, {"url", "https://unverified.test"}}),
            "站点 unverified.test 未通过所有权验证——请先在「官网体检」页完成文件验证（下载验证文件 → 上传到站点根目录 → "
            "在线验证）");
}

TEST_F(AuditRun, FailuresStoreNothing) {
  verify("site.test");
  add_project("p1", "https://site.test");
  add_parser_key();
  // A review that fails (HTTP 500 on the model) is no failure of the audit.
  ai.enqueue("/ai/chat/completions", fake_ai::reply(500, fake_ai::error_body("boom")));
  EXPECT_EQ(ok("run_site_audit", {{"projectId", "p1"}, {"url", "https://site.test"}})["ai"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits WHERE ai_json IS NULL"), 1);

  // Drops the stages of the run above, which would otherwise be read together with the next ones.
  stages();
  // An unknown project does not stop the run early: the stages are announced through to the saving
  // one, where the database refuses the row.
  EXPECT_EQ(error("run_site_audit", {{"projectId", "nobody"}, {"url", "https://site.test"}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(stages(), kStages);
  // Without a home page there is nothing to check, so the run ends in the fetching stage.
  tls.put("/", reply::status(404));
  EXPECT_EQ(error("run_site_audit", {{"projectId", "p1"}, {"url", "https://site.test"}}),
            "首页响应异常（HTTP 404），无法进行内容检查");
  EXPECT_EQ(stages(), std::vector<std::string>{kStages[0]});
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_audits"), 1);
}

}  // namespace
