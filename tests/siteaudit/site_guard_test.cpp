// The client of audited sites reaches only public addresses. Here the test hook lets exactly
// 127.0.0.1 through; 127.0.0.2 stands for every address that must never be reached.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/http_client.h"
#include "fakes/fake_web_site.h"
#include "siteaudit/fetcher.h"

namespace {

using veltora::http::kAddressRefused;
using veltora::http::Request;
using veltora::siteaudit::site_client;
using veltora::testing::ConnectionCounter;
using veltora::testing::FakeWebSite;
using veltora::testing::SiteHostsToFake;
namespace reply = veltora::testing::site_reply;
namespace hooks = veltora::http::test_hooks;

std::string get_error(const std::string& url) {
  auto request = Request::get(url);
  request.follow_redirects = true;
  auto result = site_client().send(request);
  return result.ok() ? "status " + std::to_string(result.value().status) : result.error().message;
}

class SiteGuard : public ::testing::Test {
 protected:
  FakeWebSite site;
  // Same port on 127.0.0.2: any connection there is a failure of the guard.
  ConnectionCounter forbidden{"127.0.0.2", site.port()};
  SiteHostsToFake hosts{site, {"site.test"}};
  std::string forbidden_url(const std::string& path) {
    return "http://127.0.0.2:" + std::to_string(site.port()) + path;
  }
  void TearDown() override { EXPECT_EQ(forbidden.accepted(), 0); }
};

TEST_F(SiteGuard, RedirectToAnUnlistedLoopbackAddressIsRefused) {
  site.put("/go", reply::redirect(302, forbidden_url("/x")));
  EXPECT_EQ(get_error("http://site.test/go"), kAddressRefused);
  EXPECT_EQ(veltora::siteaudit::fetch_page(site_client(), "http://site.test/go").status, 0);
}

TEST_F(SiteGuard, DirectRequestToAnUnlistedAddressIsRefused) {
  EXPECT_EQ(get_error(forbidden_url("/")), kAddressRefused);
  EXPECT_EQ(get_error("http://[::1]:" + std::to_string(site.port()) + "/"), kAddressRefused);
}

TEST_F(SiteGuard, FileRedirectIsRefused) {
  site.put("/go", reply::redirect(302, "file:///etc/passwd"));
  EXPECT_EQ(get_error("http://site.test/go"), "只能访问 http 或 https 地址");
}

TEST_F(SiteGuard, UserInfoIsNeverSent) {
  site.put("/go", reply::redirect(302, "http://alice:secret@site.test/in"));
  site.put("/in", reply::page("in"));
  EXPECT_EQ(get_error("http://bob:pw@site.test/go"), "status 200");
  for (const auto& r : site.requests()) EXPECT_FALSE(r.has_header("Authorization")) << r.path;
}

TEST_F(SiteGuard, RedirectChainsStopAfterTen) {
  for (int i = 0; i < 12; ++i) {
    site.put("/r" + std::to_string(i), reply::redirect(302, "/r" + std::to_string(i + 1)));
  }
  site.put("/r10", reply::page("ten"));
  EXPECT_EQ(get_error("http://site.test/r0"), "status 200");
  site.put("/r10", reply::redirect(302, "/r11"));
  EXPECT_EQ(get_error("http://site.test/r0"), "重定向超过 10 次");
}

TEST_F(SiteGuard, SitemapNamingAnUnlistedAddressIsNotFetched) {
  site.put("/robots.txt", reply::text("User-agent: *\nAllow: /\nSitemap: " + forbidden_url("/s.xml") + "\n"));
  site.put("/", reply::page("home"));
  auto result = veltora::siteaudit::fetch_site_sources("http://site.test", {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->home_fetched);
  EXPECT_EQ(result->sitemap_url_count, 0u);
}

TEST_F(SiteGuard, ANameWithBothAddressesOnlyReachesTheAllowedOne) {
  site.put("/", reply::page("reached"));
  const std::string port = std::to_string(site.port());
  hooks::add_resolve("multi.test:" + port + ":127.0.0.2,127.0.0.1");
  auto page = veltora::siteaudit::fetch_page(site_client(), "http://multi.test:" + port + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.text, "reached");
}

TEST_F(SiteGuard, EnvironmentProxiesAreIgnored) {
  site.put("/", reply::page("direct"));
  const std::string proxy_url = forbidden_url("");
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, proxy_url.c_str(), 1);
  }
  auto page = veltora::siteaudit::fetch_page(site_client(), "http://site.test/");
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.text, "direct");
}

TEST(SiteGuardWithoutHook, LoopbackIsRefused) {
  FakeWebSite site;
  site.put("/", reply::page("never"));
  hooks::clear_site_hooks();
  EXPECT_EQ(get_error("http://127.0.0.1:" + std::to_string(site.port()) + "/"), kAddressRefused);
  EXPECT_TRUE(site.requests().empty());
}

}  // namespace
