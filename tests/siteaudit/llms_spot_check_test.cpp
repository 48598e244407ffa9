// The llms.txt spot check against fake sites on 127.0.0.1: which links are collected, which are
// requested, and what counts as broken. Waits are shortened so the cases run in milliseconds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http_client.h"
#include "fakes/fake_web_site.h"
#include "siteaudit/fetcher.h"
#include "siteaudit/policy.h"

namespace {

using namespace std::chrono_literals;
using veltora::siteaudit::build_geo_policy;
using veltora::siteaudit::collect_llms_links;
using veltora::siteaudit::FetchedPage;
using veltora::siteaudit::FetchedSite;
using veltora::siteaudit::GeoPolicy;
using veltora::siteaudit::SpotCheckTimings;
using veltora::testing::ConnectionCounter;
using veltora::testing::FakeWebSite;
using veltora::testing::SiteHostsToFake;
namespace reply = veltora::testing::site_reply;

// The timeout is roomy for a local server, so with these timings a link counts as broken for its
// reply and not for its speed.
const SpotCheckTimings kQuick{.request_timeout = 2000ms, .pause = 1ms};

// Exact lists are compared, so order, the limit of ten and the dropping of repeats are checked
// together.
TEST(LlmsLinks, Collection) {
  struct Case {
    std::string name, llms;
    std::vector<std::string> want;
  };
  std::string twelve;
  std::vector<std::string> ten;
  for (int i = 1; i <= 12; ++i) {
    twelve += "- [p](https://site.test/p" + std::to_string(i) + ")\n";
    if (i <= 10) ten.push_back("https://site.test/p" + std::to_string(i));
  }
  const std::vector<Case> cases = {
      {"twelve lines give ten", twelve, ten},
      {"forms of a line",
       "\t - [a]( https://a.test/x ) tail\r\n"
       "-[b](https://b.test)\n"
       "- [c](https://c.test\n"
       "- [d](HTTP://d.test)\n"
       "- [e](/relative)\n"
       "- [f](ftp://f.test)\n"
       "- [g]()\n"
       "- [h](http://h.test/(x))\n"
       "- [again](https://a.test/x)\n"
       "* [i](https://i.test)\n"
       "- [j](http://j.test)",
       {"https://a.test/x", "http://h.test/(x", "http://j.test"}},
      {"none", "# Only a title\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_llms_links(c.llms), c.want) << c.name;
}

class SpotCheck : public ::testing::Test {
 protected:
  // Must stay the first member: forbidden and hosts are built from it, and members are constructed
  // in declaration order.
  FakeWebSite site;
  // Same port on 127.0.0.2: a connection there is a failure of the guard.
  ConnectionCounter forbidden{"127.0.0.2", site.port()};
  SiteHostsToFake hosts{site, {"site.test", "other.test"}};

  // Runs after each case, so all of them also check that nothing connected to 127.0.0.2. The
  // timeout cap is a global hook that outlives the fixture; it goes back to 0ms here so that the
  // 300ms of the stalled case does not carry over into later tests.
  void TearDown() override {
    EXPECT_EQ(forbidden.accepted(), 0);
    veltora::http::test_hooks::set_timeout_cap(0ms);
  }

  // Stands in for a finished crawl. Leaving out robots means the site has no robots.txt, which
  // differs from an empty one.
  static FetchedSite audited(std::string llms, std::optional<std::string> robots = std::nullopt) {
    FetchedSite s;
    s.base_url = "http://site.test";
    s.home = FetchedPage{"http://site.test", "<title>Acme</title>"};
    s.home_fetched = true;
    s.robots_txt = std::move(robots);
    s.llms_txt = std::move(llms);
    return s;
  }

  // The result points into p.items, so it is valid only while p lives. Null means the policy holds
  // no such item.
  static const veltora::siteaudit::PolicyItem* freshness(const GeoPolicy& p) {
    for (const auto& item : p.items) {
      if (item.id == "llms_freshness") return &item;
    }
    return nullptr;
  }
};

// The relative /about link uses none of the five places, so p1 to p5 are tried and the rest are
// not. /p5 appears twice among the targets, once as the end of the redirect from /p4 and once as
// its own link. A redirect that ends in a page is not broken, which leaves /p3 as the one failure.
TEST_F(SpotCheck, FirstFiveInOrderAndOneBroken) {
  std::string llms = "# Acme\n> 一句话\n## 页面\n- [关于](/about)\n";
  for (int i = 1; i <= 12; ++i) {
    llms += "- [p" + std::to_string(i) + "](http://site.test/p" + std::to_string(i) + ")\n";
    site.put("/p" + std::to_string(i), reply::page("ok"));
  }
  site.put("/p3", reply::status(404));
  site.put("/p4", reply::redirect(302, "/p5"));
  const GeoPolicy p = build_geo_policy(audited(llms), "Acme", "", kQuick);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/p1", "/p2", "/p3", "/p4", "/p5", "/p5"}));
  for (const auto& r : site.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), veltora::siteaudit::kAuditUserAgent);
  }
  const auto* item = freshness(p);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->title, "llms.txt 有 1 条链接不可达");
  EXPECT_EQ(item->detail, "抽检前 5 条链接：1 失效（http://site.test/p3）");
  EXPECT_EQ(item->advice, "更新或移除失效链接后重新部署——失效链接会消耗 AI 对站点的信任。");
  EXPECT_EQ(item->priority, "low");
  EXPECT_EQ(p.items.back().id, "llms_freshness");  // after llms_ok
}

TEST_F(SpotCheck, StalledRefusedAndServerErrorsAreBroken) {
  veltora::http::test_hooks::set_timeout_cap(300ms, "/slow");  // the link that must answer is never cut short
  auto stalled = reply::page("late");
  stalled.stall = 5s;
  site.put("/slow", stalled);
  site.put("/fail", reply::status(500));
  site.put("/fine", reply::page("ok"));
  const std::string refused = "http://127.0.0.2:" + std::to_string(site.port()) + "/x";
  const std::string llms = "- [a](http://site.test/slow)\n- [b](" + refused +
                           ")\n- [c](http://site.test/fail)\n- [d](http://other.test/fine)\n";
  const GeoPolicy p = build_geo_policy(audited(llms), "Acme", "", SpotCheckTimings{.request_timeout = 8000ms, .pause = 1ms});
  const auto* item = freshness(p);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->title, "llms.txt 有 3 条链接不可达");
  EXPECT_EQ(item->detail, "抽检前 4 条链接：3 失效（http://site.test/slow、" + refused + "、http://site.test/fail）");
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/slow", "/fail", "/fine"}));
}

// Both /private links match the Disallow prefix and differ in host, so the host alone decides
// whether the rule applies.
TEST_F(SpotCheck, RobotsDisallowedLinksOnTheAuditedHostAreSkipped) {
  site.put("/open", reply::page("ok"));
  site.put("/private/b", reply::page("ok"));
  const std::string llms =
      "- [a](http://site.test/private/a)\n- [b](http://other.test/private/b)\n- [c](http://site.test/open)\n";
  const GeoPolicy p = build_geo_policy(audited(llms, "User-agent: *\nDisallow: /private\n"), "Acme", "", kQuick);
  // /private/a is not requested and not broken; the other host's robots.txt is not this site's.
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/private/b", "/open"}));
  EXPECT_EQ(freshness(p), nullptr);
}

TEST_F(SpotCheck, AllReachableOrNothingToCheckGivesNoItem) {
  site.put("/a", reply::page("ok"));
  EXPECT_EQ(freshness(build_geo_policy(audited("- [a](http://site.test/a)\n"), "Acme", "", kQuick)), nullptr);
  EXPECT_EQ(site.targets(), (std::vector<std::string>{"/a"}));
  // Without this the /a request from the first half would still be listed and the check for no
  // targets would fail.
  site.clear_requests();
  const GeoPolicy p = build_geo_policy(audited("- [关于](/about)\n- [b](site.test/b)\n"), "Acme", "", kQuick);
  EXPECT_EQ(freshness(p), nullptr);
  EXPECT_TRUE(site.targets().empty());
}

}  // namespace
