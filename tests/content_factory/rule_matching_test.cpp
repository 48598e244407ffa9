// Rule patterns on PCRE2 and the rule pass: escapes, find-all, limits, negation, de-duplication, failures.

#include <gtest/gtest.h>

#include <algorithm>

#include "content_factory/adlaw.h"
#include "content_factory/regex.h"

namespace {

using namespace veltora::content_factory;

TEST(RulePatterns, CodePointEscapesAreRewrittenOnlyWhereTheyAreEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([\u{4e00}-\u{9fa5}]{0,6})", R"([\x{4e00}-\x{9fa5}]{0,6})"},
      {R"(\u4e00x)", R"(\x{4e00}x)"},
      {R"(\\u{41})", R"(\\u{41})"},
      {R"(\Q\u{41}\E\u{41})", R"(\Q\u{41}\E\x{41})"},
      {R"(\c\\u{41})", R"(\c\\x{41})"},
      {R"(\u{zz}\u12)", R"(\u{zz}\u12)"},
      {R"(\x{41}\U)", R"(\x{41}\U)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_code_point_escapes(in), out) << in;
}

// A pattern that does not compile, or a search that fails, is recorded as a test failure and gives
// an empty list, so the caller's comparison still runs.
std::vector<RegexMatch> all(const char* pattern, std::string_view text) {
  auto regex = Regex::compile(pattern);
  EXPECT_TRUE(regex) << pattern << ": " << (regex ? "" : regex.error());
  if (!regex) return {};
  auto found = regex->find_all(text);
  EXPECT_TRUE(found) << pattern;
  return found ? *found : std::vector<RegexMatch>{};
}

TEST(RulePatterns, FindAll) {
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<RegexMatch> matches;
  };
  // Matches are byte offsets, the end not included. 组 takes three bytes, so x* on 组a matches empty
  // at 0, 3 and 4; stepping by one byte would land inside the character. In x٣4 the Arabic digit
  // takes two bytes, which makes the run of digits 1 to 4.
  const Case cases[] = {
      {"a*", "ba", {{0, 0}, {1, 2}, {2, 2}}},
      {"x*", "组a", {{0, 0}, {3, 3}, {4, 4}}},  // one code point past an empty match
      {R"(a\sb)", "a\nb a\u3000b", {{0, 3}, {4, 9}}},  // Unicode white space, across a line feed
      {"a$", "a\n", {}},                               // `$` only at the very end
      {"a$", "aa", {{1, 2}}},
      {R"(\d+)", "x٣4", {{1, 4}}},
      {R"(\w)", "组", {{0, 3}}},
      {R"(\u{4e00}-)", "一-", {{0, 4}}},
      {"Corvane", "corvane Corvane", {{8, 15}}},  // case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.pattern, c.text), c.matches) << c.pattern;
}

TEST(RulePatterns, FailuresCarryTheEngineText) {
  EXPECT_EQ(Regex::compile("(").error(), "missing closing parenthesis");
  EXPECT_FALSE(Regex::compile(R"(\u{zz})"));
  // The pattern is valid, so compile succeeds and the failure comes from find_all. It must be an
  // error and not an empty list, which would read as "no match".
  auto runaway = Regex::compile("(a+)+$");
  ASSERT_TRUE(runaway);
  const std::string text = std::string(30000, 'a') + "b";
  auto found = runaway->find_all(text);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "match limit exceeded");
}

// A subject of 256 KB or more is matched by compiled code; its matches and its failures are the
// interpreter's, which matches each half of it.
TEST(RulePatterns, LargeSubjectsMatchAsSmallOnes) {
  // Each half is a little over 150 KB, below the 256 KB mark, and the two together are above it. A
  // half ends in a line feed, which none of the patterns below can match, so no match runs across
  // the join.
  std::string half;
  while (half.size() < 150 * 1024) half += "ba组a最好的x\nabc最近\n";
  const std::string large = half + half;
  for (const char* pattern : {"a*", "最[\\u{4e00}-\\u{9fa5}]{0,3}", "(?<![a-zA-Z])最", "[^\\n]+", "组|近"}) {
    std::vector<RegexMatch> expected = all(pattern, half);
    // The second half holds the same matches, moved on by the length of the first.
    for (const RegexMatch& m : all(pattern, half)) expected.push_back({half.size() + m.begin, half.size() + m.end});
    // An empty match at the end of the first half is the one at the start of the second.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(all(pattern, large), expected) << pattern;
  }
  auto runaway = Regex::compile("(a+)+$");
  ASSERT_TRUE(runaway);
  auto found = runaway->find_all(std::string(300 * 1024, 'a') + "b");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "match limit exceeded");
}

TEST(RulePatterns, LocateLine) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t index;
    std::string line;
  };
  const Case cases[] = {{"ab\ncd", 0, 1, "ab"}, {"ab\ncd", 2, 1, "ab"}, {"ab\ncd", 3, 2, "cd"},
                        {"ab\ncd", 99, 2, "cd"}, {"", 0, 1, ""},         {"ab\n", 3, 2, ""}};
  for (const auto& c : cases) {
    auto got = locate_line(c.text, c.offset);
    EXPECT_EQ(got.index, c.index) << c.offset;
    EXPECT_EQ(got.text, c.line) << c.offset;
  }
}

RulePack pack_of(std::vector<RuleGroup> groups, std::vector<BusinessClaimRule> claims = {}) {
  RulePack pack;
  pack.groups = std::move(groups);
  pack.business_claims = std::move(claims);
  return pack;
}

// Puts line, rule, severity and message into one string, so a single comparison covers them all,
// as well as the order of the findings.
std::vector<std::string> summary(const std::vector<LintFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(std::to_string(f.line_no) + " " + f.rule_id + " " + f.severity + " " + f.message);
  return out;
}

TEST(RulePass, MatchesDedupeAndNegation) {
  const std::vector<ProseLine> lines = {{3, "这是最好用的工具，最好用的"}, {5, "我们保证收录，排名第一"}, {8, "并非保证收录"}};
  const RulePack pack = pack_of(
      {{"g", "组", true,
        {new_word_rule("zui", "极限", "最[\\u{4e00}-\\u{9fa5}]{0,3}", Severity::Hard, "改"),
         new_word_rule("zui2", "重复", "最好用的", Severity::Medium, ""),
         new_word_rule("rank", "排名", "排名第一", Severity::Business, "")}},
       {"off", "关", false, {new_word_rule("bad", "", "(", Severity::Hard, "")}}},
      {{"biz", "红线", "保证收录", true, ""}, {"biz-dup", "重复", "排名第一", true, ""}});
  auto findings = scan_rule_pack(lines, pack);
  ASSERT_TRUE(findings) << findings.error();
  EXPECT_EQ(summary(*findings), (std::vector<std::string>{"3 zui HARD 「最好用的」极限", "5 rank BUSINESS 「排名第一」排名",
                                                           "5 biz BUSINESS 「保证收录」红线"}));
  EXPECT_EQ((*findings)[0].excerpt, "这是最好用的工具，最好用的");
  EXPECT_EQ((*findings)[0].suggest, "改");
}

TEST(RulePass, ExcerptIsSixtyCharacters) {
  // The cut counts characters, not bytes: 60 of 组 are 180 bytes. The excerpt starts at the
  // beginning of the line, so a match at character 66 is not in it.
  std::string long_chinese;
  for (int i = 0; i < 65; ++i) long_chinese += "组";
  auto findings = scan_rule_pack({{1, long_chinese + "最好"}}, pack_of({{"g", "", true, {new_word_rule("z", "", "最好", Severity::Soft, "")}}}));
  ASSERT_TRUE(findings);
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "组";
  EXPECT_EQ((*findings)[0].excerpt, sixty);
}

TEST(RulePass, AnyBadPatternFailsThePassWithItsText) {
  struct Case {
    RulePack pack;
    std::string error;
  };
  const Case cases[] = {
      {pack_of({{"g", "", true, {new_word_rule("ok", "", "最", Severity::Hard, "")}},
                {"h", "", true, {new_word_rule("bad", "", "(", Severity::Hard, "")}}}),
       "规则 bad 正则编译失败: missing closing parenthesis"},
      {pack_of({}, {{"claim", "", "[", true, ""}}), "业务红线 claim 正则编译失败: missing terminating ] for character class"},
      {pack_of({{"g", "", true, {new_word_rule("slow", "", "(a+)+$", Severity::Hard, "")}}}),
       "规则 slow 匹配出错: match limit exceeded"},
  };
  // One line serves all the cases: 最 gives the good rule a match, which must not survive as a
  // partial result, and the run of a before b drives the slow pattern into its limit.
  const std::vector<ProseLine> lines = {{1, "最" + std::string(30000, 'a') + "b"}};
  for (const auto& c : cases) {
    auto findings = scan_rule_pack(lines, c.pack);
    ASSERT_FALSE(findings) << c.error;
    EXPECT_EQ(findings.error(), c.error);
  }
  EXPECT_TRUE(scan_rule_pack({}, official_rule_pack()));  // an empty text is scanned too
}

// What the official patterns match, as any backtracking engine makes them (checked against
// JavaScript's RegExp with the u flag).
TEST(RulePass, OfficialPatterns) {
  struct Case {
    const char* text;
    std::vector<std::string> found;  // "rule_id:matched"
  };
  // Some results are shorter than a reader would expect: 第12届 gives 第1 and 第2026年 gives 第202, one
  // digit less, while 第三天 gives nothing. 性价比最高 is reported by sales alone, though it contains 最. A
  // Latin letter right before 最, as in app最好, prevents the match.
  const Case cases[] = {
      {"性价比最高", {"sales:性价比最高"}},
      {"这是最好用的", {"zui-x:最好用的"}},
      {"最近", {}},
      {"最佳选择", {"zui-x:最佳选择"}},
      {"最后一步，最多三次", {}},
      {"app最好", {}},
      {"第一时间", {"firsttime:第一时间"}},
      {"第三名", {"di-n:第三"}},
      {"第三天", {}},
      {"第12届", {"di-n:第1"}},
      {"第2026年", {"di-n:第202"}},
      {"最", {"zui-x:最"}},
      {"顶尖级", {"top:顶尖"}},
      {"绝对值和绝对路径", {}},
      {"100 %", {"absolute:100 %"}},
      {"首要任务", {}},
      {"首选", {"exclusive:首选"}},
      {"免费送货", {}},
      {"免费送会员", {"promo:免费送"}},
      {"超市", {}},
      {"超好用的", {"chao-x:超好用的"}},
      {"强大的引擎", {}},
      {"强大的功能", {"powerful:强大的"}},
      {"毫无保留", {}},
      {"毫无压力", {"zero:毫无"}},
      {"yyds YYDS Yyds", {"net:yyds", "net:YYDS"}},
      {"corvane", {}},
      {"我们保证收录", {"biz-guarantee:保证收录"}},
      {"确保品牌被收录", {"biz-ensure:确保品牌被收录"}},
      {"排名提升多少退", {"biz-wager:排名提升多少退"}},
  };
  const RulePack pack = official_rule_pack();
  for (const auto& c : cases) {
    auto findings = scan_rule_pack({{1, c.text}}, pack);
    ASSERT_TRUE(findings) << c.text;
    std::vector<std::string> got;
    for (const auto& f : *findings) {
      // A message opens with the matched text in corner brackets. The opening one is dropped by
      // its length in bytes, and the text is cut at the first closing one.
      const std::string body = f.message.substr(std::string("「").size());
      got.push_back(f.rule_id + ":" + body.substr(0, body.find("」")));
    }
    EXPECT_EQ(got, c.found) << c.text;
  }
}

}  // namespace
