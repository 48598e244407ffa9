// The source map and the competitor sites through the bridge, on tiny databases built here, with
// the fake AI platform as the parser model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fakes/fake_ai_platform.h"
#include "sources/source_map.h"
#include "sources/sources_bridge.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using veltora::sources::testing::Answer;
using veltora::sources::testing::SourcesBridgeTest;
namespace fake_ai = veltora::testing::fake_ai;

// Checks what get_source_map reports about the sites that answers cite, and how a project's
// competitor sites are saved and read back. Tests write rows straight into the database with
// project() and run(), then ask through the bridge, so the rows must come before the command.
// Answers with an analysis row feed the totals, groups and rankings, while the weekly trend also
// takes answers without one. Classes that the model gives to unknown hosts are kept in
// app_settings under `dclass:` keys, which is how one request for the document changes the next.
constexpr int64_t kSundayLate = 1704670200;   // 2024-01-07 23:30 UTC
// Forty minutes after kSundayLate, but across the UTC week boundary. In Shanghai time both moments
// fall on Monday the 8th and in New York time both fall on Sunday the 7th, so weeks taken from
// local time would merge the two.
constexpr int64_t kMondayEarly = 1704672600;  // 2024-01-08 00:10 UTC

// A JSON list of `n` copies of `url`.
std::string cited(const std::vector<std::pair<std::string, int>>& urls) {
  json list = json::array();
  for (const auto& [url, n] : urls) {
    for (int i = 0; i < n; ++i) list.push_back(url);
  }
  return list.dump();
}

class SourceMap : public SourcesBridgeTest {
 protected:
  json source_map(const std::string& project = "p1") { return ok("get_source_map", {{"projectId", project}}); }
  std::string chat_path() const { return "/deepseek/v1/chat/completions"; }
  veltora::testing::FakeAiPlatform fake_;
};

TEST_F(SourceMap, WithoutAnalysedCitationsTheDocumentIsJustEmpty) {
  project("p1");
  EXPECT_EQ(source_map(), json({{"empty", true}}));
  EXPECT_EQ(source_map("no-such-project"), json({{"empty", true}}));
  // The `false` leaves out the analysis row, so this citation is stored but does not count and the
  // document stays empty.
  run("p1", "qwen", {{cited({{"https://zhihu.com/a", 1}}), kSundayLate, false}});
  EXPECT_EQ(source_map(), json({{"empty", true}}));
}

TEST_F(SourceMap, FullDocument) {
  project("p1", "https://Example.org", R"({"Rival":"rival.com","Nobody":"nobody.net"})");
  run("p1", "deepseek",
      {{cited({{"https://www.zhihu.com/question/1", 1},
               {"https://zhihu.com/q/2", 1},
               {"http://www.example.org:8080/a", 1},
               {"https://rival.com/p", 1}}),
        kSundayLate}});
  // Two more for zhihu.com make 4 of 8, a share of 0.5; a host cited once has 1 / 8 = 0.125.
  // blog.example.org is a subdomain and counts as a third party, not as the own site.
  run("p1", "ark",
      {{cited({{"https://zhihu.com/x", 2}, {"https://blog.example.org/", 1}, {"https://unknown.io/a", 1}}),
        kMondayEarly}});
  run("p1", "qwen", {{cited({{"https://rival.com/z", 1}}), kSundayLate, false}});  // the trend only

  // Own and rival hosts are left out of `groups`, so its totals 4 + 2 fall two short of the 8
  // citations, but they do appear in `topDomains` and the matrix. `providerCount` is 2 because
  // qwen's answer is not analysed, yet that answer lifts Rival to 2 in the first week: one
  // citation from deepseek, one from qwen.
  const json expected = json::parse(R"({
    "empty": false,
    "totalCitations": 8,
    "groups": [
      {"category": "UGC 与社媒", "total": 4, "domainCount": 1,
       "domains": [{"domain": "zhihu.com", "count": 4, "share": 0.5, "providers": ["ark", "deepseek"]}]},
      {"category": "其他", "total": 2, "domainCount": 2,
       "domains": [{"domain": "blog.example.org", "count": 1, "share": 0.125, "providers": ["ark"]},
                   {"domain": "unknown.io", "count": 1, "share": 0.125, "providers": ["ark"]}]}
    ],
    "ownSite": {"domain": "example.org",
                "stat": {"domain": "example.org", "citations": 1, "share": 0.125, "providers": ["deepseek"]}},
    "competitorSites": [
      {"name": "Nobody", "stat": {"domain": "nobody.net", "citations": 0, "share": 0, "providers": []}},
      {"name": "Rival", "stat": {"domain": "rival.com", "citations": 1, "share": 0.125, "providers": ["deepseek"]}}
    ],
    "topDomains": [
      {"rank": 1, "domain": "zhihu.com", "count": 4, "share": 0.5, "providers": ["ark", "deepseek"],
       "owner": "third", "ownerName": null},
      {"rank": 2, "domain": "blog.example.org", "count": 1, "share": 0.125, "providers": ["ark"],
       "owner": "third", "ownerName": null},
      {"rank": 3, "domain": "example.org", "count": 1, "share": 0.125, "providers": ["deepseek"],
       "owner": "own", "ownerName": null},
      {"rank": 4, "domain": "rival.com", "count": 1, "share": 0.125, "providers": ["deepseek"],
       "owner": "comp", "ownerName": "Rival"},
      {"rank": 5, "domain": "unknown.io", "count": 1, "share": 0.125, "providers": ["ark"],
       "owner": "third", "ownerName": null}
    ],
    "providerCount": 2,
    "providerMatrix": [
      {"provider": "ark", "total": 4, "categories": [
        {"category": "UGC 与社媒", "count": 2, "domainCount": 1, "domains": [{"domain": "zhihu.com", "count": 2}]},
        {"category": "其他", "count": 2, "domainCount": 2,
         "domains": [{"domain": "blog.example.org", "count": 1}, {"domain": "unknown.io", "count": 1}]}]},
      {"provider": "deepseek", "total": 4, "categories": [
        {"category": "UGC 与社媒", "count": 2, "domainCount": 1, "domains": [{"domain": "zhihu.com", "count": 2}]},
        {"category": "其他", "count": 2, "domainCount": 2,
         "domains": [{"domain": "example.org", "count": 1}, {"domain": "rival.com", "count": 1}]}]}
    ],
    "trend": [
      {"week": "2024-01-01", "own": 1, "comps": {"Rival": 2}},
      {"week": "2024-01-08", "own": 0, "comps": {}}
    ]
  })");
  // The weeks are UTC weeks whatever the machine's zone.
  for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
    veltora::testing::ScopedEnv tz("TZ", zone);
    // The C library keeps the zone it last read, so a changed TZ needs tzset() before the local
    // time functions are sure to follow it.
    tzset();
    EXPECT_EQ(source_map(), expected) << zone;
  }
  tzset();
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SourceMap, GroupsCutAtTwelveAndTopDomainsTiesGoByHost) {
  project("p1");
  std::vector<std::pair<std::string, int>> urls;
  for (int i = 1; i <= 9; ++i) urls.push_back({"https://h0" + std::to_string(i) + ".io/", 21 - i});  // 20..12
  urls.push_back({"https://zz.io/", 5});
  urls.push_back({"https://aa.io/", 5});
  for (int i = 12; i <= 15; ++i) urls.push_back({"https://h" + std::to_string(i) + ".io/", 1});
  run("p1", "kimi", {{cited(urls), kSundayLate}});

  json doc = source_map();
  ASSERT_EQ(doc["groups"].size(), 1u);
  const json& group = doc["groups"][0];
  EXPECT_EQ(group["category"], "其他");
  EXPECT_EQ(group["domainCount"], 15);
  EXPECT_EQ(group["total"], 20 + 19 + 18 + 17 + 16 + 15 + 14 + 13 + 12 + 5 + 5 + 4);
  ASSERT_EQ(group["domains"].size(), 12u);
  EXPECT_EQ(group["domains"][9]["domain"], "aa.io");
  // Places 0 to 8 go to h01..h09, 9 and 10 to the tied aa.io and zz.io, and 11 to h12.io, the
  // first by name of four hosts cited once.
  EXPECT_EQ(group["domains"][11]["domain"], "h12.io");
  ASSERT_EQ(doc["topDomains"].size(), 10u);
  EXPECT_EQ(doc["totalCitations"], 158);
  // Ten entries fit, so the tie at 5 decides who gets in: aa.io takes rank 10 and zz.io is cut.
  // The share is still taken over all 158.
  EXPECT_EQ(doc["topDomains"][9], json({{"rank", 10}, {"domain", "aa.io"}, {"count", 5}, {"share", 5.0 / 158},
                                        {"providers", {"kimi"}}, {"owner", "third"}, {"ownerName", nullptr}}));
  const json& cell = doc["providerMatrix"][0]["categories"][0];
  EXPECT_EQ(cell["domainCount"], 15);
  ASSERT_EQ(cell["domains"].size(), 10u);
  EXPECT_EQ(cell["domains"][9], json({{"domain", "aa.io"}, {"count", 5}}));
}

TEST_F(SourceMap, TheModelClassifiesTheTwentyMostCitedUnknownHostsOnce) {
  project("p1", "https://own.io", R"({"Rival":"rival.com"})");
  parser_key("deepseek", "  sk-test  ", fake_.url("/deepseek/v1"));
  // 垃圾 is not one of the categories, but the stored row still settles the host: junk.io is not
  // sent to the model and is grouped under 其他.
  pool().execute("INSERT INTO app_settings (key, value) VALUES ('dclass:junk.io', '垃圾')");
  // These four lead with 50 citations each, yet must not use up any of the twenty places: the own
  // site, a rival, a host with a built-in category and one with a stored class.
  std::vector<std::pair<std::string, int>> urls = {
      {"https://own.io/", 50}, {"https://rival.com/", 50}, {"https://zhihu.com/", 50}, {"https://junk.io/", 50}};
  for (int i = 1; i <= 25; ++i) {
    char host[16];
    std::snprintf(host, sizeof host, "h%02d.io", i);
    urls.push_back({std::string("https://") + host + "/", 30 - i});  // h01 most cited
  }
  run("p1", "deepseek", {{cited(urls), kSundayLate}});
  // The reply puts text and a code fence around the JSON, and holds a host in capitals, a value
  // that is no category, a key that already has the `dclass:` prefix and a host nobody asked
  // about.
  fake_.enqueue(chat_path(), fake_ai::reply(200, fake_ai::chat_body(
                                                     "分类如下：\n```json\n{\"H01.io\": \"行业垂直\", \"h02.io\": "
                                                     "\"新闻媒体\", \"h03.io\": \"不是类别\", \"dclass:h04.io\": \"其他\", "
                                                     "\"extra.io\": \"电商与平台\"}\n```")));

  json doc = source_map();
  auto seen = fake_.requests_to(chat_path());
  ASSERT_EQ(seen.size(), 1u);
  std::string hosts;
  for (int i = 1; i <= 20; ++i) {
    char host[16];
    std::snprintf(host, sizeof host, "h%02d.io", i);
    hosts += (i > 1 ? "、" : "") + std::string(host);
  }
  const json body = seen[0].body_json();
  EXPECT_EQ(body["messages"], json::array({{{"role", "user"},
                                            {"content",
                                             "把以下网站域名按内容平台类型分类，只输出 JSON（不要多余文字），格式：{\"域名\": "
                                             "\"类别\"}。类别只能从这些里选：百科与权威、新闻媒体、UGC "
                                             "与社媒、电商与平台、开发者社区、行业垂直、其他。域名列表：" +
                                                 hosts}}}));
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 600);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");

  EXPECT_EQ(setting("dclass:h01.io"), "行业垂直");
  EXPECT_EQ(setting("dclass:h02.io"), "新闻媒体");
  EXPECT_EQ(setting("dclass:h03.io"), std::nullopt);
  EXPECT_EQ(setting("dclass:h04.io"), "其他");
  EXPECT_EQ(setting("dclass:extra.io"), "电商与平台");  // hosts not asked about are taken too
  std::map<std::string, json> groups;
  for (const json& g : doc["groups"]) groups[g["category"].get<std::string>()] = g;
  EXPECT_EQ(groups["行业垂直"]["domains"][0]["domain"], "h01.io");
  EXPECT_EQ(groups["新闻媒体"]["domains"][0]["domain"], "h02.io");
  EXPECT_EQ(groups["其他"]["domainCount"], 24);  // junk.io, h03..h25

  // Next time what is still unclassified goes, most cited first: h03 (a non-category answer), the
  // hosts the model left out, then three of the five that did not fit.
  fake_.enqueue(chat_path(), fake_ai::reply(200, fake_ai::chat_body("{}")));
  source_map();
  seen = fake_.requests_to(chat_path());
  ASSERT_EQ(seen.size(), 2u);
  // h04.io is absent because 其他 is stored as a real answer. That leaves 22 open hosts, h03 and h05
  // to h25; twenty go out, ending at h23, and h24 and h25 wait.
  std::string again = "h03.io";
  for (int i = 5; i <= 23; ++i) {
    char host[16];
    std::snprintf(host, sizeof host, "h%02d.io", i);
    again += std::string("、") + host;
  }
  const std::string prompt = seen[1].body_json()["messages"][0]["content"];
  EXPECT_TRUE(prompt.ends_with("域名列表：" + again)) << prompt;
}

TEST_F(SourceMap, ClassifiedHostsAreNotAskedAgain) {
  project("p1");
  parser_key("deepseek", "sk-test", fake_.url("/deepseek/v1"));
  run("p1", "deepseek", {{cited({{"https://a.io/", 2}, {"https://b.io/", 1}}), kSundayLate}});
  fake_.enqueue(chat_path(),
                fake_ai::reply(200, fake_ai::chat_body(R"({"a.io": "行业垂直", "b.io": "开发者社区"})")));
  json first = source_map();
  json second = source_map();
  EXPECT_EQ(fake_.requests_to(chat_path()).size(), 1u);
  EXPECT_EQ(first, second);
  // Groups are not sorted by total: 开发者社区 has one citation and still comes before 行业垂直 with two,
  // as in the list of categories in the prompt.
  EXPECT_EQ(second["groups"][0]["category"], "开发者社区");
  EXPECT_EQ(second["groups"][1]["category"], "行业垂直");
}

TEST_F(SourceMap, WithoutKeyOrWithoutTheModelFlagNothingIsSentOrStored) {
  project("p1");
  run("p1", "deepseek", {{cited({{"https://a.io/", 1}}), kSundayLate}});
  EXPECT_EQ(source_map()["groups"][0]["category"], "其他");
  EXPECT_TRUE(fake_.requests().empty());

  parser_key("deepseek", "sk-test", fake_.url("/deepseek/v1"));
  // Unlike a single queued reply, this handler stays in place. If the flag were ignored, the
  // request would be recorded and a.io would get a class.
  fake_.on(chat_path(), [](const veltora::testing::RecordedRequest&) {
    return fake_ai::reply(200, fake_ai::chat_body(R"({"a.io": "行业垂直"})"));
  });
  json doc = veltora::sources::build_source_map(pool(), "p1", false);
  EXPECT_EQ(doc["groups"][0]["category"], "其他");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(setting("dclass:a.io"), std::nullopt);

  // A failed or empty model answer leaves the hosts unclassified and the document whole.
  fake_.on(chat_path(), [](const veltora::testing::RecordedRequest&) { return fake_ai::reply(500, "{}"); });
  EXPECT_EQ(source_map()["groups"][0]["category"], "其他");
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(setting("dclass:a.io"), std::nullopt);
}

TEST_F(SourceMap, MalformedAndUndatableAnswersAreSkippedByTheTrend) {
  project("p1", "https://own.io");
  run("p1", "qwen",
      {{cited({{"https://own.io/a", 1}}), kSundayLate},
       {"not json", kSundayLate},
       {R"(["https://own.io/b", 3])", kSundayLate},
       {cited({{"https://own.io/c", 1}}), INT64_MAX},
       {cited({{"no scheme", 1}, {"https://own.io/d", 1}}), kMondayEarly}});
  json doc = source_map();
  // The URLs ending in a, c and d count. The list holding the number 3 is dropped whole, b
  // included, while `no scheme` is skipped alone and d beside it stays.
  EXPECT_EQ(doc["totalCitations"], 3);
  // The URL ending in c is in the total but in no week, since INT64_MAX seconds give no usable
  // date. That leaves a for the first week and d for the second.
  EXPECT_EQ(doc["trend"], json::parse(R"([{"week": "2024-01-01", "own": 1, "comps": {}},
                                          {"week": "2024-01-08", "own": 1, "comps": {}}])"));
}

class CompetitorSites : public SourcesBridgeTest {};

TEST_F(CompetitorSites, SavedAsBareHostsAndReadBack) {
  project("p1");
  pool().execute("UPDATE projects SET updated_at = 5 WHERE id = 'p1'");
  // nlohmann::json turns a list of pairs that start with a string into an object. On saving, names
  // are trimmed, sites are cut down to lower-case hosts, and entries with a blank name or an empty
  // site are dropped.
  json sites = {{"  Rival ", "HTTPS://www.Rival.com:8443/path?q=1"},
                {"   ", "blank-name.com"},
                {"Empty", ""},
                {"Other", "other.cn"}};
  EXPECT_EQ(ok("set_competitor_sites", {{"projectId", "p1"}, {"sites", sites}}), nullptr);
  json stored = ok("get_competitor_sites", {{"projectId", "p1"}});
  EXPECT_EQ(stored, json({{"Rival", "rival.com"}, {"Other", "other.cn"}}));
  // Keys come out sorted because nlohmann::json keeps objects in a std::map, so Other precedes
  // Rival whatever the input order.
  EXPECT_EQ(scalar_text("SELECT competitor_sites FROM projects WHERE id = 'p1'"),
            R"({"Other":"other.cn","Rival":"rival.com"})");
  EXPECT_NE(scalar_text("SELECT updated_at FROM projects WHERE id = 'p1'"), "5");

  // What was read saves as the same map; an empty map clears it.
  ok("set_competitor_sites", {{"projectId", "p1"}, {"sites", stored}});
  EXPECT_EQ(ok("get_competitor_sites", {{"projectId", "p1"}}), stored);
  ok("set_competitor_sites", {{"projectId", "p1"}, {"sites", json::object()}});
  EXPECT_EQ(scalar_text("SELECT competitor_sites FROM projects WHERE id = 'p1'"), "{}");

  // Unknown projects and unreadable stored text read as an empty map.
  EXPECT_EQ(ok("set_competitor_sites", {{"projectId", "nope"}, {"sites", sites}}), nullptr);
  EXPECT_EQ(ok("get_competitor_sites", {{"projectId", "nope"}}), json::object());
  pool().execute("UPDATE projects SET competitor_sites = '{not json' WHERE id = 'p1'");
  EXPECT_EQ(ok("get_competitor_sites", {{"projectId", "p1"}}), json::object());
}

TEST_F(CompetitorSites, ArgumentsThatAreNotAMapOfStringsAreRefused) {
  project("p1");
  ok("set_competitor_sites", {{"projectId", "p1"}, {"sites", {{"Rival", "rival.com"}}}});
  // Three wrong shapes: a list instead of a map, a number as a value and null as a value. Null is
  // refused too, not taken as a wish to remove the entry.
  for (const json& sites : {json::array({"rival.com"}), json({{"Rival", 5}}), json({{"Rival", nullptr}})}) {
    auto [status, text] = call("set_competitor_sites", {{"projectId", "p1"}, {"sites", sites}});
    EXPECT_NE(status, 200) << sites;
    ASSERT_TRUE(text.is_string());
    EXPECT_TRUE(text.get<std::string>().starts_with("invalid args `sites` for command `set_competitor_sites`"))
        << text;
  }
  // The map saved first must survive the three refusals: a refused call leaves the stored sites as
  // they were.
  EXPECT_EQ(ok("get_competitor_sites", {{"projectId", "p1"}}), json({{"Rival", "rival.com"}}));
}

}  // namespace
