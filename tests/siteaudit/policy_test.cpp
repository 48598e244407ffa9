// GEO policy over fetched sites: verdicts, items and both suggested files byte for byte. Sites
// without absolute llms.txt links make no request at all, so these cases need no server.

#include "siteaudit/policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "siteaudit/fetcher.h"

namespace {

using veltora::siteaudit::build_geo_policy;
using veltora::siteaudit::FetchedPage;
using veltora::siteaudit::FetchedSite;
using veltora::siteaudit::GeoPolicy;

// Opens with two newlines because the site's own text loses its trailing whitespace before this
// section is appended; together they leave one blank line in between. With an empty robots.txt the
// suggestion simply begins with them.
const std::string kHeader = "\n\n# ===== AI 爬虫策略（Veltora GEO 体检建议）=====\n";
const std::string kWasAbsent = "# 你的站点此前没有 robots.txt：以下为完整建议版（放行 AI 爬虫 + 允许常规抓取）。\n\n";
// Expected where a robots.txt exists but covers none of the known crawlers. A missing file gets
// kWasAbsent instead.
const std::string kExplicit = "# 显式声明比沉默更可控：未声明时各家 AI 爬虫对未知 UA 的默认行为不一致。\n\n";
// Separate from the other groups because one case expects it alone, when GPTBot is the sole
// blocked crawler.
const std::string kGptGroup = "# OpenAI：ChatGPT 训练采集\nUser-agent: GPTBot\nAllow: /\n\n";
// Three domestic and five overseas crawlers in table order. Each group ends in a blank line, so
// whatever follows can be appended directly.
const std::string kEightGroups =
    "# 字节跳动：字节系公开爬虫，豆包/抖音内容生态关联（依赖关系为公开信息推断，非官方证实）\nUser-agent: Bytespider\nAllow: /\n\n"
    "# 华为：华为系爬虫，百合智搜/华为生态\nUser-agent: PetalBot\nAllow: /\n\n"
    "# 百度：百度搜索收录爬虫（文心系语料的间接来源之一）\nUser-agent: Baiduspider\nAllow: /\n\n" +
    kGptGroup +
    "# OpenAI：ChatGPT 联网搜索引用\nUser-agent: OAI-SearchBot\nAllow: /\n\n"
    "# OpenAI：ChatGPT 用户会话实时抓取\nUser-agent: ChatGPT-User\nAllow: /\n\n"
    "# Anthropic：Claude 采集\nUser-agent: ClaudeBot\nAllow: /\n\n"
    "# Perplexity：Perplexity 检索引用\nUser-agent: PerplexityBot\nAllow: /\n\n";
// Each line is commented out, so adding this block changes no rule. It is expected where the
// training crawlers are blocked or partial, and not where they are allowed or unmentioned.
const std::string kTraining =
    "# 以下为训练类采集（是否放行属商业决策，默认保持注释不生效）：\n"
    "# User-agent: Google-Extended\n# Allow: /\n# User-agent: Applebot-Extended\n# Allow: /\n"
    "# User-agent: CCBot\n# Allow: /\n# User-agent: Amazonbot\n# Allow: /\n# User-agent: Meta-ExternalAgent\n# Allow: /\n\n";
// Expected when the site has sitemap URLs and its robots.txt has no Sitemap line. If either
// condition fails, the line is left out.
const std::string kSitemapLine = "Sitemap: https://site.test/sitemap.xml\n";
const std::string kClosing = "\n<!-- 由Veltora GEO 体检基于实际抓取页面生成，部署前请核对链接与描述 -->\n";
// Just enough to pass the structure check: one H1, an intro line, a section and five links, which
// is the minimum.
const std::string kGoodLlms = "# Acme\n> 一句话\n## 页面\n- [a](/a)\n- [b](/b)\n- [c](/c)\n- [d](/d)\n- [e](/e)\n";

// Table order: three domestic, five overseas, five for training. The expected verdict strings are
// read by position, so adding or moving a crawler also means changing them, the count of 13 and
// the substr lengths below.
const std::vector<std::string> kUas = {"Bytespider",      "PetalBot",          "Baiduspider", "GPTBot",
                                       "OAI-SearchBot",   "ChatGPT-User",      "ClaudeBot",   "PerplexityBot",
                                       "Google-Extended", "Applebot-Extended", "CCBot",       "Amazonbot",
                                       "Meta-ExternalAgent"};

// Gives the same comma-separated form as verdicts_of, so the two strings can be compared directly.
std::string all(const std::string& verdict) {
  std::string out;
  for (size_t i = 0; i < 13; ++i) out += (i ? "," : "") + verdict;
  return out;
}

// Rows use designated initializers, which must follow the declaration order. A row without robots
// means no robots.txt, one without llms gets the well-formed file, and an empty titles list means
// titles are not compared. An unset robots_suggested is an expectation in itself: the policy must
// offer no suggestion.
struct Case {
  std::string name;
  std::optional<std::string> robots;
  std::optional<std::string> llms = kGoodLlms;
  uint64_t sitemap = 0;
  // expected
  std::string verdicts;  // comma-separated, table order
  std::vector<std::string> items;
  std::vector<std::string> titles;  // of the crawler items, in order (when not empty)
  std::optional<std::string> robots_suggested;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // With no file to keep, the suggestion starts from a star group that allows everything. The
  // training block is not expected, because an unmentioned crawler is not a blocked one.
  out.push_back({.name = "no robots.txt, no llms.txt, a sitemap",
                 .llms = std::nullopt,
                 .sitemap = 3,
                 .verdicts = all("unmentioned"),
                 .items = {"robots_missing", "llms_missing", "robot_sitemap"},
                 .titles = {"robots.txt 未部署"},
                 .robots_suggested = "User-agent: *\nAllow: /\n" + kHeader + kWasAbsent + kEightGroups + kSitemapLine});
  out.push_back({.name = "no robots.txt, no sitemap",
                 .verdicts = all("unmentioned"),
                 .items = {"robots_missing", "llms_ok"},
                 .robots_suggested = "User-agent: *\nAllow: /\n" + kHeader + kWasAbsent + kEightGroups});
  // Blocked crawlers are reported as one item per tier, not one per crawler. The site's Disallow
  // stays in the suggestion; the appended groups still take effect because a crawler with its own
  // group does not use the star group.
  out.push_back({.name = "everything disallowed",
                 .robots = "User-agent: *\nDisallow: /\n",
                 .verdicts = all("blocked"),
                 .items = {"robot_allow_domestic", "robot_allow_overseas", "robot_training_neutral", "llms_ok"},
                 .titles = {"3 个国内相关 AI 爬虫被拦截：Bytespider、PetalBot、Baiduspider",
                            "5 个海外 AI 爬虫被拦截：GPTBot、OAI-SearchBot、ChatGPT-User、ClaudeBot、PerplexityBot",
                            "训练类采集被拦截：Google-Extended、Applebot-Extended、CCBot、Amazonbot、Meta-ExternalAgent"},
                 .robots_suggested = "User-agent: *\nDisallow: /" + kHeader + kEightGroups + kTraining});
  // Partial is treated like blocked, with the same three items and the same groups. The closing
  // CRLFs are trimmed, while the one inside the text is kept as it was.
  out.push_back({.name = "one folder disallowed is partial",
                 .robots = "User-agent: *\r\nDisallow: /admin\r\n\r\n",
                 .sitemap = 2,
                 .verdicts = all("partial"),
                 .items = {"robot_allow_domestic", "robot_allow_overseas", "robot_training_neutral", "llms_ok",
                           "robot_sitemap"},
                 .robots_suggested = "User-agent: *\r\nDisallow: /admin" + kHeader + kEightGroups + kTraining + kSitemapLine});
  // The title says 8 and not 13: the five training crawlers are allowed as well but are not
  // counted.
  out.push_back({.name = "empty Disallow allows all",
                 .robots = "User-agent: *\nDisallow:\n",
                 .verdicts = all("allowed"),
                 .items = {"robot_ok", "llms_ok"},
                 .titles = {"AI 爬虫通道正常（已放行 8 个）"},
                 .robots_suggested = "User-agent: *\nDisallow:" + kHeader});
  // "allowed" plus its comma is 8 characters, so 9 * 8 - 1 = 71 keeps nine verdicts without a
  // trailing comma; three, one and nine make 13. The existing Sitemap line names a different file,
  // yet it is enough to prevent both the sitemap item and an added line.
  out.push_back({.name = "GPTBot blocked, the rest allowed",
                 .robots = "User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\nSitemap: https://site.test/s.xml\n",
                 .sitemap = 9,
                 .verdicts = "allowed,allowed,allowed,blocked," + all("allowed").substr(0, 9 * 8 - 1),
                 .items = {"robot_allow_overseas", "llms_ok"},
                 .titles = {"1 个海外 AI 爬虫被拦截：GPTBot"},
                 .robots_suggested = "User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\nSitemap: https://site.test/s.xml" +
                                     kHeader + kGptGroup});
  out.push_back({.name = "no known crawler and no star group",
                 .robots = "User-agent: SomeBot\nDisallow: /private\nSitemap: https://site.test/sitemap.xml\n",
                 .verdicts = all("unmentioned"),
                 .items = {"robot_unmentioned", "llms_ok"},
                 .titles = {"robots.txt 未显式声明任何 AI 爬虫"},
                 .robots_suggested = "User-agent: SomeBot\nDisallow: /private\nSitemap: https://site.test/sitemap.xml" +
                                     kHeader + kExplicit + kEightGroups});
  // "unmentioned" plus its comma is 12 characters, so 10 * 12 - 1 = 119 keeps ten verdicts; two,
  // one and ten make 13. One allowed crawler with none blocked is enough for robot_ok, and the
  // unmentioned ones then get no suggested groups.
  out.push_back({.name = "Baiduspider only",
                 .robots = "User-agent: Baiduspider\nAllow: /",
                 .sitemap = 2,
                 .verdicts = "unmentioned,unmentioned,allowed," + all("unmentioned").substr(0, 10 * 12 - 1),
                 .items = {"robot_ok", "llms_ok", "robot_sitemap"},
                 .titles = {"AI 爬虫通道正常（已放行 1 个）"},
                 .robots_suggested = "User-agent: Baiduspider\nAllow: /" + kHeader + kSitemapLine});
  // An empty file still counts as deployed, so the item is robot_unmentioned and not
  // robots_missing, and no star group is put in front.
  out.push_back({.name = "empty robots.txt",
                 .robots = "",
                 .verdicts = all("unmentioned"),
                 .items = {"robot_unmentioned", "llms_ok"},
                 .robots_suggested = kHeader + kExplicit + kEightGroups});
  // No crawler is held back and the Sitemap line is already there, so the suggestion is absent,
  // not a copy of the current file.
  out.push_back({.name = "allow-all with a Sitemap line",
                 .robots = "User-agent: *\nAllow: /\nSitemap: https://site.test/sitemap.xml\n",
                 .sitemap = 5,
                 .verdicts = all("allowed"),
                 .items = {"robot_ok", "llms_ok"},
                 .robots_suggested = std::nullopt});
  // The last line holds a single space. Trimming removes it along with the newlines, so the header
  // comes straight after "Allow: /".
  out.push_back({.name = "allow-all without a Sitemap line",
                 .robots = "User-agent: *\nAllow: /\n \n",
                 .sitemap = 5,
                 .verdicts = all("allowed"),
                 .items = {"robot_ok", "llms_ok", "robot_sitemap"},
                 .robots_suggested = "User-agent: *\nAllow: /" + kHeader + kSitemapLine});
  // Two H1 lines, no intro, no section and too few links are four problems, yet they are folded
  // into a single llms_structure item.
  out.push_back({.name = "llms.txt with every structure problem",
                 .robots = "User-agent: *\nAllow: /\nSitemap: https://site.test/sitemap.xml\n",
                 .llms = "# A\n# B\n- [关于](/about)\n  - [联系](/contact)\n",
                 .verdicts = all("allowed"),
                 .items = {"robot_ok", "llms_structure"},
                 .robots_suggested = std::nullopt});
  return out;
}

// Robots and llms stay optional all the way through, because an absent file and an empty one lead
// to different items.
FetchedSite site_with(const std::optional<std::string>& robots, const std::optional<std::string>& llms,
                      uint64_t sitemap) {
  FetchedSite site;
  site.base_url = "https://site.test";
  site.home = FetchedPage{"https://site.test", "<title>Acme 首页</title><p>hi</p>"};
  site.home_fetched = true;
  site.robots_txt = robots;
  site.llms_txt = llms;
  site.sitemap_url_count = sitemap;
  return site;
}

std::string verdicts_of(const GeoPolicy& p) {
  std::string out;
  for (size_t i = 0; i < p.bot_verdicts.size(); ++i) out += (i ? "," : "") + p.bot_verdicts[i].verdict;
  return out;
}

TEST(GeoPolicy, RobotsAndLlmsCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const FetchedSite site = site_with(c.robots, c.llms, c.sitemap);
    const GeoPolicy p = build_geo_policy(site, "Acme", "");
    EXPECT_EQ(p.engine, "rules-v1");
    // Must be ASSERT: the loop below indexes 13 entries and would read past the end of a shorter
    // list.
    ASSERT_EQ(p.bot_verdicts.size(), 13u);
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(p.bot_verdicts[i].ua, kUas[i]);
    EXPECT_EQ(verdicts_of(p), c.verdicts);
    std::vector<std::string> ids, robot_titles;
    for (const auto& item : p.items) {
      ids.push_back(item.id);
      // The sitemap item shares the robots category but is not about crawlers, so its title is
      // kept out of the comparison.
      if (item.category == "robots" && item.id != "robot_sitemap") robot_titles.push_back(item.title);
      EXPECT_TRUE(item.related_check.has_value());
    }
    EXPECT_EQ(ids, c.items);
    if (!c.titles.empty()) {
      EXPECT_EQ(robot_titles, c.titles);
    }
    EXPECT_EQ(p.robots_current, c.robots);
    EXPECT_EQ(p.robots_suggested, c.robots_suggested);
    EXPECT_EQ(p.llms_current, c.llms);
    // The first operand guards the dereference when llms is unset. A missing or badly structured
    // llms.txt must bring a suggestion, and the well-formed one must not.
    EXPECT_EQ(p.llms_suggested.has_value(), !c.llms || *c.llms != kGoodLlms);
  }
}

TEST(GeoPolicy, ItemTexts) {
  struct Expect {
    std::string id, priority, category, title, detail, advice, related;
  };
  // Chosen to give one item of each priority. The four llms.txt problems come back joined by a
  // full-width semicolon in a fixed order, and the sitemap count of 3 reappears in the text of the
  // last item.
  FetchedSite site = site_with(std::nullopt, "# A\n# B\n- [关于](/about)\n  - [联系](/contact)\n", 3);
  GeoPolicy p = build_geo_policy(site, "Acme", "");
  const std::vector<Expect> want = {
      {"robots_missing", "high", "robots", "robots.txt 未部署",
       "站点根目录未发现 robots.txt——AI 爬虫与搜索引擎都无法获得抓取指引。",
       "已在下方生成含 AI 爬虫策略的完整建议版 robots.txt：复制内容 → 上传到网站根目录 → 重新体检验证。", "robots_exists"},
      {"llms_structure", "medium", "llms", "llms.txt 结构待优化",
       "发现 2 个 H1 标题行，应仅保留 1 个；缺少简介行（以 > 开头的一句话定位）；没有任何 ## 分节；链接行仅 2 条（建议 ≥5 条核心页面）",
       "下方已按规范结构生成建议版（保留你原有内容意图），核对后替换部署。", "llms_txt"},
      {"robot_sitemap", "low", "robots", "robots.txt 未声明 Sitemap",
       "站点存在 sitemap（3 个 URL）但 robots.txt 未声明，爬虫发现全站内容少一条捷径。", "建议版 robots.txt 已补 Sitemap 行。",
       "sitemap"},
  };
  ASSERT_EQ(p.items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& got = p.items[i];
    EXPECT_EQ(got.id, want[i].id);
    EXPECT_EQ(got.priority, want[i].priority);
    EXPECT_EQ(got.category, want[i].category);
    EXPECT_EQ(got.title, want[i].title);
    EXPECT_EQ(got.detail, want[i].detail);
    EXPECT_EQ(got.advice, want[i].advice);
    EXPECT_EQ(got.related_check, want[i].related);
  }

  // Blocking everything puts the domestic, overseas and training items at 0 to 2 and the missing
  // llms.txt at 3; the indexes below rely on that order.
  site = site_with("User-agent: *\nDisallow: /\n", std::nullopt, 0);
  p = build_geo_policy(site, "Acme", "");
  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[0].detail, "这些爬虫与豆包/华为/百度生态直接相关，被拦截意味着对应平台的抓取通道被关闭。");
  EXPECT_EQ(p.items[1].advice, "建议版 robots.txt 已包含放行段；仅面向国内市场时可自行决定是否部署该部分。");
  EXPECT_EQ(p.items[2].priority, "low");
  EXPECT_EQ(p.items[3].id, "llms_missing");
  EXPECT_EQ(p.items[3].detail, "llms.txt 是写给 AI 看的站点说明文件（站点名 + 一句话定位 + 核心页面链接）。");
}

TEST(GeoPolicy, SuggestedLlmsTxt) {
  using veltora::siteaudit::build_suggested_llms_txt;
  struct LlmsCase {
    std::string name;
    std::optional<FetchedPage> home;
    std::vector<FetchedPage> pages;
    std::string brand, description, want;
  };
  // Five characters over the limit of 80, so the cut is visible in the expected text.
  const std::string longer(85, 'x');
  std::vector<FetchedPage> fifteen;
  std::string twelve_lines;
  for (int i = 1; i <= 15; ++i) {
    fifteen.push_back({"https://site.test/p" + std::to_string(i), "<title>P" + std::to_string(i) + "</title>"});
  }
  // The home page takes one of the twelve lines, which leaves room for 11 of the 15 pages; P12 to
  // P15 are dropped.
  for (int i = 1; i <= 11; ++i) {
    twelve_lines += "- [P" + std::to_string(i) + "](https://site.test/p" + std::to_string(i) + "): /p" + std::to_string(i) + "\n";
  }
  // The first two cases cover the fallbacks for a missing home page and a blank description. The
  // third covers page lines: URLs are trimmed before repeats are dropped, so the second /a is
  // lost; a blank or missing title gives way to path and query; 45 letters are cut to 40; a URL
  // without a scheme gets the path /; a blank URL yields no line. A newline in the description
  // becomes a space, which keeps the intro on one line.
  const std::vector<LlmsCase> cases = {
      {"no home and no pages", std::nullopt, {}, " Acme ", "", "# Acme\n> Acme官方网站与产品服务介绍。\n\n## 核心页面\n- [首页](https://site.test): 品牌官网首页\n" + kClosing},
      {"empty brand and description", std::nullopt, {}, "", " \n ", "# \n> 官方网站与产品服务介绍。\n\n## 核心页面\n- [首页](https://site.test): 品牌官网首页\n" + kClosing},
      {"home without title, repeated URL, empty title, long title",
       FetchedPage{"https://site.test", "<p>no title</p>"},
       {{" https://site.test/a ", "<TITLE> 关于我们 </TITLE>"},
        {"https://site.test/a", "<title>again</title>"},
        {"https://site.test/b?x=1", "<title> </title>"},
        {"https://site.test/c", "<p>none</p>"},
        {"site.test", "<title>" + std::string(45, 'T') + "</title>"},
        {"   ", "<title>blank url</title>"}},
       "Acme",
       "第一行\n第二行",
       "# Acme\n> 第一行 第二行\n\n## 核心页面\n- [首页](https://site.test): /\n- [关于我们](https://site.test/a): /a\n"
       "- [/b?x=1](https://site.test/b?x=1): /b?x=1\n- [/c](https://site.test/c): /c\n- [" + std::string(40, 'T') +
           "](site.test): /\n" + kClosing},
      {"fifteen pages give twelve lines and a long description is cut",
       FetchedPage{"https://site.test", "<title>首页标题</title>"},
       fifteen,
       "Acme",
       longer,
       "# Acme\n> " + std::string(80, 'x') + "\n\n## 核心页面\n- [首页标题](https://site.test): /\n" + twelve_lines + kClosing},
  };
  for (const auto& c : cases) {
    FetchedSite site;
    site.base_url = "https://site.test";
    site.home = c.home;
    site.pages = c.pages;
    EXPECT_EQ(build_suggested_llms_txt(site, c.brand, c.description), c.want) << c.name;
  }
  // Characters, not bytes: 80 Chinese characters of a longer description.
  std::string han;
  for (int i = 0; i < 90; ++i) han += "字";
  FetchedSite site;
  site.base_url = "https://site.test";
  const std::string text = build_suggested_llms_txt(site, "A", han);
  // Each of these characters takes 3 bytes in UTF-8, so 80 of them are the 240 bytes taken here. A
  // cut at 80 bytes would fall inside the 27th character.
  const std::string head = "# A\n> " + han.substr(0, 240) + "\n\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST(GeoPolicy, StoredKeyOrder) {
  const GeoPolicy p = build_geo_policy(site_with(std::nullopt, std::nullopt, 0), "Acme", "");
  // Order is checked on the raw text because nlohmann::json sorts object keys by default, so a
  // parsed value no longer shows it. The fragments include the neighbouring keys and punctuation
  // to pin what follows what.
  const std::string text = veltora::siteaudit::geo_policy_text(p);
  EXPECT_TRUE(text.starts_with(R"({"engine":"rules-v1","items":[{"id":"robots_missing","priority":"high","category":"robots","title":)"))
      << text;
  EXPECT_NE(text.find(R"("related_check":"robots_exists"},)"), std::string::npos);
  EXPECT_NE(text.find(R"("bot_verdicts":[{"ua":"Bytespider","vendor":"字节跳动","tier":"domestic","verdict":"unmentioned","affects":)"),
            std::string::npos);
  // Absent files are written as null and not left out. In the raw string each \n is the
  // two-character JSON escape: the first ends "Allow: /", the next two open the header.
  EXPECT_NE(text.find(R"(,"robots_current":null,"robots_suggested":"User-agent: *\nAllow: /\n\n\n# =====)"), std::string::npos);
  EXPECT_NE(text.find(R"(,"llms_current":null,"llms_suggested":"# Acme\n)"), std::string::npos);
  const auto value = nlohmann::json::parse(text);
  EXPECT_EQ(value["bot_verdicts"].size(), 13u);
  EXPECT_EQ(value["items"][1]["id"], "llms_missing");
}

}  // namespace
