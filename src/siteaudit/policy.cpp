/*
 * Turns a fetched site into advice for its owner: a verdict per crawler, a list of items and texts
 * to deploy as robots.txt and llms.txt. build_geo_policy drives it: it sorts the crawlers of
 * kPolicyCrawlers into one Tallies record, and both the robots items and the suggested robots.txt
 * are written from that record. An llms.txt that exists is also checked with real requests and
 * pauses, so the call can block for seconds. The sitemap flag is set last, just before the
 * suggested robots.txt is built from the finished tallies. geo_policy_value then maps the result
 * to JSON.
 */
#include "siteaudit/policy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "core/http_client.h"
#include "core/json_util.h"
#include "core/unicode.h"
#include "core/url_host.h"
#include "siteaudit/checks.h"
#include "siteaudit/fetcher.h"
#include "siteaudit/robots_eval.h"

namespace veltora::siteaudit {
namespace {

constexpr size_t kLabelChars = 40;
constexpr size_t kSummaryChars = 80;

// Keeps leading white space and cuts only the tail: the length runs from the start of the text to
// the end of the trimmed view, so " a " gives offset 1 plus size 1, hence " a". The subtraction
// needs trim_ws to return a view into the same text; an all-blank text is answered separately and
// doesn't rely on that.
std::string_view trim_end_ws(std::string_view text) {
  std::string_view trimmed = trim_ws(text);
  return trimmed.empty() ? text.substr(0, 0) : text.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - text.data()));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// A partial block counts as a block here, so a crawler kept from a single folder is still listed
// for release.
bool blocked_or_partial(RobotsVerdict v) { return v == RobotsVerdict::blocked || v == RobotsVerdict::partial; }

// Working record of one build_geo_policy call. The pointers refer to elements of kPolicyCrawlers,
// which has static storage, so they stay valid and can be compared by address.
struct Tallies {
  // Domestic and overseas crawlers that get a live Allow group: the blocked or partial ones, or
  // all of them when robots.txt is absent or mentions none.
  std::vector<const PolicyCrawler*> allow_list;
  // Training crawlers found blocked or partial; they are suggested only as commented-out lines.
  std::vector<const PolicyCrawler*> training_list;
  std::vector<std::string> blocked_domestic, blocked_overseas;
  size_t allowed = 0;  // domestic and overseas
  bool robots_absent = false;
  // Also true when robots.txt is absent, so users of this flag test robots_absent first where the
  // two cases need different texts.
  bool none_mentioned = false;
  bool sitemap_undeclared = false;
};

// The initialisers follow the member order of PolicyItem, so reordering that struct would silently
// swap texts of the same type.
PolicyItem item(std::string_view id, std::string_view priority, std::string_view category, std::string title,
                std::string detail, std::string_view advice, std::string_view related_check) {
  return {std::string(id),     std::string(priority), std::string(category),
          std::move(title),    std::move(detail),     std::string(advice),
          std::string(related_check)};
}

// Appends to the site's own rules instead of replacing them. A crawler blocked by its own
// "Disallow: /" gains a second group with "Allow: /"; eval_robots_for_bot merges both groups, and
// at equal length 1 the Allow wins. A crawler blocked only through "*" is now named, so the "*"
// group no longer decides for it.
std::string suggested_robots_txt(const FetchedSite& site, const Tallies& t) {
  std::string out = site.robots_txt ? std::string(trim_end_ws(*site.robots_txt)) : "User-agent: *\nAllow: /\n";
  out += "\n\n# ===== AI 爬虫策略（Veltora GEO 体检建议）=====\n";
  if (t.robots_absent) out += "# 你的站点此前没有 robots.txt：以下为完整建议版（放行 AI 爬虫 + 允许常规抓取）。\n\n";
  if (!t.robots_absent && t.none_mentioned) {
    out += "# 显式声明比沉默更可控：未声明时各家 AI 爬虫对未知 UA 的默认行为不一致。\n\n";
  }
  for (const PolicyCrawler* c : t.allow_list) {
    out += fmt::format("# {}：{}\nUser-agent: {}\nAllow: /\n\n", c->vendor, c->affects, c->ua);
  }
  // Each line is written behind "#", so deploying the file unchanged leaves the training crawlers'
  // access as it was.
  if (!t.training_list.empty()) {
    out += "# 以下为训练类采集（是否放行属商业决策，默认保持注释不生效）：\n";
    for (const PolicyCrawler* c : t.training_list) out += fmt::format("# User-agent: {}\n# Allow: /\n", c->ua);
    out += "\n";
  }
  // Without a sitemap URL found on the site, the line would announce a file nobody has seen, so
  // both conditions are needed.
  if (t.sitemap_undeclared && site.sitemap_url_count > 0) {
    // The base may end in slashes; left in place they would produce "//sitemap.xml".
    std::string_view base = site.base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    out += fmt::format("Sitemap: {}/sitemap.xml\n", base);
  }
  return out;
}

// Adds the robots items in the order shown to the user, without sorting by priority. It reads the
// tallies after the allow list has been completed, but names and counts blocked crawlers from the
// separate blocked lists, so crawlers added merely for explicit permission are not reported as
// blocked.
void robots_items(const Tallies& t, std::vector<PolicyItem>& items) {
  if (t.robots_absent) {
    items.push_back(item("robots_missing", "high", "robots", "robots.txt 未部署",
                         "站点根目录未发现 robots.txt——AI 爬虫与搜索引擎都无法获得抓取指引。",
                         "已在下方生成含 AI 爬虫策略的完整建议版 robots.txt：复制内容 → 上传到网站根目录 → 重新体检验证。",
                         "robots_exists"));
  }
  if (!t.blocked_domestic.empty()) {
    items.push_back(item("robot_allow_domestic", "high", "robots",
                         fmt::format("{} 个国内相关 AI 爬虫被拦截：{}", t.blocked_domestic.size(), join(t.blocked_domestic, "、")),
                         "这些爬虫与豆包/华为/百度生态直接相关，被拦截意味着对应平台的抓取通道被关闭。",
                         "建议放行：下方建议版 robots.txt 已生成对应放行段，复制部署后重新体检验证。", "robots_ai_allow"));
  }
  if (!t.blocked_overseas.empty()) {
    items.push_back(item("robot_allow_overseas", "medium", "robots",
                         fmt::format("{} 个海外 AI 爬虫被拦截：{}", t.blocked_overseas.size(), join(t.blocked_overseas, "、")),
                         "影响 ChatGPT/Claude/Perplexity 等海外平台对你站点内容的获取（面向海外客户时才相关）。",
                         "建议版 robots.txt 已包含放行段；仅面向国内市场时可自行决定是否部署该部分。", "robots_ai_allow"));
  }
  if (!t.training_list.empty()) {
    std::vector<std::string> names;
    for (const PolicyCrawler* c : t.training_list) names.emplace_back(c->ua);
    items.push_back(item("robot_training_neutral", "low", "robots", "训练类采集被拦截：" + join(names, "、"),
                         "训练类爬虫决定内容是否进入模型训练语料；屏蔽不影响其搜索/引用通道。",
                         "是否放行属商业决策：放行=内容可能进入未来训练语料，屏蔽=不进入。建议版文件中保持注释不生效，需要时取消注释。",
                         "robots_ai_allow"));
  }
  // An absent file also sets none_mentioned; without this return the owner would get a second item
  // about a robots.txt that doesn't exist.
  if (t.robots_absent) return;
  // A "*" group counts as a mention, because eval_robots_for_bot falls back to it. With
  // "User-agent: *" and an empty Disallow every crawler is allowed, and the item below reports 8:
  // three domestic and five overseas.
  if (t.none_mentioned) {
    items.push_back(item("robot_unmentioned", "medium", "robots", "robots.txt 未显式声明任何 AI 爬虫",
                         "未声明时，各家 AI 爬虫对未知 UA 的默认行为不一致——显式声明更可控。",
                         "建议版 robots.txt 已为各 AI 爬虫生成显式放行段，复制部署即可。", "robots_ai_allow"));
  } else if (t.allowed > 0 && t.allow_list.empty()) {
    items.push_back(item("robot_ok", "low", "robots", fmt::format("AI 爬虫通道正常（已放行 {} 个）", t.allowed),
                         "国内与海外相关 AI 爬虫均未被拦截。", "保持现状即可。", "robots_ai_allow"));
  }
}

}  // namespace

std::vector<std::string> collect_llms_links(std::string_view llms_txt) {
  std::vector<std::string> out;
  for (std::string_view line : text_lines(llms_txt)) {
    if (out.size() >= kSpotCheckCollected) break;
    // Indented list items count as link lines here, as they do in check_llms_structure.
    line = trim_start_ws(line);
    if (line.size() < 3 || !line.starts_with("- [")) continue;
    size_t open = line.find("](");
    if (open == std::string_view::npos) continue;
    size_t close = line.find(')', open + 2);
    if (close == std::string_view::npos) continue;
    // For "- [a](b)" the "](" is at 4 and the ")" at 7, so the URL starts at 6 and has length 7 -
    // 4 - 2 = 1.
    std::string_view url = trim_ws(line.substr(open + 2, close - open - 2));
    // Relative links count for the structure check only: there is nothing absolute to request.
    if (url.empty() || !(url.starts_with("http://") || url.starts_with("https://"))) continue;
    if (std::find(out.begin(), out.end(), url) != out.end()) continue;
    out.emplace_back(url);
  }
  return out;
}

SpotCheck spot_check_llms_links(const FetchedSite& site, const std::vector<std::string>& links,
                                const SpotCheckTimings& timings) {
  SpotCheck result;
  // Counts links looked at, including those robots.txt keeps from being requested. Seven collected
  // links give 5.
  result.checked = std::min(links.size(), kSpotCheckRequested);
  if (links.empty()) return result;
  // The links come from the site and may name any host: the fetcher's guarded client refuses
  // private and reserved addresses on every hop.
  const http::Client client = site_client();
  // Stays empty when the base URL yields no host. The test below checks it first, since two empty
  // optionals compare equal and an unparsable link would then pass for one on the audited host.
  const std::optional<std::string> site_host = url_host(site.base_url);
  for (size_t i = 0; i < result.checked; ++i) {
    const std::string& url = links[i];
    // The audit obeys the audited site's robots.txt in every request it makes.
    const bool disallowed = site.robots_txt && site_host && url_host(url) == site_host &&
                            !eval_robots_txt(*site.robots_txt, url_path(url));
    // A disallowed link is neither requested nor called broken: nothing is known about its state.
    if (!disallowed) {
      auto request = http::Request::get(url);
      request.follow_redirects = true;
      request.timeout = timings.request_timeout;
      request.truncate_body_at = 0;  // the status is all the check reads
      const http::Result answer = client.send(request);
      const bool reachable = answer.ok() && answer.value().status >= 200 && answer.value().status <= 399;
      if (!reachable) result.broken.push_back(url);
    }
    // The pause follows skipped links and the last one too, so five links cost at least 1500 ms
    // with the default timings.
    std::this_thread::sleep_for(timings.pause);
  }
  return result;
}

// The caller passes the same out, seen and count for a whole file; together they carry the
// duplicate check and the line limit from call to call.
void push_page_link_line(std::string_view url, std::string_view title, std::string& out,
                         std::vector<std::string>& seen, size_t& count) {
  url = trim_ws(url);
  if (url.empty()) return;
  if (std::find(seen.begin(), seen.end(), url) != seen.end() || count >= kMaxPageLines) return;
  seen.emplace_back(url);
  ++count;
  size_t from = 0;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) from = scheme + 3;
  size_t slash = url.find('/', from);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  const std::string_view trimmed = trim_ws(title);
  // A blank title falls back to the path, so the link text is never empty.
  const std::string_view label = trimmed.empty() ? path : take_scalars(trimmed, kLabelChars);
  out += fmt::format("- [{}]({}): {}\n", label, url, path);
}

std::string build_suggested_llms_txt(const FetchedSite& site, std::string_view brand, std::string_view description) {
  const std::string_view name = trim_ws(brand);
  std::string summary(trim_ws(description));
  if (summary.empty()) {
    summary = std::string(name) + "官方网站与产品服务介绍。";
  } else {
    // A line feed inside the description would end the "> " line early, so line feeds become
    // spaces before the text is shortened.
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    // The explicit std::string copies the view before the assignment, which would otherwise read
    // from the buffer it is overwriting.
    summary = std::string(take_scalars(summary, kSummaryChars));
  }
  std::string out = fmt::format("# {}\n> {}\n\n## 核心页面\n", name, summary);
  std::vector<std::string> seen;
  size_t count = 0;
  // The home page goes first to be sure of a place under the line limit; if it turns up again
  // among the pages, the seen list drops it.
  if (site.home) push_page_link_line(site.home->url, page_title(site.home->html).value_or("首页"), out, seen, count);
  for (const FetchedPage& page : site.pages) {
    push_page_link_line(page.url, page_title(page.html).value_or(""), out, seen, count);
  }
  // Keeps the section from being empty when no page was fetched.
  if (count == 0) out += fmt::format("- [首页]({}): 品牌官网首页\n", site.base_url);
  out += "\n<!-- 由Veltora GEO 体检基于实际抓取页面生成，部署前请核对链接与描述 -->\n";
  return out;
}

GeoPolicy build_geo_policy(const FetchedSite& site, std::string_view brand, std::string_view description,
                           const SpotCheckTimings& timings) {
  GeoPolicy policy;
  Tallies t;
  t.robots_absent = !site.robots_txt.has_value();
  RobotsRules rules;
  if (site.robots_txt) {
    policy.robots_current = *site.robots_txt;
    rules = parse_robots_txt(*site.robots_txt);
  }

  // Starts true and is cleared by the first crawler with a verdict other than unmentioned.
  t.none_mentioned = true;
  for (const PolicyCrawler& crawler : kPolicyCrawlers) {
    const RobotsVerdict verdict =
        t.robots_absent ? RobotsVerdict::unmentioned : eval_robots_for_bot(rules.groups, crawler.ua);
    policy.bot_verdicts.push_back({std::string(crawler.ua), std::string(crawler.vendor),
                                   std::string(crawler_tier_text(crawler.tier)),
                                   std::string(robots_verdict_text(verdict)), std::string(crawler.affects)});
    if (verdict != RobotsVerdict::unmentioned) t.none_mentioned = false;
    const bool searchable = crawler.tier != CrawlerTier::training;
    if (blocked_or_partial(verdict)) {
      // Only the domestic and overseas tiers feed the named blocked lists; training crawlers are
      // reported from training_list.
      if (crawler.tier == CrawlerTier::domestic) t.blocked_domestic.emplace_back(crawler.ua);
      if (crawler.tier == CrawlerTier::overseas) t.blocked_overseas.emplace_back(crawler.ua);
      (searchable ? t.allow_list : t.training_list).push_back(&crawler);
    } else if (verdict == RobotsVerdict::allowed && searchable) {
      ++t.allowed;
    }
  }
  // With no verdict at all, every non-training crawler gets an explicit Allow group, in table
  // order. This must come before the suggested robots.txt is built, and leaves the allowed count
  // at 0.
  if (t.robots_absent || t.none_mentioned) {
    for (const PolicyCrawler& crawler : kPolicyCrawlers) {
      if (crawler.tier == CrawlerTier::training) continue;
      if (std::find(t.allow_list.begin(), t.allow_list.end(), &crawler) == t.allow_list.end()) {
        t.allow_list.push_back(&crawler);
      }
    }
  }
  robots_items(t, policy.items);

  if (!site.llms_txt) {
    policy.items.push_back(item("llms_missing", "high", "llms", "llms.txt 未部署",
                                "llms.txt 是写给 AI 看的站点说明文件（站点名 + 一句话定位 + 核心页面链接）。",
                                "下方已基于体检实际抓取到的页面生成建议版，复制内容 → 命名为 llms.txt → 上传到网站根目录。",
                                "llms_txt"));
    policy.llms_suggested = build_suggested_llms_txt(site, brand, description);
  } else {
    policy.llms_current = *site.llms_txt;
    const std::vector<std::string> problems = check_llms_structure(*site.llms_txt);
    if (!problems.empty()) {
      policy.items.push_back(item("llms_structure", "medium", "llms", "llms.txt 结构待优化", join(problems, "；"),
                                  "下方已按规范结构生成建议版（保留你原有内容意图），核对后替换部署。", "llms_txt"));
      // The suggestion is generated only for a missing or badly structured file; a well-formed
      // llms.txt leaves it null.
      policy.llms_suggested = build_suggested_llms_txt(site, brand, description);
    } else {
      policy.items.push_back(item("llms_ok", "low", "llms", "llms.txt 结构符合规范", "H1 / 简介行 / 分节 / 链接结构齐备。",
                                  "保持现状，内容更新时记得同步链接。", "llms_txt"));
    }
    // Runs whatever the structure check found, because dead links are a separate problem from
    // missing headings.
    const SpotCheck check = spot_check_llms_links(site, collect_llms_links(*site.llms_txt), timings);
    if (!check.broken.empty()) {
      policy.items.push_back(item("llms_freshness", "low", "llms",
                                  fmt::format("llms.txt 有 {} 条链接不可达", check.broken.size()),
                                  fmt::format("抽检前 {} 条链接：{} 失效（{}）", check.checked, check.broken.size(),
                                              join(check.broken, "、")),
                                  "更新或移除失效链接后重新部署——失效链接会消耗 AI 对站点的信任。", "llms_txt"));
    }
  }

  // Set after robots_items, which doesn't read it; the sitemap item therefore comes after the llms
  // items.
  t.sitemap_undeclared = t.robots_absent || rules.sitemaps.empty();
  if (t.sitemap_undeclared && site.sitemap_url_count > 0) {
    policy.items.push_back(item(
        "robot_sitemap", "low", "robots", "robots.txt 未声明 Sitemap",
        fmt::format("站点存在 sitemap（{} 个 URL）但 robots.txt 未声明，爬虫发现全站内容少一条捷径。", site.sitemap_url_count),
        "建议版 robots.txt 已补 Sitemap 行。", "sitemap"));
  }
  // No suggestion is made only when robots.txt exists, covers the crawlers by name or "*", blocks
  // none of them and declares a sitemap.
  if (t.robots_absent || !t.allow_list.empty() || !t.training_list.empty() || t.none_mentioned || t.sitemap_undeclared) {
    policy.robots_suggested = suggested_robots_txt(site, t);
  }
  return policy;
}

nlohmann::ordered_json geo_policy_value(const GeoPolicy& policy) {
  using nlohmann::ordered_json;
  // Absent texts are written as null instead of being left out, so the set of keys is the same for
  // every policy. Both branches build an ordered_json to give the conditional one type.
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json items = ordered_json::array();
  for (const PolicyItem& i : policy.items) {
    ordered_json o = ordered_json::object();
    o["id"] = i.id;
    o["priority"] = i.priority;
    o["category"] = i.category;
    o["title"] = i.title;
    o["detail"] = i.detail;
    o["advice"] = i.advice;
    o["related_check"] = text_or_null(i.related_check);
    items.push_back(std::move(o));
  }
  ordered_json verdicts = ordered_json::array();
  for (const BotVerdict& v : policy.bot_verdicts) {
    ordered_json o = ordered_json::object();
    o["ua"] = v.ua;
    o["vendor"] = v.vendor;
    o["tier"] = v.tier;
    o["verdict"] = v.verdict;
    o["affects"] = v.affects;
    verdicts.push_back(std::move(o));
  }
  ordered_json out = ordered_json::object();
  out["engine"] = policy.engine;
  out["items"] = std::move(items);
  out["bot_verdicts"] = std::move(verdicts);
  out["robots_current"] = text_or_null(policy.robots_current);
  out["robots_suggested"] = text_or_null(policy.robots_suggested);
  out["llms_current"] = text_or_null(policy.llms_current);
  out["llms_suggested"] = text_or_null(policy.llms_suggested);
  return out;
}

std::string geo_policy_text(const GeoPolicy& policy) { return dump_compact(geo_policy_value(policy)); }

}  // namespace veltora::siteaudit
