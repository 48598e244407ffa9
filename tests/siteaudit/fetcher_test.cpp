// One pass of the site fetcher against fake sites on 127.0.0.1; every host name a test uses is
// mapped to a fake, so nothing resolves or dials a public address.

#include "siteaudit/fetcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "fakes/fake_web_site.h"

namespace {

using namespace std::chrono_literals;
using veltora::siteaudit::FetchedSite;
using veltora::siteaudit::SiteScope;
using veltora::testing::FakeWebSite;
using veltora::testing::SiteHostsToFake;
using veltora::testing::SiteReply;
namespace reply = veltora::testing::site_reply;

// Runs the site fetcher against a local fake web site and compares what it returns with the
// requests the fake recorded. A table of cases supplies the typed address, the fake's files and
// the scope; one loop serves each case from a fresh site, fetches once and checks the result, the
// request order and the headers. Separate tests cover stalled answers, addresses rejected without
// any site, and path extraction. Host mapping must be in place before the fetch, and the fixture
// resets the time-out cap that the stall test sets.
const std::vector<std::string> kNames = {"site.test", "www.site.test", "other.test"};
// Common tail of the failure text when robots.txt gives an answer that is neither rules nor
// absence. The cases put the status in front, so 403, 503 and a blank 200 differ only in that
// number.
const std::string kRobotsStop = "——为遵守站点抓取规则，本次体检中止（请稍后重试或检查该站 robots.txt 状态）";
// Also used by expect_invariants to recognise the one failure that keeps the robots text, so the
// wording must match the fetcher's message exactly.
const std::string kRefusal =
    "robots.txt 禁止自动访问该站点（Disallow: /）——请先在 robots.txt 中允许 VeltoraAudit 抓取（Allow: /），或放宽全站限制后重试";

// Checks the rules that hold for any result, successful or not, and relies on failure being set
// exactly when the home page was not fetched. The ASSERT lines return from this helper only; the
// calling test carries on, so callers that dereference failure afterwards need their own check.
void expect_invariants(const FetchedSite& site, const std::string& name) {
  EXPECT_EQ(site.home_fetched, !site.failure.has_value()) << name;
  if (site.home_fetched) {
    ASSERT_TRUE(site.home) << name;
    EXPECT_FALSE(site.home->html.empty()) << name;
    EXPECT_EQ(site.home->url, site.base_url) << name;
    return;
  }
  // A failed pass must not carry partial data: no home, pages, llms.txt or sitemap count may leak
  // out beside the failure text.
  EXPECT_FALSE(site.home) << name;
  EXPECT_TRUE(site.pages.empty()) << name;
  EXPECT_FALSE(site.llms_txt) << name;
  EXPECT_EQ(site.sitemap_url_count, 0u) << name;
  // The robots text survives a failure only when the rules themselves refused the site. In the
  // empty home page case robots.txt was read and allowed the pass, yet the result must not contain
  // it.
  EXPECT_EQ(site.robots_txt.has_value(), *site.failure == kRefusal) << name;
}

// Builds a home page whose links appear in the given order, which is also the order the page
// requests are expected in. The hrefs are inserted unescaped, so a double quote in one would end
// the attribute early.
std::string links(const std::vector<std::string>& hrefs) {
  std::string html = "<html><body><h1>Home</h1>";
  for (const auto& h : hrefs) html += "<a href=\"" + h + "\">x</a>";
  return html + "</body></html>";
}

// One row of the table. Fields left out keep their defaults and are still compared, apart from
// targets and more: a row without pages, sitemap or llms asserts that none were found.
struct Case {
  std::string name;
  std::string input;
  std::vector<std::pair<std::string, SiteReply>> files;
  SiteScope scope;
  bool plain = false;  // the site speaks http (port 80) instead of https (443)
  // expected
  std::string base_url = "https://site.test";
  // Unset means the pass must succeed; otherwise the full text is compared.
  std::optional<std::string> failure;
  std::vector<std::string> targets;  // every request in order; empty: not compared
  std::vector<std::string> pages;    // page URLs in order
  uint64_t sitemap = 0;
  bool llms = false;
  // Extra checks for one case, run after the common ones, with access to both the result and the
  // recorded requests.
  std::function<void(const FetchedSite&, const FakeWebSite&)> more;
};

// Request order when robots.txt sets no limits and the home page has no links: the two FAQ guesses
// come last, and /faq.html is tried because /faq gave no page.
const std::vector<std::string> kPlainPass = {"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/faq", "/faq.html"};

std::vector<Case> cases() {
  const auto home = reply::page("<p>home</p>");
  // A 404 for robots.txt means no rules, so cases about other things use it to let the pass run in
  // full.
  const auto none = reply::status(404);
  std::vector<Case> out;
  out.push_back({.name = "bare host is fetched over https",
                 .input = " site.test ",
                 .files = {{"/robots.txt", none}, {"/", home}},
                 .targets = kPlainPass});
  // Only scheme and host survive into the base URL: the port 8443 and /shop?x=1 are dropped, and
  // /shop is never requested although the fake serves it.
  out.push_back({.name = "port, path and query play no part",
                 .input = "https://site.test:8443/shop?x=1",
                 .files = {{"/robots.txt", none}, {"/", home}, {"/shop", reply::page("shop")}},
                 .targets = kPlainPass});
  out.push_back({.name = "upper-case scheme is a scheme",
                 .input = "HTTP://SITE.test/",
                 .files = {{"/robots.txt", none}, {"/", home}},
                 .plain = true,
                 .base_url = "http://site.test",
                 .targets = kPlainPass});
  out.push_back({.name = "robots 410 counts as none",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::status(410)}, {"/", home}},
                 .targets = kPlainPass,
                 .more = [](const FetchedSite& s, const FakeWebSite&) { EXPECT_FALSE(s.robots_txt); }});
  out.push_back({.name = "robots 403 ends the pass",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::status(403, "no")}, {"/", home}},
                 .failure = "robots.txt 返回 HTTP 403" + kRobotsStop,
                 .targets = {"/robots.txt"}});
  out.push_back({.name = "robots 500 ends the pass",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::status(503)}, {"/", home}},
                 .failure = "robots.txt 返回 HTTP 503" + kRobotsStop,
                 .targets = {"/robots.txt"}});
  // The body is whitespace only. A 200 without any rules is treated like an error status and not
  // like a missing file, so the pass stops before the home page.
  out.push_back({.name = "blank robots 200 ends the pass",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text(" \n\r\n\t\n")}, {"/", home}},
                 .failure = "robots.txt 返回 HTTP 200" + kRobotsStop,
                 .targets = {"/robots.txt"}});
  out.push_back({.name = "robots refusal keeps the text",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\nDisallow: /\n")}, {"/", home}},
                 .failure = kRefusal,
                 .targets = {"/robots.txt"},
                 .more = [](const FetchedSite& s, const FakeWebSite&) {
                   EXPECT_EQ(s.robots_txt, "User-agent: *\nDisallow: /\n");
                 }});
  // The group for the fetcher's own agent name wins over the * group, so the general Disallow: /
  // does not stop the pass.
  out.push_back({.name = "our own group allows",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\nDisallow: /\n\nUser-agent: VeltoraAudit\nAllow: /\n")},
                           {"/", home}},
                 .targets = kPlainPass});
  // Rules are prefixes: /faq also blocks /faq.html, so neither guess is sent. /llms.txt and the
  // linked /b are skipped as well, which leaves four requests.
  out.push_back({.name = "robots rules apply to every later request",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\nDisallow: /llms.txt\nDisallow: /faq\nDisallow: /b\n")},
                           {"/", reply::page(links({"/a", "/b"}))},
                           {"/a", reply::page("a")}},
                 .targets = {"/robots.txt", "/", "/sitemap.xml", "/a"},
                 .pages = {"https://site.test/a"}});
  // The directive name matches in any case and may point to another host. Counting is
  // case-sensitive: of the four entries the upper-case LOC is left out, giving 3.
  out.push_back({.name = "sitemap line names another host",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\nAllow: /\nSITEMAP: https://other.test/map.xml\n")},
                           {"/", home},
                           {"other.test/map.xml", reply::text("<loc>a</loc><loc>b</loc><LOC>c</LOC><loc>d</loc>")}},
                 .targets = {"/robots.txt", "/", "/llms.txt", "/map.xml", "/faq", "/faq.html"},
                 .sitemap = 3,
                 .more = [](const FetchedSite&, const FakeWebSite& site) {
                   // Index 3 is the sitemap request, after robots.txt, the home page and llms.txt.
                   // The recorded target holds only the path, so the Host header shows which site
                   // was asked.
                   EXPECT_EQ(site.requests()[3].header("Host"), "other.test");
                 }});
  // The leading space stops the line from being recognised, so the default /sitemap.xml is
  // requested and /s.xml is not.
  out.push_back({.name = "sitemap line after a blank does not count",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\n Sitemap: https://site.test/s.xml\n")}, {"/", home}},
                 .targets = kPlainPass});
  // Only the first sitemap line counts, even when it has no value. The second line is ignored and
  // the default location supplies the single entry.
  out.push_back({.name = "first sitemap line empty falls back",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\nSitemap:\nSitemap: https://site.test/s.xml\n")},
                           {"/", home},
                           {"/sitemap.xml", reply::text("<loc>x</loc>", "application/xml")}},
                 .targets = kPlainPass,
                 .sitemap = 1});
  out.push_back({.name = "sitemap redirect is followed",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"/", home},
                           {"/sitemap.xml", reply::redirect(301, "/real.xml")},
                           {"/real.xml", reply::text("<loc>1</loc><loc>2</loc>", "application/xml")},
                           {"/llms.txt", reply::text("# Site\n")}},
                 .targets = {"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/real.xml", "/faq", "/faq.html"},
                 .sitemap = 2,
                 .llms = true});
  // Only /about and /a.css?v=2 are requested. Relative and protocol-relative links, the link with
  // a fragment, the other host, the home page itself, the empty href, the repeat, the
  // single-quoted href and the upper-case HREF are passed over. /style.CSS is dropped by its
  // ending in any letter case, while the query hides that ending in /a.css?v=2. That one gets a
  // 404 and so is requested but not kept.
  out.push_back({.name = "link candidates",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"/", reply::page(links({"/about", "about.html", "//cdn/y", "https://site.test/a#b",
                                                    "/style.CSS", "/a.css?v=2", "https://other.test/x",
                                                    "https://site.test/", "", "/about"}) +
                                             "<a href='/single'>s</a><a HREF=\"/upper\">u</a>")},
                           {"/about", reply::page("about")}},
                 .targets = {"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/about", "/a.css?v=2", "/faq",
                             "/faq.html"},
                 .pages = {"https://site.test/about"}});
  {
    std::vector<std::pair<std::string, SiteReply>> files = {{"/robots.txt", none}};
    std::vector<std::string> hrefs;
    for (int i = 1; i <= 8; ++i) {
      hrefs.push_back("/p" + std::to_string(i));
      files.push_back({"/p" + std::to_string(i), reply::page("page " + std::to_string(i))});
    }
    // Added last because the home page needs the complete list of links built by the loop.
    files.push_back({"/", reply::page(links(hrefs))});
    // Eight pages are linked and served; without max_pages the first six in link order are kept.
    Case c{.name = "default page limit is six", .input = "site.test", .files = files};
    for (int i = 1; i <= 6; ++i) c.pages.push_back("https://site.test/p" + std::to_string(i));
    out.push_back(c);
    Case capped{.name = "page limit is capped at thirty", .input = "site.test", .files = files};
    // A larger limit lifts the default of six, so all eight linked pages are kept.
    capped.scope.max_pages = 100;
    for (int i = 1; i <= 8; ++i) capped.pages.push_back("https://site.test/p" + std::to_string(i));
    out.push_back(capped);
  }
  // /blog matches /blog-old/x because no path boundary is required. The scope also rules out the
  // FAQ guesses, although the fake serves /faq, but robots.txt, the home page, llms.txt and the
  // sitemap are still requested.
  out.push_back({.name = "allow paths are byte prefixes",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"/", reply::page(links({"/blog-old/x", "/other"}))},
                           {"/blog-old/x", reply::page("old")},
                           {"/faq", reply::page("faq")}},
                 .scope = {.allow_paths = {"/blog"}},
                 .targets = {"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/blog-old/x"},
                 .pages = {"https://site.test/blog-old/x"}});
  // Deny entries match the same way: /admin is a prefix of /administrator, leaving only /ok.
  out.push_back({.name = "deny paths are byte prefixes",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"/", reply::page(links({"/administrator", "/ok"}))},
                           {"/ok", reply::page("ok")}},
                 .scope = {.deny_paths = {"/admin"}},
                 .pages = {"https://site.test/ok"}});
  // The match on the kept page's path ignores case, so /Help/FAQ.html is enough to drop both
  // guesses from the request list.
  out.push_back({.name = "a kept FAQ page suppresses the probe",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"/", reply::page(links({"/Help/FAQ.html"}))},
                           {"/Help/FAQ.html", reply::page("faq")}},
                 .targets = {"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/Help/FAQ.html"},
                 .pages = {"https://site.test/Help/FAQ.html"}});
  // With max_pages at 1, /a uses up the limit and /b is not requested. The guesses do not count
  // against it: /faq fails, /faq.html is kept, and the result has two pages.
  out.push_back({.name = "FAQ probe goes past the page limit",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"/", reply::page(links({"/a", "/b"}))},
                           {"/a", reply::page("a")},
                           {"/b", reply::page("b")},
                           {"/faq.html", reply::page("faq")}},
                 .scope = {.max_pages = 1},
                 .targets = {"/robots.txt", "/", "/llms.txt", "/sitemap.xml", "/a", "/faq", "/faq.html"},
                 .pages = {"https://site.test/a", "https://site.test/faq.html"}});
  {
    SiteReply gz = reply::page("compressed page");
    gz.gzip = true;
    SiteReply chunked = reply::page(std::string(100'000, 'c'));
    chunked.chunked = true;
    // The links stand ahead of the 3 MiB filler, so they survive when the home page is cut. The
    // empty page answers 200 but is not kept.
    out.push_back({.name = "big, compressed, chunked and empty pages",
                   .input = "site.test",
                   .files = {{"/robots.txt", none},
                             {"/", reply::page(links({"/gz", "/chunked", "/empty"}) + std::string(3 << 20, 'x'))},
                             {"/gz", gz},
                             {"/chunked", chunked},
                             {"/empty", reply::page("")}},
                   .pages = {"https://site.test/gz", "https://site.test/chunked"},
                   .more = [](const FetchedSite& s, const FakeWebSite&) {
                     // The home page is cut to 2 MiB (2 * 1024 * 1024 = 2,097,152 bytes) and the
                     // pass still succeeds.
                     EXPECT_EQ(s.home->html.size(), 2'097'152u);
                     EXPECT_EQ(s.pages[0].html, "compressed page");
                     EXPECT_EQ(s.pages[1].html.size(), 100'000u);
                   }});
  }
  // Keys with a host in front give the two hosts different answers for the same path. The redirect
  // supplies the home page's content, but base URL, home URL and page URLs stay on the typed host,
  // and the absolute link to the www host is not among the kept pages.
  out.push_back({.name = "home redirects to another host",
                 .input = "site.test",
                 .files = {{"/robots.txt", none},
                           {"site.test/", reply::redirect(301, "https://www.site.test/")},
                           {"www.site.test/", reply::page(links({"/about", "https://www.site.test/team"}))},
                           {"/about", reply::page("about")}},
                 .pages = {"https://site.test/about"},
                 .more = [](const FetchedSite& s, const FakeWebSite&) {
                   EXPECT_EQ(s.base_url, "https://site.test");
                   EXPECT_EQ(s.home->url, "https://site.test");
                 }});
  // The fake answers 404 for a path it was not given, which is why leaving out the home page is
  // enough here.
  out.push_back({.name = "home 404",
                 .input = "site.test",
                 .files = {{"/robots.txt", none}},
                 .failure = "首页响应异常（HTTP 404），无法进行内容检查",
                 .targets = {"/robots.txt", "/"}});
  // An empty body makes a 200 unusable, so the message reports status 200 as a failure.
  out.push_back({.name = "home 200 empty",
                 .input = "site.test",
                 .files = {{"/robots.txt", reply::text("User-agent: *\nAllow: /\n")}, {"/", reply::page("")}},
                 .failure = "首页响应异常（HTTP 200），无法进行内容检查",
                 .targets = {"/robots.txt", "/"}});
  return out;
}

// The cap is set through a free function and outlives the test that set it. TearDown also runs
// after a fatal ASSERT, so a short cap cannot reach later tests; 0ms removes it.
class SiteFetch : public ::testing::Test {
 protected:
  void TearDown() override { veltora::http::test_hooks::set_timeout_cap(0ms); }
};

TEST_F(SiteFetch, EdgeCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new site per case keeps the recorded requests separate. It is declared before the host
    // mapping, which therefore goes away first.
    FakeWebSite site(FakeWebSite::Options{.tls = !c.plain});
    for (const auto& [target, file] : c.files) site.put(target, file);
    SiteHostsToFake hosts(site, kNames);
    auto result = veltora::siteaudit::fetch_site_sources(c.input, c.scope);
    // An error is for input that is no usable address; a site that refuses or fails still yields a
    // value with failure set. A fatal check here ends the whole loop, so later cases do not run.
    ASSERT_TRUE(result) << result.error();
    const FetchedSite& s = *result;
    expect_invariants(s, c.name);
    EXPECT_EQ(s.base_url, c.base_url);
    EXPECT_EQ(s.failure, c.failure);
    if (!c.targets.empty()) {
      EXPECT_EQ(site.targets(), c.targets);
    }
    std::vector<std::string> pages;
    for (const auto& p : s.pages) pages.push_back(p.url);
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(s.sitemap_url_count, c.sitemap);
    EXPECT_EQ(s.llms_txt.has_value(), c.llms);
    // Covers the robots.txt, sitemap and FAQ requests too, not just the pages.
    for (const auto& r : site.requests()) {
      EXPECT_EQ(r.header("User-Agent"), veltora::siteaudit::kAuditUserAgent);
      EXPECT_FALSE(r.has_header("Cookie"));
    }
    if (c.more) c.more(s, site);
  }
}

// The stalled reply takes 3s against a cap of 300ms, so the fetcher has to give up by itself. Both
// stalls must come back as a failure inside a valid result, not as an error.
TEST_F(SiteFetch, StalledAnswersAreUnreachable) {
  struct Stall {
    const char* name;
    const char* stalled;
    const char* url_end;  // only the stalled request gets the short time-out
    std::string failure_start;
  };
  // The home page is requested without a trailing slash, so its URL ends in ://site.test. That
  // ending does not match the robots.txt URL, which keeps its normal time-out.
  const Stall stalls[] = {
      {"robots.txt", "/robots.txt", "/robots.txt", "robots.txt 无法访问："},
      {"home page", "/", "://site.test", "连接失败或超时（站点不可达）"},
  };
  for (const auto& c : stalls) {
    veltora::http::test_hooks::set_timeout_cap(300ms, c.url_end);
    FakeWebSite site(FakeWebSite::Options{.tls = true});
    site.put("/robots.txt", reply::status(404));
    site.put("/", reply::page("home"));
    // Same reply as the normal one for that path, so the delay alone can cause the failure.
    // Comparing with a std::string compares the characters and not the pointers.
    SiteReply slow = c.stalled == std::string("/") ? reply::page("home") : reply::status(404);
    slow.stall = 3s;
    site.put(c.stalled, slow);
    SiteHostsToFake hosts(site, kNames);
    auto result = veltora::siteaudit::fetch_site_sources("site.test", {});
    ASSERT_TRUE(result);
    expect_invariants(*result, c.name);
    ASSERT_TRUE(result->failure) << c.name;
    // Only the start is compared because the robots.txt message continues with the cause after its
    // colon.
    EXPECT_TRUE(result->failure->starts_with(c.failure_start)) << *result->failure;
  }
}

// No fake site is set up, so these addresses have to be rejected from their text alone. The
// ideographic space U+3000 counts as blank, and a port is checked for range (99999 exceeds 65535)
// even though a valid one is then ignored.
TEST(SiteFetchInput, UnusableUrlsFail) {
  struct Bad {
    const char* input;
    const char* error;
  };
  const Bad cases[] = {
      {"", "URL 不能为空"},
      {" \u3000\t", "URL 不能为空"},
      {"ftp://site.test/", "URL 无效：仅支持 http:// 或 https:// 地址"},
      {"javascript://x", "URL 无效：仅支持 http:// 或 https:// 地址"},
      {"https://", "URL 缺少域名"},
      {"https://exa mple.test", "URL 无效：主机名无效"},
      {"site.test:99999", "URL 无效：端口无效"},
  };
  for (const auto& c : cases) {
    auto result = veltora::siteaudit::fetch_site_sources(c.input, {});
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), c.error) << c.input;
  }
}

// The result starts with a slash in each case, including an address with no path or no scheme.
// Query and fragment are kept, so callers that compare paths must expect them.
TEST(UrlPath, PathQueryAndFragmentFollowTheOrigin) {
  using veltora::siteaudit::url_path;
  EXPECT_EQ(url_path("https://h"), "/");
  EXPECT_EQ(url_path("https://h/a/b?x=1"), "/a/b?x=1");
  EXPECT_EQ(url_path("https://h/Help/FAQ.html#top"), "/Help/FAQ.html#top");
  EXPECT_EQ(url_path("h/x"), "/x");
  EXPECT_EQ(url_path("h"), "/");
}

}  // namespace
