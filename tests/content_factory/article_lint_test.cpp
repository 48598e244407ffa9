// The article lint: lines and their classes, paragraphs, colons, dashes, sentences, limits at their
// boundaries, the rule pass inside the lint, score, grade and order.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content_factory/lint.h"
#include "content_factory/lint_turn.h"
#include "process/wait_line.h"
#include "core/refusal.h"
#include "support/test_support.h"

namespace {

using namespace veltora::content_factory;
using veltora::kLargeLintBytes;
using veltora::kLargeLintPlaces;
using veltora::kLintBusyText;

// Stands in for "no limit": the texts linted under quiet_policy() hold far fewer characters,
// headings, tables, bold marks and dashes than this, so a count compared with it never goes over.
constexpr uint32_t kHigh = 1'000'000;

// A policy under which nothing fires unless a case switches it on.
StylePolicy quiet_policy() {
  StylePolicy p;
  p.id = "quiet";
  p.prose_colon = false;
  p.ordinal_run = false;
  p.heading_free_chars = kHigh;
  p.max_headings_within = kHigh;
  p.max_headings_over = kHigh;
  p.table_free_chars = kHigh;
  p.max_tables_within = kHigh;
  p.max_tables_over = kHigh;
  p.max_bold_lead_run = kHigh;
  p.max_bold_total = kHigh;
  p.max_dash = kHigh;
  p.long_sentence_len = kHigh;
  // Zero turns the long-run check off instead of setting a limit of none; SentencesAndLongRuns
  // relies on this at its end. max_bold_lead_run works the other way: zero there makes the first
  // bold-led paragraph a finding.
  p.max_consecutive_long = 0;
  p.max_avg_sentence_len = kHigh;
  return p;
}

// Adds no rule groups and no business claims, so the findings of a lint under this pack come from
// the style checks alone. weighted_pack() starts from it and adds its own rules.
RulePack style_only(const StylePolicy& policy) {
  RulePack pack;
  pack.version = 1;
  pack.name = "style";
  pack.style = policy;
  return pack;
}

// A failed lint is recorded with its error text but does not stop the test: the caller gets an
// empty report and goes on. Cases that index into findings therefore assert the size first.
// ABadPatternFailsTheLint expects an error and so calls lint_article directly.
LintReport lint(std::string_view text, const RulePack& pack) {
  auto report = lint_article(text, pack);
  EXPECT_TRUE(report) << (report ? "" : report.error());
  return report ? *report : LintReport{};
}

// "line rule_id message" per finding, in report order.
std::vector<std::string> brief(const LintReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.findings) out.push_back(fmt::format("{} {} {}", f.line_no, f.rule_id, f.message));
  return out;
}

// Copies whole strings, so n equals a number of characters only when s is a single character; a
// count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The message for exactly one colon on a line. The count is part of the text, so a line with two
// colons needs its own literal, as in the Colons test.
const std::string kColon1 = "正文冒号 1 处，改逗号或拆句（「XX：A；B；C」式禁用）";

TEST(ArticleLint, EmptyTextWithTheOfficialPack) {
  const LintReport r = lint("", official_rule_pack());
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.stats, LintStats{});
  EXPECT_EQ(r.score, 100u);
  EXPECT_EQ(r.grade, "通过");
}

// Line numbers and classes, seen through the colon check (one finding per prose line with "：").
TEST(ArticleLint, LinesFrontMatterAndClasses) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> findings;
    uint64_t body_chars, headings, tables;
  };
  const Case cases[] = {
      {"front matter", "---\ntitle: x\n---\n甲：乙", {"1 prose-colon " + kColon1}, 3, 0, 0},
      {"unclosed front matter", "---\n甲：乙\n", {"2 prose-colon " + kColon1}, 3, 0, 0},
      {"CRLF", "---\r\na: 1\r\n---\r\n\r\n甲：乙\r\n", {"2 prose-colon " + kColon1}, 3, 0, 0},
      {"blank lines count", "# 标题\n\n甲：乙", {"3 prose-colon " + kColon1}, 3, 1, 0},
      {"headings with or without a space, indented", "  ## 缩进：\n#无空格：\n", {}, 0, 2, 0},
      {"a table: header, separator, data", "| a：b | c |\n|---|---|\n| 1：2 | 3 |\n", {}, 0, 0, 1},
      {"a lone table row", "| 只有一行 |", {}, 0, 0, 0},
      {"skipped lines", "![图](x.png)\n*口径说明：以上为示例\n---\n\t\n甲：乙", {"5 prose-colon " + kColon1}, 3, 0, 0},
      {"link targets never count", "看[官网](https://x.com/a：b)和[文档](y)", {}, 6, 0, 0},
      {"link texts do", "[甲：乙](x)", {"1 prose-colon " + kColon1}, 3, 0, 0},
      {"ASCII colons do not count", "a: b", {}, 3, 0, 0},
      {"white space is not counted", " 甲 \u3000乙\u00a0丙 ", {}, 3, 0, 0},
  };
  // Only the colon check is on, so a finding marks a line that was taken as prose and shows the
  // number it was given.
  StylePolicy policy = quiet_policy();
  policy.prose_colon = true;
  for (const auto& c : cases) {
    const LintReport r = lint(c.text, style_only(policy));
    EXPECT_EQ(brief(r), c.findings) << c.what;
    EXPECT_EQ(r.stats.body_chars, c.body_chars) << c.what;
    EXPECT_EQ(r.stats.headings, c.headings) << c.what;
    EXPECT_EQ(r.stats.tables, c.tables) << c.what;
  }
}

// A link is replaced by its text only when "(" follows "]" directly and the target is closed. The
// "!" of an image stays, since strip_links knows nothing of images; in a full lint a line that is
// just an image is skipped before it can count as prose.
TEST(ArticleLint, LinkStripping) {
  const std::pair<const char*, const char*> cases[] = {
      {"看[官网](https://x)。", "看官网。"},
      {"![图](a.png)文字", "!图文字"},
      {"[a](b)[c](d)e", "ace"},
      {"[a] 和 [b](c)", "[a] 和 [b](c)"},  // the first pair is no link: the rest stays
      {"[a](b", "[a](b"},
      {"[a]", "[a]"},
      {"x]y[z", "x]y[z"},
      {"[a] (b)", "[a] (b)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_links(in), out) << in;
}

// Official limits: 1800 characters or fewer allow no heading and no table; more allow 3 and 1.
TEST(ArticleLint, HeadingAndTableLimitsAtTheirBoundaries) {
  // Each sentence has four characters before its full stop, one short of the five a sentence needs
  // to be counted, so neither average length nor long runs can add a finding. With the stop it is
  // 5 characters, and 360 of them make 1800.
  const std::string at_limit = repeat("甲乙丙丁。", 360);  // 1800 characters, no counted sentence
  const std::string over = at_limit + "戊";
  // Tables and headings add nothing to body_chars, so putting them before at_limit or over leaves
  // the body at 1800 or 1801. Two copies of this string without a blank line between them still
  // count as two tables.
  const std::string table = "| a | b |\n|---|---|\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"one heading at 1800", "# 一个标题\n" + at_limit,
       {"1 heading-limit 小节标题 1 个，超过本文档上限 0（≤1800 字文章默认无标题）"}},
      {"three headings over 1800", "# a\n## b\n### c\n" + over, {}},
      {"four headings over 1800", "\n  ## 第一 [x](y)\n# b\n# c\n# d\n" + over,
       {"2 heading-limit 小节标题 4 个，超过本文档上限 3（≤1800 字文章默认无标题）"}},
      {"a table at 1800", table + at_limit, {"1 table-limit 表格 1 张，超过本文档上限 0"}},
      {"a table over 1800", table + over, {}},
      {"two tables over 1800", table + table + over, {"1 table-limit 表格 2 张，超过本文档上限 1"}},
  };
  RulePack pack = official_rule_pack();
  // Keeps the official style limits but drops the rules and claims, so that wording in the sample
  // text cannot add findings.
  pack.groups.clear();
  pack.business_claims.clear();
  for (const auto& c : cases) {
    const LintReport r = lint(c.text, pack);
    EXPECT_EQ(brief(r), c.findings) << c.what;
  }
  const LintReport r = lint("\n  ## 第一 [x](y)\n# b\n# c\n# d\n" + over, pack);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].excerpt, "## 第一 [x](y)");  // trimmed, uncut, links kept
  EXPECT_EQ(r.findings[0].suggest, "删掉多余小节标题，改为自然段落叙述");

  // A line that merely starts with "#" may be any length; its excerpt stops at 200 characters.
  const LintReport long_heading = lint("# " + repeat("标", 5000) + "\n" + at_limit, pack);
  // One finding also shows that the heading's 5000 characters stay out of the body count: with
  // them the body would be over 1800, where a single heading is allowed.
  ASSERT_EQ(long_heading.findings.size(), 1u);
  EXPECT_EQ(long_heading.findings[0].excerpt, "# " + repeat("标", 198));
}

TEST(ArticleLint, ParagraphChecks) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(StylePolicy&)> tweak;
    std::vector<std::string> findings;
  };
  // Each tweak switches one check on over a fresh quiet policy, so no case depends on another.
  const auto bold_run_2 = [](StylePolicy& p) { p.max_bold_lead_run = 2; };
  const auto ordinals = [](StylePolicy& p) { p.ordinal_run = true; };
  // The empty word is there on purpose: it must give no finding, although an empty string can be
  // found in any text.
  const auto connect = [](StylePolicy& p) { p.connect_words = {"综上所述", "总的来说", ""}; };
  const std::string ordinal = "「一是/二是/三是」式排比，改递进叙述（头一个坑…更隐蔽的…还有一个）";
  const Case cases[] = {
      {"four bold-led paragraphs", "**甲**一\n\n**乙**二\n\n**丙**三\n\n**丁**四", bold_run_2,
       {"5 bold-lead-run 连续 3 段加粗开头排比（上限 2），改递进叙述",
        "7 bold-lead-run 连续 4 段加粗开头排比（上限 2），改递进叙述"}},
      {"a plain paragraph restarts the run", "**甲**\n\n**乙**\n\n丙\n\n**丁**\n\n**戊**", bold_run_2, {}},
      {"a heading between bold paragraphs keeps the run", "**甲**\n# h\n**乙**\n**丙**\n\n**丁**", bold_run_2,
       {"6 bold-lead-run 连续 3 段加粗开头排比（上限 2），改递进叙述"}},
      {"one ordinal twice", "一是甲，又一是乙", ordinals, {}},
      {"two ordinals", "一是甲，二是乙", ordinals, {"1 ordinal-run " + ordinal}},
      {"two ordinals over two lines of a paragraph", "一是甲\n二是乙", ordinals, {"1 ordinal-run " + ordinal}},
      {"two ordinals in two paragraphs", "一是甲\n\n二是乙", ordinals, {}},
      {"three circled numbers", "①甲②乙③丙", ordinals, {"1 circled-run ①②③ 式排比 3 处，改自然叙述"}},
      {"the same one three times", "①①①", ordinals, {"1 circled-run ①②③ 式排比 3 处，改自然叙述"}},
      {"circled numbers in two paragraphs", "①②\n\n③", ordinals, {}},
      {"circled numbers from seven on", "⑦⑧⑨", ordinals, {}},
      {"ordinal checks off", "一是甲，二是乙①②③", [](StylePolicy&) {}, {}},
      {"connecting words in list order, once each", "总的来说，甲。综上所述，乙。综上所述", connect,
       {"1 connect-word 模型高频连接词「综上所述」", "1 connect-word 模型高频连接词「总的来说」"}},
  };
  for (const auto& c : cases) {
    StylePolicy policy = quiet_policy();
    c.tweak(policy);
    EXPECT_EQ(brief(lint(c.text, style_only(policy))), c.findings) << c.what;
  }

  StylePolicy policy = quiet_policy();
  // With a limit of 0 a run of one is already too long, so a single paragraph is enough to get a
  // bold-lead-run finding and its excerpt.
  policy.max_bold_lead_run = 0;
  policy.ordinal_run = true;
  // The opening "**" is never closed: starting with the mark is enough to be bold-led. The two
  // asterisks count towards the 40 characters of the excerpt, which leaves 38 for the text.
  const std::string long_line = "**" + repeat("字", 50);
  const LintReport r = lint(long_line + "\n一是，二是", style_only(policy));
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].rule_id, "bold-lead-run");
  EXPECT_EQ(r.findings[0].excerpt, "**" + repeat("字", 38));  // first 40 characters of the first line
  EXPECT_EQ(r.findings[1].rule_id, "ordinal-run");
  EXPECT_EQ(r.findings[1].excerpt, "**" + repeat("字", 38));  // of the joined paragraph text
  EXPECT_EQ(r.stats.bold_lead_paras, 1u);
}

// Bold marks are paired within a paragraph, across its lines but not past its end, and an odd mark
// left over adds no span. These counters are filled even when the policy lets no check fire,
// unlike prose_colons, which stays 0 while its check is off.
TEST(ArticleLint, Counters) {
  struct Case {
    const char* what;
    std::string text;
    uint64_t bold_total, bold_lead_paras, dashes;
  };
  const Case cases[] = {
      {"three spans", "**a** **b** **c**", 3, 1, 0},
      {"a pair over two lines of a paragraph", "x **a\nb** y", 1, 0, 0},
      {"a pair split by a paragraph end", "x **a\n\nb** y", 0, 0, 0},
      {"three and four asterisks", "***\n\n****", 1, 2, 0},  // one "**", then two
      {"a lone pair of asterisks leads", "**", 0, 1, 0},
      {"dashes", "a——b\n\nc———d————e—f", 0, 0, 4},  // 1 + 1 + 2, a single dash none
      {"dashes in a heading do not count", "# a——b", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const LintReport r = lint(c.text, style_only(quiet_policy()));
    EXPECT_EQ(r.stats.bold_total, c.bold_total) << c.what;
    EXPECT_EQ(r.stats.bold_lead_paras, c.bold_lead_paras) << c.what;
    EXPECT_EQ(r.stats.dashes, c.dashes) << c.what;
  }

  StylePolicy policy = quiet_policy();
  policy.max_bold_total = 8;
  policy.max_dash = 5;
  // Exactly 8 spans and 5 dashes are allowed; the next case has one more of each. Ten dash
  // characters in a row count as five, since they are taken in pairs.
  EXPECT_EQ(brief(lint(repeat("**a** ", 8) + repeat("——", 5), style_only(policy))), std::vector<std::string>{});
  EXPECT_EQ(brief(lint(repeat("**a** ", 9) + "\n" + repeat("——", 6), style_only(policy))),
            (std::vector<std::string>{"1 bold-total 加粗 9 处，超过上限 8", "1 dash-limit 破折号 6 处，超过上限 5"}));
}

TEST(ArticleLint, Colons) {
  StylePolicy policy = quiet_policy();
  LintReport off = lint("甲：乙：丙\n丁：", style_only(policy));
  EXPECT_TRUE(off.findings.empty());
  EXPECT_EQ(off.stats.prose_colons, 0u);

  policy.prose_colon = true;
  // Two colons on one line make one finding with a count of 2, while the statistic adds up colons:
  // 2 + 1 = 3. The excerpt holds the 3 opening characters and 37 more, so the second colon lies
  // beyond it.
  const std::string line = "说明：" + repeat("字", 40) + "：";
  LintReport on = lint(line + "\n丁：\n戊", style_only(policy));
  EXPECT_EQ(brief(on), (std::vector<std::string>{"1 prose-colon 正文冒号 2 处，改逗号或拆句（「XX：A；B；C」式禁用）",
                                                 "2 prose-colon " + kColon1}));
  EXPECT_EQ(on.stats.prose_colons, 3u);
  EXPECT_EQ(on.findings[0].excerpt, "说明：" + repeat("字", 37));
}

// Only the full-width marks end a sentence, and they are dropped from its text. What follows the
// last mark is kept even when empty, so three marks on a line give four pieces and an empty line
// gives one.
TEST(ArticleLint, SplitSentences) {
  const std::vector<ProseLine> lines = {{3, "甲。乙！丙？"}, {4, "a.b!c?"}, {6, ""}};
  const std::vector<Sentence> expected = {{3, "甲"}, {3, "乙"}, {3, "丙"}, {3, ""}, {4, "a.b!c?"}, {6, ""}};
  EXPECT_EQ(split_sentences(lines), expected);
}

// One paragraph repeated on a single line gives the same findings, score and grade as the paragraph
// alone, excerpts of bounded length, and counters that grow with the repetitions, at a cost that grows
// with the line and not with the line times its sentences.
TEST(ArticleLint, OneLongLineGivesTheFiguresOfItsParagraph) {
  const std::string paragraph = "ABC 净水器是最好的，第一品牌，国家级，100% 有效。";
  const int times = 20000;  // about 1.3 MB
  const RulePack pack = official_rule_pack();
  const LintReport once = lint(paragraph, pack);
  const LintReport many = lint(repeat(paragraph, times), pack);
  ASSERT_FALSE(once.findings.empty());
  ASSERT_EQ(many.findings.size(), once.findings.size());
  // Excerpts are checked apart from the other fields, because the paragraph alone has 29
  // characters and the long line can fill a longer excerpt. Three copies, 207 bytes, cover the 60
  // characters of three bytes allowed here. With the excerpt then copied over, the equality check
  // compares everything else.
  for (std::size_t i = 0; i < once.findings.size(); ++i) {
    LintFinding expected = once.findings[i];
    const LintFinding& got = many.findings[i];
    if (!expected.excerpt.empty()) {
      EXPECT_EQ(got.excerpt, repeat(paragraph, 3).substr(0, got.excerpt.size())) << got.rule_id;
      EXPECT_LE(got.excerpt.size(), 60u * 3) << got.rule_id;
    }
    expected.excerpt = got.excerpt;
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(many.score, once.score);
  EXPECT_EQ(many.grade, once.grade);
  EXPECT_EQ(many.stats.body_chars, once.stats.body_chars * times);
  EXPECT_EQ(many.stats.avg_sentence_len, once.stats.avg_sentence_len);

  // Every stop closes one sentence and the empty rest of the line is one more, hence times + 1
  // pieces, with the last full sentence at index times - 1.
  std::vector<ProseLine> line = {{1, repeat("甲乙。", times)}};
  const std::vector<Sentence> sentences = split_sentences(line);
  ASSERT_EQ(sentences.size(), static_cast<std::size_t>(times) + 1);
  EXPECT_EQ(sentences[times - 1].text, "甲乙");
  EXPECT_EQ(sentences[times].text, "");
}

TEST(ArticleLint, SentencesAndLongRuns) {
  // The closing stop is not part of a sentence's length, so s(41) is a sentence of 41.
  const auto s = [](int chars) { return repeat("字", chars) + "。"; };
  struct Case {
    const char* what;
    std::string text;
    uint64_t avg;
    std::vector<std::string> findings;
  };
  const std::string long_run = "2 long-run 连续 3 个 40 字以上长句，拆句换气";
  const Case cases[] = {
      {"quotes and blanks are not counted", "「你好」。 \"「五个字符呀」\" 。", 5, {}},
      {"under five characters", "一二三四。", 0, {}},
      {"rounded down", s(5) + s(6), 5, {}},
      {"three long in a row", "\n" + s(41) + s(45) + "\n" + s(50), 45, {long_run, "2 sentence-length 平均句长 45 字，超过上限 40；长短句交替"}},
      {"a fourth adds nothing", "\n" + s(41) + s(45) + s(50) + s(60), 49,
       {long_run, "2 sentence-length 平均句长 49 字，超过上限 40；长短句交替"}},
      {"a short counted sentence ends the run", "\n" + s(41) + s(45) + s(5) + s(50), 35, {}},
      {"an uncounted one does not", "\n" + s(41) + s(45) + s(2) + s(50), 45,
       {long_run, "2 sentence-length 平均句长 45 字，超过上限 40；长短句交替"}},
      {"exactly the limit is not long", "\n" + s(40) + s(40) + s(40), 40, {}},
  };
  StylePolicy policy = quiet_policy();
  policy.long_sentence_len = 40;
  policy.max_consecutive_long = 3;
  policy.max_avg_sentence_len = 40;
  for (const auto& c : cases) {
    const LintReport r = lint(c.text, style_only(policy));
    EXPECT_EQ(r.stats.avg_sentence_len, c.avg) << c.what;
    EXPECT_EQ(brief(r), c.findings) << c.what;
  }

  const LintReport r = lint("「" + s(41) + s(45) + s(50), style_only(policy));
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].excerpt, repeat("字", 40));  // the counted sentence: its quote is gone
  EXPECT_EQ(r.findings[1].excerpt, "");

  policy.max_consecutive_long = 0;
  EXPECT_EQ(lint(s(41) + s(45) + s(50), style_only(policy)).findings.size(), 1u);  // sentence-length only
}

// One word per severity, so a text picks its deductions by the words it holds. The uppercase
// "Z-biz" sorts before the lowercase ids, which the ordering test below uses.
RulePack weighted_pack() {
  RulePack pack = style_only(quiet_policy());
  pack.style.prose_colon = true;
  RuleGroup group{"g", "g", true, {}};
  group.rules.push_back({"hard", "硬", "硬", Severity::Hard, true, "s"});
  group.rules.push_back({"medium", "中", "中", Severity::Medium, true, "s"});
  group.rules.push_back({"soft", "软", "软", Severity::Soft, true, "s"});
  group.rules.push_back({"Z-biz", "商", "商", Severity::Business, true, "s"});
  pack.groups.push_back(group);
  pack.business_claims.push_back({"claim", "保", "保证", true, "s"});
  return pack;
}

TEST(ArticleLint, ScoreAndGrade) {
  struct Case {
    std::string text;
    uint32_t score;
    const char* grade;
  };
  // The cases show what one finding costs: a colon 3, medium 5, soft 2, hard 15, business rule or
  // claim 10. The last text loses 5 * 15 + 3 * 10 = 105 but stops at 30, the lowest score. Its
  // words stand on separate lines because a rule repeated within a line still gives one finding. A
  // claim after "并非" is a denial and costs nothing.
  const Case cases[] = {
      {"甲：", 97, "通过"},
      {"中", 95, "通过"},
      {"中\n甲：", 92, "需修改"},
      {"中\n软", 93, "需修改"},
      {"硬", 85, "高风险"},
      {"商", 90, "高风险"},
      {"保证", 90, "高风险"},
      {"并非保证", 100, "通过"},
      {"硬\n硬\n硬\n硬\n硬\n保证\n保证\n商", 30, "高风险"},  // raw -5
  };
  for (const auto& c : cases) {
    const LintReport r = lint(c.text, weighted_pack());
    EXPECT_EQ(r.score, c.score) << c.text;
    EXPECT_EQ(r.grade, c.grade) << c.text;
  }
}

TEST(ArticleLint, FindingsSortByLineThenRuleIdBytes) {
  StylePolicy policy = quiet_policy();
  policy.max_bold_lead_run = 0;
  policy.ordinal_run = true;
  policy.prose_colon = true;
  policy.connect_words = {"综上所述", "总的来说"};
  RulePack pack = weighted_pack();
  pack.style = policy;
  const LintReport r = lint("甲\n\n**硬**，一是，二是：总的来说综上所述商", pack);
  std::vector<std::string> ids;
  for (const auto& f : r.findings) ids.push_back(fmt::format("{}:{}", f.line_no, f.rule_id));
  EXPECT_EQ(ids, (std::vector<std::string>{"3:Z-biz", "3:bold-lead-run", "3:connect-word", "3:connect-word",
                                           "3:hard", "3:ordinal-run", "3:prose-colon"}));
  EXPECT_EQ(r.findings[2].message, "模型高频连接词「综上所述」");  // made first, kept first
  EXPECT_EQ(r.findings[4].excerpt, "**硬**，一是，二是：总的来说综上所述商");
}

TEST(ArticleLint, ABadPatternFailsTheLint) {
  RulePack pack = weighted_pack();
  // The bad rule comes after a group that matches this text, so the error must replace the
  // findings already possible, not merely end them early.
  pack.groups.push_back({"late", "late", true, {{"bad", "d", "(", Severity::Soft, true, "s"}}});
  auto report = lint_article("硬：", pack);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "规则 bad 正则编译失败: missing closing parenthesis");

  pack.groups.back().enabled = false;  // never compiled
  EXPECT_TRUE(lint_article("硬：", pack));
  EXPECT_TRUE(lint_article("", pack));
}

TEST(ArticleLint, RuleFindingsOnProseOnly) {
  RulePack pack = official_rule_pack();
  pack.style = quiet_policy();
  const LintReport r = lint("# 最好的标题\n| 最好 |\n|---|\n![最好](x)\n[最好的](https://最好.cn)选择", pack);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].line_no, 5u);
  EXPECT_EQ(r.findings[0].rule_id, "zui-x");
  EXPECT_TRUE(r.findings[0].message.starts_with("「最好的")) << r.findings[0].message;
  EXPECT_EQ(r.findings[0].excerpt, "最好的选择");
}

// Texts over 1 MB take turns; a shorter one never waits for them.
TEST(LintTurn, LargeTextsTakeTurnsShortOnesNeverWait) {
  // Held by pointer so that the turn can be given up in the middle of the test; the second thread
  // waits in its constructor until then.
  auto first = std::make_unique<LintTurn>(kLargeLintBytes + 1);
  std::atomic<bool> second_ran{false}, short_ran{false};
  std::thread second([&] {
    const LintTurn turn(kLargeLintBytes + 1);
    second_ran = true;
  });
  std::thread short_one([&] {
    // Exactly kLargeLintBytes still counts as short; one byte more has to wait.
    const LintTurn turn(kLargeLintBytes);
    short_ran = true;
  });
  EXPECT_TRUE(veltora::testing::eventually([&] { return short_ran.load(); }));
  EXPECT_FALSE(second_ran.load());
  // Must come before second.join(): while this turn is held the second thread cannot finish and
  // the join would not return.
  first.reset();
  EXPECT_TRUE(veltora::testing::eventually([&] { return second_ran.load(); }));
  second.join();
  short_one.join();
}

// The line holds kLargeLintPlaces at most: a lint beyond it is refused at once, and a place that waits
// without a thread is called once every earlier place has gone, in the order they were taken.
TEST(LintTurn, TheLineIsShortAndServedInOrder) {
  std::vector<std::shared_ptr<veltora::WaitPlace>> places;
  // The line is shared by the whole process, so LintTurn meets the places taken here, and a place
  // kept past the end of this test would hold up later large lints.
  for (std::size_t i = 0; i < kLargeLintPlaces; ++i) places.push_back(veltora::large_lint_line().take_place());
  for (const auto& place : places) ASSERT_NE(place, nullptr);
  EXPECT_EQ(veltora::large_lint_line().take_place(), nullptr);
  try {
    const LintTurn turn(kLargeLintBytes + 1);
    ADD_FAILURE() << "a lint past the line was let in";
  } catch (const veltora::Refusal& e) {
    EXPECT_EQ(std::string(e.what()), kLintBusyText);
  }
  const LintTurn short_text(kLargeLintBytes);  // never in line

  std::vector<int> called;
  // places[0] is already first, so only the places behind it get a callback. Each keeps its own i
  // but writes to the shared called vector.
  for (int i = 1; i < static_cast<int>(kLargeLintPlaces); ++i) places[i]->when_first([&called, i] { called.push_back(i); });
  EXPECT_TRUE(called.empty());
  places[2].reset();  // gone before its turn: never called
  // With place 2 gone, this makes place 1 the first. When place 1 leaves in turn, the line passes
  // over the gap to place 3.
  places[0].reset();
  EXPECT_EQ(called, (std::vector<int>{1}));
  places[1].reset();
  EXPECT_EQ(called, (std::vector<int>{1, 3}));
  // Callbacks still registered may run as their predecessors go, so the places are emptied here
  // while called exists; left to the end of the test, they would outlive it. The check after it
  // shows that the line has room again.
  places.clear();
  EXPECT_NE(veltora::large_lint_line().take_place(), nullptr);
}

}  // namespace
