/*
 * Makes one sequential pass over a site and gathers what its audit needs. The input is first
 * reduced to scheme and host; robots.txt is then read and may end the pass before a page is
 * requested. The home page comes next, and without a non-empty body from it nothing further is
 * fetched. After that a single FetchedSite is filled step by step with llms.txt, the sitemap's
 * entry count, linked pages and an FAQ page. The stored robots text is consulted again before each
 * of these later requests, so robots.txt has to be read first.
 */
#include "siteaudit/fetcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "core/charset.h"
#include "core/http_client.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/url_host.h"

namespace veltora::siteaudit {
namespace {

using namespace std::chrono_literals;

// Set on the client and so in force for robots.txt, whose request names no timeout of its own;
// fetch_page sets the shorter one below.
constexpr auto kClientTimeout = 20s;
constexpr auto kPageTimeout = 15s;
constexpr int kMaxRedirects = 10;
// 2 * 1024 * 1024 bytes; a longer body is cut there and the part received is still used.
constexpr size_t kPageBytes = 2'097'152;
// RFC 9309 lets a crawler stop parsing robots.txt after 500 KiB.
constexpr size_t kRobotsBytes = 512 * 1024;
// Larger than the page cap, so candidates that are refused or fail to load can be replaced by
// later links.
constexpr size_t kMaxCandidates = 40;
// Applies when the scope names no limit; a scope's own number is cut to the cap below, so 50
// becomes 30.
constexpr uint32_t kDefaultPageLimit = 6;
constexpr uint32_t kPageLimitCap = 30;
constexpr std::array<std::string_view, 2> kFaqPaths = {"/faq", "/faq.html"};
constexpr std::array<std::string_view, 10> kExcludedEndings = {".css", ".js",  ".png", ".jpg",  ".jpeg",
                                                               ".gif", ".svg", ".ico", ".webp", ".pdf"};
// Lower case because parse_groups folds agent names before they are compared with it.
constexpr std::string_view kProductToken = "veltoraaudit";

// Folds A-Z alone and ignores the locale, so bytes of multi-byte UTF-8 characters pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() && ascii_lower(text.substr(0, lower_prefix.size())) == lower_prefix;
}

// Lines split at LF, a CR before the LF removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The "<=" lets a text ending in LF give one last empty line: "a\n" yields "a" and "". The views
  // point into the text, which must outlive them.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- robots.txt ----

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// RFC 9309 2.2.2: octets outside US-ASCII percent-encoded, encodings of unreserved characters
// decoded, other encodings in upper-case hex, so "/%62az", "/baz" and "/ba%7a" compare equal.
std::string normalize_robots_path(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Both hex digits must exist within the string; a stray "%" or a cut-off "%4" is copied as it
    // stands.
    if (c == '%' && i + 2 < s.size() + 0 && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
      auto v = static_cast<unsigned char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      // "%62" has the value 98, the unreserved "b", and is decoded. "%2f" becomes "%2F" and stays
      // encoded, so an encoded slash never equals a real one. In the same way "%2A" and "%24" in a
      // rule stay literal and do not turn into the wildcards "*" and "$".
      if (unreserved(v)) {
        out.push_back(static_cast<char>(v));
      } else {
        out += '%';
        out += kHex[v >> 4];
        out += kHex[v & 0xf];
      }
      // Skips the two hex digits; the loop's own step passes the "%".
      i += 2;
    } else if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

struct RobotsRule {
  std::string pattern;  // normalised
  bool allow = false;
};

// One set of rules shared by all the agents listed above it.
struct RobotsGroup {
  std::vector<std::string> agents;  // lower case
  std::vector<RobotsRule> rules;
};

// RFC 9309's grammar: a group is a run of user-agent lines followed by its rules; blank lines and
// other records neither end a group nor start one. Comments go before the key is read.
std::vector<RobotsGroup> parse_groups(std::string_view text) {
  std::vector<RobotsGroup> groups;
  // Becomes true at the first user-agent line and stays so; rules met before that belong to no
  // group and are dropped.
  bool open = false;
  // True while the last user-agent, allow or disallow record was a user-agent. This is what joins
  // consecutive agent lines: agent a, agent b, a rule, agent c gives two groups, {a, b} with the
  // rule and {c}. A Sitemap line between two agents leaves it untouched.
  bool after_agent = false;
  for (std::string_view line : lines_of(text)) {
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_ws(line);
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim_ws(line.substr(0, colon)));
    // Cut at the first colon, so a value may contain further colons.
    const std::string_view value = trim_ws(line.substr(colon + 1));
    if (key == "user-agent") {
      if (!(after_agent && open)) {
        groups.emplace_back();
        open = true;
      }
      groups.back().agents.push_back(ascii_lower(value));
      after_agent = true;
    } else if (key == "allow" || key == "disallow") {
      after_agent = false;
      if (!open) continue;
      // An empty Disallow allows everything.
      const bool allow = key == "allow" || value.empty();
      // An empty value is stored as a pattern of length 0. It matches every path but loses to any
      // longer rule that matches.
      groups.back().rules.push_back({normalize_robots_path(value), allow});
    }
  }
  return groups;
}

// The agent's product token: its leading run of letters, "_" and "-".
std::string_view product_token(std::string_view agent) {
  // Expects an agent already in lower case. "veltoraaudit/0.1" gives "veltoraaudit"; "*" gives an
  // empty token.
  size_t n = 0;
  while (n < agent.size() && ((agent[n] >= 'a' && agent[n] <= 'z') || agent[n] == '_' || agent[n] == '-')) ++n;
  return agent.substr(0, n);
}

// "*" matches any run, a final "$" anchors at the end of the path; otherwise a prefix match.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  bool anchored = pattern.ends_with('$');
  if (anchored) pattern.remove_suffix(1);
  size_t p = 0, s = 0;
  size_t star = std::string_view::npos, star_s = 0;
  while (true) {
    if (p == pattern.size()) {
      // Without the anchor the rest of the path does not matter; with it, an early end of the
      // pattern falls through to the retry below.
      if (!anchored || s == path.size()) return true;
    } else if (pattern[p] == '*') {
      star = p++;
      // The star first stands for nothing; star_s is where the text after it is tried.
      star_s = s;
      continue;
    } else if (s < path.size() && pattern[p] == path[s]) {
      ++p, ++s;
      continue;
    }
    // Without a star there is nothing to widen, and once star_s reaches the end of the path the
    // remaining pattern has been tried at each position. As star_s only grows, the loop ends.
    if (star == std::string_view::npos || star_s >= path.size()) return false;
    p = star + 1;
    // Lets the star take one more character and restarts the pattern just behind it.
    s = ++star_s;
  }
}

// No stored robots.txt means no restriction, which is the state read_robots leaves after a 404 or
// 410.
bool robots_allowed(const std::optional<std::string>& robots_txt, std::string_view url) {
  return !robots_txt || eval_robots_txt(*robots_txt, url_path(url));
}

// Deny prefixes are tested first and win over allow prefixes; an empty allow list admits whatever
// is not denied. The tested path includes the query.
bool in_scope(const SiteScope& scope, std::string_view url) {
  const std::string path = url_path(url);
  auto under = [&](const std::string& prefix) { return std::string_view(path).starts_with(prefix); };
  if (std::any_of(scope.deny_paths.begin(), scope.deny_paths.end(), under)) return false;
  return scope.allow_paths.empty() || std::any_of(scope.allow_paths.begin(), scope.allow_paths.end(), under);
}

// ---- the pass ----

Expected<std::string, std::string> base_url_of(std::string_view input) {
  const std::string_view trimmed = trim_ws(input);
  if (trimmed.empty()) return unexpected(std::string("URL 不能为空"));
  std::string text(trimmed);
  if (!starts_with_folded(text, "http://") && !starts_with_folded(text, "https://")) {
    // Another scheme is refused rather than read as a host named after it.
    size_t n = 0;
    while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '+' ||
                               text[n] == '-' || text[n] == '.')) {
      ++n;
    }
    if (n > 0 && std::isalpha(static_cast<unsigned char>(text[0])) && text.compare(n, 3, "://") == 0) {
      return unexpected(std::string("URL 无效：仅支持 http:// 或 https:// 地址"));
    }
    text = "https://" + text;
  }
  auto parsed = parse_url(text);
  if (!parsed) {
    if (parsed.error().kind == UrlErrorKind::MissingHost) return unexpected(std::string("URL 缺少域名"));
    return unexpected("URL 无效：" + parsed.error().message);
  }
  if (!parsed->host || parsed->host->empty()) return unexpected(std::string("URL 缺少域名"));
  return parsed->scheme + "://" + *parsed->host;
}

// Why the pass may not go on after robots.txt, or nothing.
std::optional<std::string> read_robots(const http::Client& client, FetchedSite& site, std::stop_token stop) {
  auto request = http::Request::get(site.base_url + "/robots.txt");
  request.stop = std::move(stop);
  request.follow_redirects = true;
  request.truncate_body_at = kRobotsBytes;
  const http::Result result = client.send(request);
  auto stopped = [](const std::string& why) {
    return fmt::format("{}——为遵守站点抓取规则，本次体检中止（请稍后重试或检查该站 robots.txt 状态）", why);
  };
  if (!result.ok()) return stopped("robots.txt 无法访问：" + result.error().message);
  const http::Response& response = result.value();
  if (response.status == 404 || response.status == 410) return std::nullopt;
  if (response.status >= 200 && response.status <= 299) {
    std::string text = decode_body_text(response.body, response.header("Content-Type").value_or(""));
    if (!trim_ws(text).empty()) {
      // Stored before the test, so that a refusal leaves the refusing text in the result.
      site.robots_txt = std::move(text);
      if (eval_robots_txt(*site.robots_txt, "/")) return std::nullopt;
      return std::string(
          "robots.txt 禁止自动访问该站点（Disallow: /）——请先在 robots.txt 中允许 VeltoraAudit 抓取（Allow: /），或放宽全站限制后重试");
    }
  }
  return stopped(fmt::format("robots.txt 返回 HTTP {}", response.status));
}

// Stricter than the test for the home page: the status must be exactly 200, not just any 2xx.
bool kept(const PageResponse& page) { return page.status == 200 && page.text && !page.text->empty(); }

// Takes the first line that begins with "sitemap:" in any letter case; when its value is empty the
// search ends and the default location is used.
std::string sitemap_url(const FetchedSite& site) {
  if (site.robots_txt) {
    for (std::string_view line : lines_of(*site.robots_txt)) {
      if (line.size() < 8 || !starts_with_folded(line, "sitemap:")) continue;
      std::string_view value = trim_ws(line.substr(line.find(':') + 1));
      if (!value.empty()) return std::string(value);
      break;
    }
  }
  return site.base_url + "/sitemap.xml";
}

// Counts the literal tag without parsing XML. In a sitemap index it therefore counts the listed
// sitemaps, which are not opened.
uint64_t count_loc(std::string_view text) {
  uint64_t count = 0;
  for (size_t at = text.find("<loc>"); at != std::string_view::npos; at = text.find("<loc>", at + 5)) ++count;
  return count;
}

// Collects links in page order by text search for double-quoted href values. Requires site.home to
// be set. Robots rules and scope are left to fetch_rest.
std::vector<std::string> link_candidates(const FetchedSite& site) {
  const std::optional<std::string> host = url_host(site.base_url);
  const std::string_view html = site.home->html;
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() < kMaxCandidates) {
    size_t at = html.find("href=\"", from);
    if (at == std::string_view::npos) break;
    // 6 is the length of the searched text: for href="/a" found at 0, the value runs from 6 up to
    // the quote at 8.
    size_t start = at + 6;
    size_t end = html.find('"', start);
    if (end == std::string_view::npos) break;
    from = start;
    std::string_view value = html.substr(start, end - start);
    if (value.empty()) continue;
    std::string url;
    if (value.starts_with("http://") || value.starts_with("https://")) {
      // Absolute and root-relative links are taken; "//host/x", "page.html" and "mailto:" links
      // are passed over.
      url = value;
    } else if (value.starts_with('/') && !value.starts_with("//")) {
      url = site.base_url + std::string(value);
    } else {
      continue;
    }
    const std::string folded = ascii_lower(url);
    if (std::any_of(kExcludedEndings.begin(), kExcludedEndings.end(),
                    [&](std::string_view ending) { return std::string_view(folded).ends_with(ending); })) {
      continue;
    }
    if (url.find('#') != std::string::npos) continue;
    // Compares hosts and not schemes, so an http link on an https site stays in.
    if (url_host(url) != host) continue;
    // Duplicates are found by exact text; "/a" and "/a/" count as two links.
    if (std::find(out.begin(), out.end(), url) != out.end()) continue;
    out.push_back(std::move(url));
  }
  return out;
}

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Runs after the home page is stored, since the links come from it. A failed request just leaves
// its field empty or its page out; it does not end the pass.
void fetch_rest(const http::Client& client, const SiteScope& scope, FetchedSite& site, const std::stop_token& stop) {
  const std::string llms = site.base_url + "/llms.txt";
  if (robots_allowed(site.robots_txt, llms)) {
    PageResponse page = fetch_page(client, llms, stop);
    if (kept(page)) site.llms_txt = std::move(page.text);
  }

  const std::string sitemap = sitemap_url(site);
  // llms.txt and the sitemap need the consent of robots.txt but are not held to the crawl scope,
  // unlike the pages below.
  if (robots_allowed(site.robots_txt, sitemap)) {
    PageResponse page = fetch_page(client, sitemap, stop);
    if (page.status == 200 && page.text) site.sitemap_url_count = count_loc(*page.text);
  }

  // A max_pages of 0 allows no linked page, yet the FAQ probe further down still runs.
  const uint32_t limit = scope.max_pages ? std::min(*scope.max_pages, kPageLimitCap) : kDefaultPageLimit;
  for (const std::string& candidate : link_candidates(site)) {
    // Counts pages kept, not requests made, so a link that fails to load does not use up a place.
    if (site.pages.size() >= limit) break;
    if (without_trailing_slashes(candidate) == site.base_url) continue;
    if (!robots_allowed(site.robots_txt, candidate) || !in_scope(scope, candidate)) continue;
    PageResponse page = fetch_page(client, candidate, stop);
    if (kept(page)) site.pages.push_back({candidate, std::move(*page.text)});
  }

  // The FAQ probe does not count against the page limit.
  const bool has_faq = std::any_of(site.pages.begin(), site.pages.end(), [](const FetchedPage& page) {
    // The path includes query and fragment, so "/help?topic=FAQ" also counts as an FAQ page and
    // spares the probe.
    return ascii_lower(url_path(page.url)).find("faq") != std::string::npos;
  });
  if (has_faq) return;
  for (std::string_view probe : kFaqPaths) {
    const std::string url = site.base_url + std::string(probe);
    if (!robots_allowed(site.robots_txt, url) || !in_scope(scope, url)) continue;
    PageResponse page = fetch_page(client, url, stop);
    if (kept(page)) {
      site.pages.push_back({url, std::move(*page.text)});
      // The first probe that yields a page ends the search, which keeps it to one FAQ page.
      return;
    }
  }
}

}  // namespace

http::Client site_client() {
  http::ClientOptions options;
  options.user_agent = std::string(kAuditUserAgent);
  options.timeout = kClientTimeout;
  options.max_redirects = kMaxRedirects;
  options.public_addresses_only = true;
  return http::Client(options);
}

PageResponse fetch_page(const http::Client& client, std::string_view url, std::stop_token stop) {
  auto request = http::Request::get(std::string(url));
  request.stop = std::move(stop);
  request.follow_redirects = true;
  request.timeout = kPageTimeout;
  request.truncate_body_at = kPageBytes;
  const http::Result result = client.send(request);
  // An empty result, with status 0 and no text, is how callers recognise that no response came.
  if (!result.ok()) return {};
  const http::Response& response = result.value();
  PageResponse page;
  page.status = static_cast<uint16_t>(response.status);
  // Set for every response, so that a 404 gives an empty text and not an absent one;
  // fetch_site_sources chooses its failure message by this difference.
  page.text.emplace();
  if (response.status >= 200 && response.status <= 299) *page.text = sanitize_utf8(response.body);
  return page;
}

std::string url_path(std::string_view url) {
  size_t from = 0;
  if (size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) from = scheme_end + 3;
  size_t slash = url.find('/', from);
  return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

bool eval_robots_txt(std::string_view robots_txt, std::string_view path) {
  const std::vector<RobotsGroup> groups = parse_groups(robots_txt);
  // Gathers all groups naming the agent, so rules spread over several groups act together. The
  // pointers refer into `groups`, which must stay unchanged while they are in use.
  auto selected = [&](auto&& agent_matches) {
    std::vector<const RobotsGroup*> out;
    for (const auto& group : groups) {
      if (std::any_of(group.agents.begin(), group.agents.end(), agent_matches)) out.push_back(&group);
    }
    return out;
  };
  auto chosen = selected([](const std::string& agent) { return agent != "*" && product_token(agent) == kProductToken; });
  // The "*" groups are a fallback and never add to a group that names this fetcher, even if that
  // one holds no rules.
  if (chosen.empty()) chosen = selected([](const std::string& agent) { return agent == "*"; });

  const std::string target = normalize_robots_path(path);
  // The length compared is that of the normalised pattern. With "Disallow: /a" (2) and "Allow:
  // /a/b" (4), the path "/a/b/c" is allowed and "/a/c" is not.
  const RobotsRule* best = nullptr;
  for (const RobotsGroup* group : chosen) {
    for (const RobotsRule& rule : group->rules) {
      if (!pattern_matches(rule.pattern, target)) continue;
      // On equal length the earlier rule stays.
      if (best == nullptr || rule.pattern.size() > best->pattern.size()) best = &rule;
    }
  }
  // A path that no rule matches is allowed.
  return best == nullptr || best->allow;
}

Expected<std::string, std::string> site_base_url(std::string_view url) { return base_url_of(url); }

Expected<FetchedSite, std::string> fetch_site_sources(std::string_view url, const SiteScope& scope,
                                                      std::stop_token stop) {
  auto base = base_url_of(url);
  if (!base) return unexpected(base.error());
  FetchedSite site;
  site.base_url = *base;
  const http::Client client = site_client();

  if (auto refusal = read_robots(client, site, stop)) {
    site.failure = std::move(*refusal);
    return site;
  }
  // Needs no robots check of its own: read_robots has already tested "/", which is the path of the
  // bare base URL.
  PageResponse home = fetch_page(client, site.base_url, stop);
  // Absent text means no response came; empty text means a status outside 2xx or a 2xx without a
  // body, so the status goes into that message.
  if (!home.text) {
    site.failure = "连接失败或超时（站点不可达）";
  } else if (home.text->empty()) {
    site.failure = fmt::format("首页响应异常（HTTP {}），无法进行内容检查", home.status);
  }
  if (site.failure) {
    // Reached only when robots.txt did not refuse, so its text must go to keep the rule that a
    // failed result holds nothing but a refusing one.
    site.robots_txt.reset();  // kept only as the refusing text
    return site;
  }
  site.home = FetchedPage{site.base_url, std::move(*home.text)};
  fetch_rest(client, scope, site, stop);
  site.home_fetched = true;
  return site;
}

}  // namespace veltora::siteaudit
