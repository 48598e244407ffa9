// The fetcher's own reading of robots.txt for its product token VeltoraAudit.

#include <gtest/gtest.h>

#include <string>

#include "siteaudit/fetcher.h"

namespace {

using veltora::siteaudit::eval_robots_txt;

struct Case {
  const char* name;
  std::string robots;
  const char* path;
  bool allowed;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(eval_robots_txt(c.robots, c.path), c.allowed) << c.name << " / " << c.path;
}

TEST(RobotsTxt, GroupsAndPrecedence) {
  expect_cases({
      {"no groups", "", "/", true},
      {"star refuses all", "User-agent: *\nDisallow: /\n", "/", false},
      {"our group beats star", "User-agent: *\nDisallow: /\n\nUser-agent: VeltoraAudit\nAllow: /\n", "/", true},
      {"equal length: earlier rule wins", "User-agent: *\nDisallow: /\nAllow: /\n", "/", false},
      {"equal length: earlier allow wins", "User-agent: *\nAllow: /p\nDisallow: /p\n", "/p", true},
      {"anchored allow of the root", "User-agent: *\nAllow: /$\nDisallow: /\n", "/", true},
      {"anchored allow does not cover /x", "User-agent: *\nAllow: /$\nDisallow: /\n", "/x", false},
      {"agents stack into one group", "User-agent: a\nUser-agent: *\nDisallow: /\n", "/", false},
      {"our groups combine", "User-agent: VeltoraAudit\nDisallow: /a\n\nUser-agent: veltoraaudit\nDisallow: /b\n", "/b",
       false},
      {"product token with version", "User-agent: VeltoraAudit/0.1\nDisallow: /\n", "/", false},
      {"token compared in any case", "user-agent: VELTORAAUDIT\ndisallow: /private\n", "/private/x", false},
      {"other paths stay allowed", "User-agent: VeltoraAudit\nDisallow: /private\n", "/public", true},
      {"a longer token is another product", "User-agent: VeltoraAudit-Beta\nDisallow: /\n", "/", true},
      {"a longer token falls back to star", "User-agent: VeltoraAudit-Beta\nAllow: /\n\nUser-agent: *\nDisallow: /\n", "/",
       false},
      {"a wildcard agent is no star", "User-agent: *bot\nDisallow: /\n", "/", true},
      {"rules before any agent are dropped", "Disallow: /\nUser-agent: *\nAllow: /x\n", "/", true},
      {"empty disallow allows", "User-agent: *\nDisallow:\n", "/", true},
      {"CRLF lines", "User-agent: *\r\nDisallow: /\r\n", "/", false},
      {"keys in any case", "USER-AGENT: *\nDISALLOW: /\n", "/", false},
  });
}

// Where RFC 9309 reads a file differently from a looser line-by-line reading.
TEST(RobotsTxt, GroupStructureFollowsRfc9309) {
  expect_cases({
      {"a blank line does not end the group", "User-agent: *\n\nDisallow: /\n", "/", false},
      {"a record between agents does not split them",
       "User-agent: VeltoraAudit\nCrawl-delay: 5\nUser-agent: bot2\nDisallow: /\n", "/", false},
      {"a comment line between agents is nothing",
       "User-agent: VeltoraAudit\n# see: policy\nUser-agent: other\nDisallow: /\n", "/", false},
      {"comment cut from a rule", "User-agent: *\nDisallow: /x # not /y\n", "/x", false},
      {"comment cut from a rule, other path", "User-agent: *\nDisallow: /x # not /y\n", "/y", true},
      {"commented-out group", "User-agent: *\nDisallow: /\n#User-agent: VeltoraAudit\n#Allow: /\n", "/", false},
  });
}

TEST(RobotsTxt, MatchingFollowsRfc9309Examples) {
  expect_cases({
      {"longest match", "User-agent: *\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n",
       "/example/page/disallowed.gif", false},
      {"longest match, allowed part", "User-agent: *\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n",
       "/example/page/", true},
      {"wildcard inside", "User-agent: *\nDisallow: /path/file-with-a-*.html\n", "/path/file-with-a-wildcard.html",
       false},
      {"end anchor", "User-agent: *\nDisallow: /*.gif$\n", "/a/b.gif", false},
      {"end anchor, query after", "User-agent: *\nDisallow: /*.gif$\n", "/a/b.gif?x=1", true},
      {"query in pattern", "User-agent: *\nDisallow: /foo/bar?baz=quz\n", "/foo/bar?baz=quz", false},
      {"dollar inside is a character", "User-agent: *\nDisallow: /a$b\n", "/a$b", false},
      {"case-sensitive paths", "User-agent: *\nDisallow: /Admin\n", "/admin", true},
      {"encoded unreserved in pattern", "User-agent: *\nDisallow: /foo/bar/%62%61%7A\n", "/foo/bar/baz", false},
      {"encoded unreserved in path", "User-agent: *\nDisallow: /foo/bar/baz\n", "/foo/bar/%62az", false},
      {"UTF-8 pattern, encoded path", "User-agent: *\nDisallow: /foo/bar/ツ\n", "/foo/bar/%E3%83%84", false},
      {"encoded pattern, UTF-8 path", "User-agent: *\nDisallow: /foo/bar/%E3%83%84\n", "/foo/bar/ツ", false},
      {"hex case does not matter", "User-agent: *\nDisallow: /foo/bar/%e3%83%84\n", "/foo/bar/%E3%83%84", false},
      {"encoded slash stays encoded", "User-agent: *\nDisallow: /a/b\n", "/a%2Fb", true},
  });
}

}  // namespace
