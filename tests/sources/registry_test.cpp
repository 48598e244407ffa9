// The citation registry through the bridge, against the statement-per-citation reading kept here
// as the oracle, on tiny databases built by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/repos/projects.h"
#include "sources/categories.h"
#include "sources/citation_registry.h"
#include "sources/competitor_sites.h"
#include "sources/sources_bridge.h"

namespace {

using nlohmann::json;
using veltora::sources::testing::Answer;
using veltora::sources::testing::SourcesBridgeTest;

std::string list(const std::vector<std::string>& urls) { return json(urls).dump(); }

class Registry : public SourcesBridgeTest {
 protected:
  json registry(std::optional<int64_t> since = std::nullopt, const std::string& project = "p1") {
    json args = {{"projectId", project}};
    if (since) args["sinceTs"] = *since;
    return ok("get_citation_registry", args);
  }
  std::map<std::string, json> by_url(const json& doc) {
    std::map<std::string, json> out;
    for (const json& item : doc["items"]) out[item["url"].get<std::string>()] = item;
    return out;
  }

  // The reading as first written: one row per citation from the per-citation statement, each
  // row lower-casing its whole answer again.
  json oracle(const std::string& project_id, std::optional<int64_t> since) {
    auto conn = pool().acquire();
    auto st = conn->prepare(
        "SELECT je.value, pr.provider, s.created_at, s.question_id, s.content FROM answer_snapshots s "
        "JOIN probe_runs pr ON pr.id = s.run_id, json_each(s.citations) je WHERE pr.project_id = ? "
        "ORDER BY s.created_at");
    st.bind(1, project_id);
    struct Row {
      std::string url, provider;
      int64_t at;
      std::string content;
    };
    std::vector<Row> rows;
    while (st.step()) {
      if (since && *since > 0 && st.int64(2) < *since) continue;
      rows.push_back({st.text(0), st.text(1), st.int64(2), st.text(4)});
    }
    if (rows.empty()) return {{"empty", true}, {"items", json::array()}};
    auto profile = veltora::db::get_project_profile(pool(), project_id);
    auto own = veltora::normalize_domain(profile.website);
    auto comps = veltora::sources::competitor_hosts(veltora::db::load_competitor_sites(pool(), project_id));
    auto terms = veltora::sources::brand_terms(profile.brand_name, profile.aliases);
    std::map<std::string, json> table;
    for (const Row& r : rows) {
      json& e = table[r.url];
      if (e.is_null()) e = {{"count", 0}, {"firstSeen", r.at}, {"lastSeen", r.at}, {"providers", json::array()},
                            {"brandHits", json::object()}};
      e["count"] = e["count"].get<int64_t>() + 1;
      e["firstSeen"] = std::min(e["firstSeen"].get<int64_t>(), r.at);
      e["lastSeen"] = std::max(e["lastSeen"].get<int64_t>(), r.at);
      if (std::find(e["providers"].begin(), e["providers"].end(), r.provider) == e["providers"].end()) {
        e["providers"].push_back(r.provider);
      }
      std::string lowered = veltora::lower_full(r.content);
      for (const std::string& t : terms) {
        if (lowered.find(t) != std::string::npos) {
          e["brandHits"]["own"] = e["brandHits"].value("own", 0) + 1;
          break;
        }
      }
      for (const std::string& name : veltora::sources::parse_name_list(profile.competitors)) {
        if (lowered.find(veltora::lower_full(name)) != std::string::npos) {
          e["brandHits"][name] = e["brandHits"].value(name, 0) + 1;
        }
      }
    }
    json items = json::array();
    for (auto& [url, e] : table) {
      std::string domain = veltora::normalize_domain(url).value_or("");
      e["url"] = url;
      e["domain"] = domain;
      e["category"] = veltora::sources::classify_domain_category(domain).value_or("其他");
      e["owner"] = own && *own == domain ? "own" : (comps.contains(domain) ? "competitor" : "third");
      e["competitorName"] = comps.contains(domain) ? json(comps.at(domain)) : json(nullptr);
      items.push_back(e);
    }
    return {{"empty", false}, {"totalUrls", items.size()}, {"items", items}};
  }

  // Same entries (ties in any order) and the result ordered by count.
  void expect_matches_oracle(const std::string& project_id, std::optional<int64_t> since) {
    json got = registry(since, project_id);
    json want = oracle(project_id, since);
    EXPECT_EQ(got.value("totalUrls", json()), want.value("totalUrls", json()));
    EXPECT_EQ(by_url(got), by_url(want));
    for (size_t i = 1; i < got["items"].size(); ++i) {
      EXPECT_GE(got["items"][i - 1]["count"].get<int64_t>(), got["items"][i]["count"].get<int64_t>());
    }
  }
};

TEST_F(Registry, TimeWindows) {
  project("p1");
  run("p1", "qwen", {{list({"https://a.io/1"}), 100}, {list({"https://b.io/2"}), 200}});
  EXPECT_EQ(by_url(registry(200)).size(), 1u);
  EXPECT_TRUE(by_url(registry(200)).contains("https://b.io/2"));
  EXPECT_EQ(registry(201), json::parse(R"({"empty": true, "items": []})"));
  for (std::optional<int64_t> all : {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-5)}) {
    EXPECT_EQ(registry(all)["totalUrls"], 2);
  }
  EXPECT_EQ(registry(std::nullopt, "nobody"), json::parse(R"({"empty": true, "items": []})"));
  auto [status, text] = call("get_citation_registry", {{"projectId", "p1"}, {"sinceTs", 1.5}});
  EXPECT_NE(status, 200) << text;
}

TEST_F(Registry, EntriesOwnersCategoriesAndHits) {
  project("p1", "https://own.io", R"({"Rival":"rival.com"})", "Acme", "[]", R"(["Rival", " Other ", "  "])");
  run("p1", "kimi",
      {{list({"https://zhihu.com/q", "https://zhihu.com/q", "no scheme", "https://www.rival.com/a",
              "https://shop.rival.com/b", "https://own.io/c"}),
        50, true, "ACME 比 rival 和 OTHER 都好"}});
  run("p1", "ark", {{list({"https://zhihu.com/q"}), 40, true, "无关"}});
  auto items = by_url(registry());
  EXPECT_EQ(items["https://zhihu.com/q"], json::parse(R"({"url": "https://zhihu.com/q", "domain": "zhihu.com",
      "category": "UGC 与社媒", "owner": "third", "competitorName": null, "count": 3, "providers": ["ark", "kimi"],
      "firstSeen": 40, "lastSeen": 50, "brandHits": {"own": 2, "Rival": 2, "Other": 2}})"));
  EXPECT_EQ(items["no scheme"]["domain"], "");
  EXPECT_EQ(items["no scheme"]["category"], "其他");
  EXPECT_EQ(items["no scheme"]["owner"], "third");
  EXPECT_EQ(items["no scheme"]["competitorName"], nullptr);
  EXPECT_EQ(items["https://www.rival.com/a"]["owner"], "competitor");
  EXPECT_EQ(items["https://www.rival.com/a"]["competitorName"], "Rival");
  EXPECT_EQ(items["https://shop.rival.com/b"]["owner"], "third");
  EXPECT_EQ(items["https://own.io/c"]["owner"], "own");
  EXPECT_EQ(registry()["items"][0]["url"], "https://zhihu.com/q");
}

TEST_F(Registry, BrandTerms) {
  struct Case {
    std::string brand, aliases, content;
    bool hit;
  };
  const Case cases[] = {
      {"Acme", "[]", "we like acm here", true},   // the first three letters of a 4-letter brand
      {"Acme", "[]", "ACMEWORKS", true},
      {"Abc", "[]", "ab only", false},            // 3 letters add no short term
      {"华为手机", "[]", "华为手很好", true},
      {"华为手机", "[]", "华为很好", false},
      {"Zeta", R"([" Foo "])", "FOO!", true},
      {" ΣΑΣ ", "[]", "ΣΑΣ και", true},           // lower-cased with a final sigma on both sides
      {"ΣΑΣ", "[]", "σασ", false},
      {"  ", "[]", "anything", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "b" + std::to_string(++n);
    project(id, "", "{}", c.brand, c.aliases);
    run(id, "qwen", {{list({"https://x.io/"}), 1, true, c.content}});
    json hits = registry(std::nullopt, id)["items"][0]["brandHits"];
    EXPECT_EQ(hits.contains("own"), c.hit) << c.brand << " / " << c.content;
  }
}

TEST_F(Registry, CutAtFiveHundredWithTheTotal) {
  project("p1");
  std::vector<std::string> urls;
  for (int i = 0; i < 600; ++i) urls.push_back("https://h" + std::to_string(i) + ".io/");
  urls.push_back("https://h599.io/");  // the most cited one must survive the cut
  run("p1", "qwen", {{list(urls), 1}});
  json doc = registry();
  EXPECT_EQ(doc["totalUrls"], 600);
  ASSERT_EQ(doc["items"].size(), 500u);
  EXPECT_EQ(doc["items"][0]["url"], "https://h599.io/");
}

TEST_F(Registry, ProvidersInOrderOfFirstCitation) {
  project("p1");
  run("p1", "zhipu", {{list({"https://a.io/"}), 30}});
  run("p1", "ark", {{list({"https://a.io/"}), 20}});
  run("p1", "wenxin", {{list({"https://a.io/"}), 10}});
  EXPECT_EQ(registry()["items"][0]["providers"], json::array({"wenxin", "ark", "zhipu"}));
}

TEST_F(Registry, OneMalformedCitationListSpoilsOnlyItsAnswer) {
  project("p1");
  run("p1", "qwen", {{list({"https://a.io/"}), 1}, {"[\"https://b.io/\",", 2}, {"{not json", 3}});
  json doc = registry();
  EXPECT_EQ(doc["totalUrls"], 1);
  EXPECT_EQ(doc["items"][0]["url"], "https://a.io/");
}

TEST_F(Registry, EqualsTheStatementPerCitationOnGeneratedProjects) {
  const std::vector<std::string> hosts = {"zhihu.com", "www.rival.com", "own.io", "blog.own.io", "x.io", "Other.cn"};
  const std::vector<std::string> providers = {"ark", "qwen", "kimi", "deepseek"};
  const std::vector<std::string> texts = {"acme 很好", "Rival 更好", "other 与 ACM 并列", "都不提", "Ρ ΣΑΣ"};
  std::mt19937 rng(5);
  for (int p = 0; p < 4; ++p) {
    const std::string id = "g" + std::to_string(p);
    project(id, "https://own.io", R"({"Rival":"rival.com","Other":"other.cn"})", "Acme", R"(["ΣΑΣ"])",
            R"(["Rival","Other","Rival"])");
    int64_t at = 100;
    for (int r = 0; r < 6; ++r) {
      std::vector<Answer> answers;
      for (int a = 0; a < 4; ++a) {
        std::vector<std::string> urls;
        for (int u = static_cast<int>(rng() % 5); u > 0; --u) {
          urls.push_back("https://" + hosts[rng() % hosts.size()] + "/p" + std::to_string(rng() % 4));
        }
        at += 1 + static_cast<int64_t>(rng() % 3);
        answers.push_back({list(urls), at, rng() % 2 == 0, texts[rng() % texts.size()]});
      }
      run(id, providers[rng() % providers.size()], answers);
    }
    for (std::optional<int64_t> since : {std::optional<int64_t>(), std::optional<int64_t>(110)}) {
      expect_matches_oracle(id, since);
    }
  }
}

}  // namespace
