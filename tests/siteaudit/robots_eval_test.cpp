/*
 * Checks how the text of robots.txt and llms.txt is judged, working on strings alone. For
 * robots.txt, parse_robots_txt turns the text into groups and sitemaps, and eval_robots_for_bot
 * then derives one verdict per crawler from the groups. Path matching is tested separately, since
 * its lengths are what make one rule outrank another. The llms.txt check shares nothing with this
 * and returns a list of problem texts, empty when the structure is fine.
 */
#include "siteaudit/robots_eval.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace veltora::siteaudit;

// The verdict of every crawler of the table, as "ua=verdict" for the ones that are not `def`.
std::string verdicts(const std::string& robots, RobotsVerdict def) {
  // Parsed once and evaluated for each crawler. The output follows the crawler table and not the
  // file, so a file naming CCBot before ClaudeBot still yields "ClaudeBot=blocked CCBot=blocked".
  const RobotsRules rules = parse_robots_txt(robots);
  std::string out;
  for (const auto& c : kPolicyCrawlers) {
    RobotsVerdict v = eval_robots_for_bot(rules.groups, c.ua);
    if (v == def) continue;
    if (!out.empty()) out += " ";
    out += std::string(c.ua) + "=" + std::string(robots_verdict_text(v));
  }
  return out;
}

TEST(RobotsVerdicts, EveryCrawlerOfTheFile) {
  struct Case {
    const char* name;
    std::string robots;
    // Passed as the default verdict, so crawlers that have it are left out and `others` lists just
    // the exceptions.
    RobotsVerdict most;
    std::string others;  // crawlers whose verdict differs from `most`
  };
  // A crawler's own group replaces the star group and is not merged with it: GPTBot with an empty
  // Disallow is allowed although the star group blocks all. At equal length Allow wins, so "/$"
  // and "/" tie on the root path, which stays open while the rest is closed, hence partial. Rules
  // before the first User-agent line are ignored, and a group holding only Crawl-delay restricts
  // nothing.
  const Case cases[] = {
      {"all disallowed", "User-agent: *\nDisallow: /", RobotsVerdict::blocked, ""},
      {"a sub-path disallowed", "User-agent: *\nDisallow: /admin", RobotsVerdict::partial, ""},
      {"empty disallow", "User-agent: *\nDisallow:", RobotsVerdict::allowed, ""},
      {"one bot blocked", "User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /", RobotsVerdict::allowed,
       "GPTBot=blocked"},
      {"lower-case name", "User-agent: gptbot\nDisallow: /", RobotsVerdict::unmentioned, "GPTBot=blocked"},
      {"a version is another agent", "User-agent: GPTBot/1.0\nDisallow: /", RobotsVerdict::unmentioned, ""},
      {"tie goes to allow", "User-agent: *\nDisallow: /\nAllow: /", RobotsVerdict::allowed, ""},
      {"root allowed, the rest not", "User-agent: *\nAllow: /$\nDisallow: /", RobotsVerdict::partial, ""},
      {"anchored wildcard", "User-agent: *\nDisallow: /*.pdf$", RobotsVerdict::partial, ""},
      {"wildcard beats a shorter allow", "User-agent: *\nAllow: /admin/\nDisallow: /*.php", RobotsVerdict::partial, ""},
      {"no crawler named, no star", "User-agent: SomeBot\nDisallow: /", RobotsVerdict::unmentioned, ""},
      {"empty file", "", RobotsVerdict::unmentioned, ""},
      // An empty Disallow closes the agent list: GPTBot gets its own group.
      {"allow one bot", "User-agent: GPTBot\nDisallow:\n\nUser-agent: *\nDisallow: /", RobotsVerdict::blocked,
       "GPTBot=allowed"},
      {"byte-order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /", RobotsVerdict::blocked, ""},
      {"two agents, one group", "User-agent: CCBot\nUser-agent: ClaudeBot\nDisallow: /", RobotsVerdict::unmentioned,
       "ClaudeBot=blocked CCBot=blocked"},
      {"agent after a rule starts a group", "User-agent: CCBot\nDisallow: /\nUser-agent: ClaudeBot\nAllow: /",
       RobotsVerdict::unmentioned, "ClaudeBot=allowed CCBot=blocked"},
      // Shapes real sites use.
      {"CMS default", "User-agent: *\nDisallow: /wp-admin/\nAllow: /wp-admin/admin-ajax.php\n\nSitemap: https://a.test/wp-sitemap.xml\n",
       RobotsVerdict::partial, ""},
      {"CRLF and comments",
       "# robots\r\nUser-agent: *   # everyone\r\nDisallow: /cgi-bin/ # scripts\r\nDisallow: /tmp/\r\n", RobotsVerdict::partial,
       ""},
      {"long per-bot block list",
       "User-agent: GPTBot\nDisallow: /\n\nUser-agent: ChatGPT-User\nDisallow: /\n\nUser-agent: CCBot\nDisallow: /\n\n"
       "User-agent: Google-Extended\nDisallow: /\n\nUser-agent: *\nAllow: /\n",
       RobotsVerdict::allowed, "GPTBot=blocked ChatGPT-User=blocked Google-Extended=blocked CCBot=blocked"},
      {"stacked agents blocked together",
       "User-agent: Bytespider\nUser-agent: PetalBot\nUser-agent: Amazonbot\nDisallow: /\n\nUser-agent: *\nDisallow: /search\n",
       RobotsVerdict::partial, "Bytespider=blocked PetalBot=blocked Amazonbot=blocked"},
      {"search engine site", "User-agent: Baiduspider\nAllow: /\n\nUser-agent: *\nDisallow: /", RobotsVerdict::blocked,
       "Baiduspider=allowed"},
      {"crawl-delay only", "User-agent: *\nCrawl-delay: 10\n", RobotsVerdict::allowed, ""},
      {"query rules", "User-agent: *\nDisallow: /*?\nAllow: /", RobotsVerdict::partial, ""},
      {"allow everything explicitly", "User-agent: *\nAllow: /\nDisallow: /private/$\n", RobotsVerdict::partial, ""},
      {"shop with cart", "User-agent: *\nDisallow: /cart\nDisallow: /checkout\n\nUser-agent: ClaudeBot\nDisallow:\n",
       RobotsVerdict::partial, "ClaudeBot=allowed"},
      {"upper-case keys", "USER-AGENT: *\nDISALLOW: /", RobotsVerdict::blocked, ""},
      {"rules before any agent", "Disallow: /\nUser-agent: *\nAllow: /x", RobotsVerdict::allowed, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(verdicts(c.robots, c.most), c.others) << c.name;
}

TEST(RobotsVerdicts, ParsedGroupsAndSitemaps) {
  // Agents are lower-cased and stripped of comments, while paths keep their case. The empty Allow
  // is kept as a rule with an empty path. Sitemap lines belong to no group: they are collected
  // even before the first agent, trimmed, and kept when relative.
  const RobotsRules rules = parse_robots_txt(
      "Sitemap: https://a.test/one.xml\nUser-agent: A\nUser-agent: b # c\nAllow:\nDisallow: /X\nSitemap:  /Two.xml \n");
  ASSERT_EQ(rules.groups.size(), 1u);
  EXPECT_EQ(rules.groups[0].agents, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(rules.groups[0].rules.size(), 2u);
  EXPECT_EQ(rules.groups[0].rules[0].path, "");
  EXPECT_TRUE(rules.groups[0].rules[0].allow);
  EXPECT_EQ(rules.groups[0].rules[1].path, "/X");
  EXPECT_EQ(rules.sitemaps, (std::vector<std::string>{"https://a.test/one.xml", "/Two.xml"}));
}

TEST(RobotsVerdicts, PathMatchLengthsInCharacters) {
  struct Case {
    const char* pattern;
    const char* path;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {"/", "/x", 1},
      {"", "/x", 0},
      {"/*.php", "/admin/x.php", 12},
      {"/admin/", "/admin/x.php", 7},
      {"/*.php$", "/a.php?x", std::nullopt},
      {"/*.php$", "/a.php", 6},
      {"/a*", "/abc", 4},
      {"/中文", "/中文/页", 3},
      {"/a$b", "/a$bc", 4},
      {"/A", "/a", std::nullopt},
      {"/$", "/", 1},
      {"/$", "/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(robots_path_match(c.pattern, c.path), c.length) << c.pattern << " " << c.path;
}

TEST(LlmsStructure, ProblemsInOrder) {
  // Has exactly five links, one of them indented, so it would fail if indented links were not
  // counted.
  const std::string good = "# Acme\n> 一句话\n## 页面\n- [a](/a)\n- [b](/b)\n- [c](/c)\n  - [d](/d)\n- [e](/e)\n";
  EXPECT_TRUE(check_llms_structure(good).empty());
  EXPECT_TRUE(check_llms_structure("\xEF\xBB\xBF" + good).empty());
  EXPECT_TRUE(check_llms_structure("# Acme\r\n  > x\r\n## P\r\n- [a](1)\r\n- [b](2)\r\n- [c](3)\r\n- [d](4)\r\n- [e](5)").empty());
  // A heading marker followed only by spaces still counts: "#  " is the third H1, and "## " is
  // enough to avoid the missing-section problem.
  EXPECT_EQ(check_llms_structure("# A\n# B\n## \n- [a](x)\n- [b](y)\n#  \n"),
            (std::vector<std::string>{"发现 3 个 H1 标题行，应仅保留 1 个", "缺少简介行（以 > 开头的一句话定位）",
                                      "链接行仅 2 条（建议 ≥5 条核心页面）"}));
  // Without a space after the marks, "#Title" and "##Section" are not headings, and the gap
  // between "[a]" and "(x)" means the line is no link, so all four problems are reported.
  EXPECT_EQ(check_llms_structure("#Title\n##Section\n- [a] (x)\n"),
            (std::vector<std::string>{"缺少 H1 站点标题行（以 # 开头）", "缺少简介行（以 > 开头的一句话定位）",
                                      "没有任何 ## 分节", "链接行仅 0 条（建议 ≥5 条核心页面）"}));
}

}  // namespace
