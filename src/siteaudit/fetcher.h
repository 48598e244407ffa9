#pragma once
// One polite pass over a web site: robots.txt (a gate for the whole site and for every later
// request), the home page, llms.txt, the sitemap's entry count, a few pages linked from the home
// page within the crawl scope, and an FAQ page. Strictly sequential; nothing is kept between passes.
//
//   auto site = siteaudit::fetch_site_sources("example.com", scope);
//   if (!site) show(site.error());                // unusable URL
//   else if (site->failure) show(*site->failure); // robots.txt refusal, unreachable home page...
//
// Every request goes through a client limited to public addresses (core/http_client.h), with the
// user agent kAuditUserAgent. Network trouble is data in the result, never an error.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::http {
class Client;
}

namespace veltora::siteaudit {

inline constexpr std::string_view kAuditUserAgent = "Mozilla/5.0 (compatible; VeltoraAudit/0.1; GEO site audit)";

// The crawl scope of a verified domain; prefixes arrive normalised (leading "/", no trailing "/").
struct SiteScope {
  std::vector<std::string> allow_paths;
  std::vector<std::string> deny_paths;
  std::optional<uint32_t> max_pages;
};

struct FetchedPage {
  std::string url;   // the absolute URL requested
  std::string html;  // the body as fetch_page decoded it
};

// Invariants: home_fetched == !failure, and then home holds a non-empty html. With a failure,
// home, pages and llms_txt are empty and sitemap_url_count is 0; robots_txt is kept only when it
// is the refusing text.
struct FetchedSite {
  std::string base_url;  // "{scheme}://{host}" of the input: no port, path, query or trailing "/"
  std::optional<FetchedPage> home;
  std::vector<FetchedPage> pages;  // link pages in fetch order, then at most one FAQ page
  std::optional<std::string> robots_txt;
  std::optional<std::string> llms_txt;
  uint64_t sitemap_url_count = 0;
  std::optional<std::string> failure;
  bool home_fetched = false;
};

// Fails only for an unusable URL ("URL 不能为空", "URL 无效：…", "URL 缺少域名"). A stop request aborts
// the request in flight and every later one (the pass then ends like one over an unreachable site).
Expected<FetchedSite, std::string> fetch_site_sources(std::string_view url, const SiteScope& scope,
                                                      std::stop_token stop = {});

// The base_url a pass over `url` would use, or the same failure, without a request.
Expected<std::string, std::string> site_base_url(std::string_view url);

// The client of a pass (and of the ownership check and the llms.txt spot check): audit user agent,
// 20 s per request, redirects followed up to 10, public addresses only.
http::Client site_client();

struct PageResponse {
  uint16_t status = 0;              // 0 when there was no response at all
  std::optional<std::string> text;  // absent without a response; empty for a non-2xx status
};

// GET within 15 s; a 2xx body's first 2 MiB decoded as UTF-8 (U+FFFD for invalid sequences).
PageResponse fetch_page(const http::Client& client, std::string_view url, std::stop_token stop = {});

// The path of an absolute URL, query and fragment included; "/" for a bare origin.
std::string url_path(std::string_view url);

// Whether robots.txt lets this fetcher (product token VeltoraAudit) fetch the path, read after
// RFC 9309: groups chosen by product token, else "*"; longest match wins, the earlier on a tie.
bool eval_robots_txt(std::string_view robots_txt, std::string_view path);

}  // namespace veltora::siteaudit
