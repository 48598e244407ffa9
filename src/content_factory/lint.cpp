/*
 * Checks an article's style and returns findings, statistics, a score and a grade. The text is
 * brought to LF line ends, loses its front matter and is sorted line by line into prose, headings
 * and a table count. The style checks measure that outline against the pack's limits and write to
 * a shared report, while the rule pass goes over the same prose lines. Both sets of findings are
 * then merged by line, and scoring comes last because it counts them all. Line numbers count from
 * the first line of the body, after any front matter.
 */
#include "content_factory/lint.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/unicode.h"

namespace veltora::content_factory {

namespace {

constexpr std::size_t kExcerptChars = 40;
// A heading is shown whole, but a "heading" of a megabyte (a line that only starts with "#") is not.
constexpr std::size_t kHeadingExcerptChars = 200;
// Shorter pieces do not enter the average, nor do they break a run of long sentences. This also
// drops the empty piece left after a closing mark.
constexpr uint64_t kMinSentenceChars = 5;

// The view is good only while the normalised text lives, so an Outline must not outlive that
// string.
struct Heading {
  uint64_t line_no = 0;
  std::string_view text;  // into the normalised body
};

// What the line pass keeps of the body.
struct Outline {
  std::vector<ProseLine> prose;
  std::vector<Heading> headings;
  uint64_t tables = 0;
};

std::string_view excerpt(std::string_view text) { return take_scalars(text, kExcerptChars); }

// Non-overlapping occurrences, left to right.
uint64_t count_of(std::string_view text, std::string_view needle) {
  // The needle must not be empty, or the search would not advance. "————" holds "——" twice.
  uint64_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs between CR LF pairs are copied whole.
  for (std::size_t from = 0;;) {
    const std::size_t cr = text.find("\r\n", from);
    if (cr == std::string_view::npos) {
      out.append(text.substr(from));
      return out;
    }
    out.append(text.substr(from, cr - from));
    // Skips just the CR; the LF opens the next run. "a\r\nb" is copied as "a" and then "\nb". A CR
    // without an LF stays.
    from = cr + 1;
  }
}

// The text after a leading front matter, or the whole text when it has none or it is not closed.
std::string_view body_of(std::string_view text) {
  if (!text.starts_with("---\n")) return text;
  const std::size_t close = text.find("\n---\n", 4);
  return close == std::string_view::npos ? text : text.substr(close + 5);
}

// Gives each line one role by its first characters, after trimming. The number is raised before a
// line is dropped, so blank lines, images, headings and table rows leave a gap in the prose
// numbers, and paragraphs() finds its borders by those gaps.
Outline outline(std::string_view body) {
  Outline out;
  uint64_t line_no = 0;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = trim_ws(body.substr(start, end - start));
    start = end + 1;
    ++line_no;
    if (line.empty() || line.starts_with("![") || line == "---" || line.starts_with("*口径说明")) continue;
    if (line.starts_with('#')) {
      out.headings.push_back({line_no, line});
    } else if (line.starts_with('|')) {
      // A table is counted by its separator row, such as |---|---|, so rows without one add
      // nothing.
      if (line.find("---") != std::string_view::npos) ++out.tables;
    } else {
      out.prose.push_back({line_no, strip_links(line)});
    }
  }
  return out;
}

// A sentence as counted: quotes and white space gone from both ends, and its length.
struct Counted {
  uint64_t line_no = 0;
  std::string_view text;
  uint64_t chars = 0;
};

// Repeats until a round changes nothing, because quotes can be nested in either order: "「好」" loses
// the straight quotes in the first round and the corner brackets in the second. The result is a
// view into the argument.
std::string_view strip_quotes(std::string_view s) {
  static constexpr std::array<std::string_view, 3> kQuotes = {"「", "」", "\""};
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view q : kQuotes) {
      if (s.starts_with(q)) {
        s.remove_prefix(q.size());
        changed = true;
      }
      if (s.ends_with(q)) {
        s.remove_suffix(q.size());
        changed = true;
      }
    }
  }
  return s;
}

// Holds references to the policy and the report, which must both outlive it. The counts go
// straight into the report's stats, where later checks read them.
class StyleChecks {
 public:
  StyleChecks(const StylePolicy& policy, LintReport& report) : p_(policy), report_(report) {}

  // The order matters: limits() needs body_chars, headings and tables filled in, and the bold
  // total is complete only once paragraphs() has seen the last paragraph. Findings may be added in
  // any order, as they are sorted later.
  void run(const Outline& doc) {
    LintStats& st = report_.stats;
    for (const ProseLine& line : doc.prose) st.body_chars += non_ws_len(line.text);
    st.headings = doc.headings.size();
    st.tables = doc.tables;
    limits(doc);
    paragraphs(doc.prose);
    if (st.bold_total > p_.max_bold_total) {
      warn("bold-total", fmt::format("加粗 {} 处，超过上限 {}", st.bold_total, p_.max_bold_total), 1, "",
           "只保留真正需要强调的一两处，其余取消加粗");
    }
    colons_and_dashes(doc.prose);
    sentences(doc.prose);
  }

 private:
  void warn(std::string_view id, std::string message, uint64_t line_no, std::string_view excerpt_text,
            std::string_view suggest) {
    report_.findings.push_back(
        {std::string(id), "WARN", std::move(message), line_no, std::string(excerpt_text), std::string(suggest)});
  }

  // body_chars comes from prose lines alone, so headings and tables do not lengthen the text. A
  // text exactly at the free length still has the limit for short ones.
  void limits(const Outline& doc) {
    const LintStats& st = report_.stats;
    const uint64_t heading_limit =
        st.body_chars > p_.heading_free_chars ? p_.max_headings_over : p_.max_headings_within;
    if (st.headings > heading_limit) {
      // The count is above an unsigned limit, so there is at least one heading and front() is
      // valid.
      const Heading& first = doc.headings.front();
      warn("heading-limit",
           fmt::format("小节标题 {} 个，超过本文档上限 {}（≤{} 字文章默认无标题）", st.headings, heading_limit,
                       p_.heading_free_chars),
           first.line_no, take_scalars(first.text, kHeadingExcerptChars), "删掉多余小节标题，改为自然段落叙述");
    }
    const uint64_t table_limit = st.body_chars > p_.table_free_chars ? p_.max_tables_over : p_.max_tables_within;
    if (st.tables > table_limit) {
      warn("table-limit", fmt::format("表格 {} 张，超过本文档上限 {}", st.tables, table_limit), 1, "",
           "表格改为正文叙述，或把几张小表合并成一张");
    }
  }

  void paragraphs(const std::vector<ProseLine>& prose) {
    uint64_t bold_run = 0;  // lives across paragraphs: a run of bold-led paragraphs
    for (std::size_t i = 0; i < prose.size();) {
      std::size_t j = i + 1;
      while (j < prose.size() && prose[j].line_no == prose[j - 1].line_no + 1) ++j;
      paragraph(prose, i, j, bold_run);
      i = j;
    }
  }

  // Checks the paragraph made of prose[from] up to but not including prose[to]; it must hold at
  // least one line. Its findings carry the number of its first line.
  void paragraph(const std::vector<ProseLine>& prose, std::size_t from, std::size_t to, uint64_t& bold_run) {
    LintStats& st = report_.stats;
    const ProseLine& first = prose[from];
    const std::string_view lead = trim_ws(first.text);
    if (lead.size() > 1 && lead.starts_with("**")) {
      ++st.bold_lead_paras;
      // With a limit of 2 the third bold-led paragraph in a row is reported and so is the fourth,
      // each with its own count. Only a prose paragraph without bold at its start ends the run; a
      // heading or table in between does not.
      if (++bold_run > p_.max_bold_lead_run) {
        warn("bold-lead-run", fmt::format("连续 {} 段加粗开头排比（上限 {}），改递进叙述", bold_run, p_.max_bold_lead_run),
             first.line_no, excerpt(first.text), "去掉段首加粗，按事情先后顺序自然叙述");
      }
    } else {
      bold_run = 0;
    }

    std::string text = prose[from].text;
    // The space keeps line ends apart, so a word split over two lines does not match.
    for (std::size_t k = from + 1; k < to; ++k) (text += ' ') += prose[k].text;

    if (p_.ordinal_run) {
      static constexpr std::array<std::string_view, 5> kOrdinals = {"一是", "二是", "三是", "四是", "五是"};
      const auto distinct = std::count_if(kOrdinals.begin(), kOrdinals.end(),
                                          [&](std::string_view o) { return text.find(o) != std::string::npos; });
      // Different ordinals count here, not occurrences: "一是" used twice is one, "一是" with "二是" is
      // enough. The circled numbers below are counted by occurrence instead.
      if (distinct >= 2) {
        warn("ordinal-run", "「一是/二是/三是」式排比，改递进叙述（头一个坑…更隐蔽的…还有一个）", first.line_no,
             excerpt(text), "去掉序数词，每段只讲一件事，用先后顺序衔接");
      }
      static constexpr std::array<std::string_view, 6> kCircled = {"①", "②", "③", "④", "⑤", "⑥"};
      uint64_t circled = 0;
      for (std::string_view c : kCircled) circled += count_of(text, c);
      if (circled >= 3) {
        warn("circled-run", fmt::format("①②③ 式排比 {} 处，改自然叙述", circled), first.line_no, excerpt(text),
             "去掉序号，按先后顺序展开成自然段落");
      }
    }

    // At most one finding per listed word and paragraph, however often the word occurs in it.
    for (const std::string& word : p_.connect_words) {
      // An empty entry (a blank row left in the editor) would "occur" in every paragraph.
      if (word.empty() || text.find(word) == std::string::npos) continue;
      warn("connect-word", fmt::format("模型高频连接词「{}」", word), first.line_no, excerpt(text),
           "直接删除该词，前后两句自然衔接即可");
    }

    // Two markers make one bold span, and an odd one left over is dropped: three markers count as
    // one. Counting over the joined text lets a span run across a line end.
    st.bold_total += count_of(text, "**") / 2;
  }

  void colons_and_dashes(const std::vector<ProseLine>& prose) {
    LintStats& st = report_.stats;
    if (p_.prose_colon) {
      for (const ProseLine& line : prose) {
        // The full-width colon only; an ASCII one, as in a time or an address, is not counted. The
        // total stays 0 when the policy turns this check off, while dashes are counted regardless.
        const uint64_t n = count_of(line.text, "：");
        if (n == 0) continue;
        st.prose_colons += n;
        warn("prose-colon", fmt::format("正文冒号 {} 处，改逗号或拆句（「XX：A；B；C」式禁用）", n), line.line_no,
             excerpt(line.text), "冒号改逗号衔接，或把列举内容拆成短句");
      }
    }
    for (const ProseLine& line : prose) st.dashes += count_of(line.text, "——");
    if (st.dashes > p_.max_dash) {
      warn("dash-limit", fmt::format("破折号 {} 处，超过上限 {}", st.dashes, p_.max_dash), 1, "",
           "删掉破折号，改逗号或括号补充说明");
    }
  }

  void sentences(const std::vector<ProseLine>& prose) {
    // Must stay alive to the end of this method, since counted holds views into its strings.
    const std::vector<Sentence> sentences_here = split_sentences(prose);
    std::vector<Counted> counted;
    uint64_t total = 0;
    for (const Sentence& s : sentences_here) {
      const std::string_view text = strip_quotes(trim_ws(s.text));
      const uint64_t chars = scalar_len(text);
      if (chars < kMinSentenceChars) continue;
      counted.push_back({s.line_no, text, chars});
      total += chars;
    }
    if (counted.empty()) return;
    LintStats& st = report_.stats;
    // Whole-number division: lengths 40 and 45 give 42, which does not exceed a limit of 42. The
    // early return above keeps the divisor from being 0.
    st.avg_sentence_len = total / counted.size();
    if (st.avg_sentence_len > p_.max_avg_sentence_len) {
      warn("sentence-length",
           fmt::format("平均句长 {} 字，超过上限 {}；长短句交替", st.avg_sentence_len, p_.max_avg_sentence_len),
           counted.front().line_no, "", "把长句拆成 20~40 字的短句，长短交替读起来有节奏");
    }
    uint64_t run = 0;
    const Counted* run_start = nullptr;
    for (const Counted& s : counted) {
      // A sentence of exactly the limit is not long. The run goes on across lines and paragraphs.
      if (s.chars <= p_.long_sentence_len) {
        run = 0;
        continue;
      }
      if (run++ == 0) run_start = &s;
      // Equality reports a run once, at its first sentence: with a limit of 3, five long sentences
      // in a row give one finding.
      if (run == p_.max_consecutive_long) {
        warn("long-run", fmt::format("连续 {} 个 {} 字以上长句，拆句换气", p_.max_consecutive_long, p_.long_sentence_len),
             run_start->line_no, excerpt(run_start->text), "连续长句拆开，每句只说一件事");
      }
    }
  }

  const StylePolicy& p_;
  LintReport& report_;
};

void score(LintReport& report) {
  // 64 bits: a text with enough findings would overflow 32.
  int64_t hard = 0, business = 0, medium = 0, warn = 0, soft = 0;
  for (const LintFinding& f : report.findings) {
    hard += f.severity == "HARD";
    business += f.severity == "BUSINESS";
    medium += f.severity == "MEDIUM";
    warn += f.severity == "WARN";
    soft += f.severity == "SOFT";
  }
  // One HARD and two WARN findings give 100 - 15 - 6 = 79. A severity outside these five costs
  // nothing.
  const int64_t raw = 100 - 15 * hard - 10 * business - 5 * medium - 3 * warn - 2 * soft;
  report.score = static_cast<uint32_t>(std::max<int64_t>(raw, 30));
  // The grade looks at the counts and the raw value, not the floor of 30. A single HARD or
  // BUSINESS finding decides it; otherwise one MEDIUM (95) still passes and two WARN (94) do not.
  report.grade = hard + business >= 1 ? "高风险" : raw >= 95 ? "通过" : "需修改";
}

// By line number, then rule id bytes; equal keys keep their order, the style checks' findings before
// the rule pass's. The rule hits are sorted as they are (a few words each) and each is written out
// as a finding once, in its place.
std::vector<LintFinding> in_report_order(std::vector<LintFinding> style, const RulePass& pass) {
  auto before = [](uint64_t line_a, std::string_view id_a, uint64_t line_b, std::string_view id_b) {
    if (line_a != line_b) return line_a < line_b;
    return id_a < id_b;  // string_view compares bytes as unsigned char
  };
  std::stable_sort(style.begin(), style.end(), [&](const LintFinding& a, const LintFinding& b) {
    return before(a.line_no, a.rule_id, b.line_no, b.rule_id);
  });
  std::vector<uint32_t> hits(pass.size());
  for (uint32_t i = 0; i < hits.size(); ++i) hits[i] = i;
  std::stable_sort(hits.begin(), hits.end(), [&](uint32_t a, uint32_t b) {
    return before(pass.line_no(a), pass.rule_id(a), pass.line_no(b), pass.rule_id(b));
  });
  std::vector<LintFinding> out;
  out.reserve(style.size() + hits.size());
  auto next_style = style.begin();
  for (const uint32_t hit : hits) {
    // Style findings go out until one sorts after the hit. The negated test lets equal keys
    // through, which puts the style finding first on a tie.
    while (next_style != style.end() &&
           !before(pass.line_no(hit), pass.rule_id(hit), next_style->line_no, next_style->rule_id)) {
      out.push_back(std::move(*next_style++));
    }
    out.push_back(pass.finding(hit));
  }
  std::move(next_style, style.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// Replaces [label](target) by its label: "见[文档](a)页" becomes "见文档页". A link that is not closed
// stays as written.
std::string strip_links(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::string_view rest = line;
  for (;;) {
    const std::size_t open = rest.find('[');
    const std::size_t close = open == std::string_view::npos ? open : rest.find(']', open + 1);
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != '(') break;
    const std::size_t end = rest.find(')', close + 1);
    if (end == std::string_view::npos) break;
    out.append(rest.substr(0, open));
    out.append(rest.substr(open + 1, close - open - 1));
    rest.remove_prefix(end + 1);
  }
  out.append(rest);
  return out;
}

// The marks are dropped and a sentence never crosses a line. What follows the last mark is added
// too, even when empty: "一。二！" gives "一", "二" and "".
std::vector<Sentence> split_sentences(const std::vector<ProseLine>& lines) {
  // "。" is E3 80 82, "！" EF BC 81, "？" EF BC 9F: one pass over each line, never a search of the
  // rest of the line per sentence.
  auto mark_at = [](std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return false;
    const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
               b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x82;
    return b0 == 0xEF && b1 == 0xBC && (b2 == 0x81 || b2 == 0x9F);
  };
  std::vector<Sentence> out;
  for (const ProseLine& line : lines) {
    const std::string_view text = line.text;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (!mark_at(text, i)) {
        // Stepping by single bytes is enough: in UTF-8 neither E3 nor EF occurs inside a
        // character, so a mark is found only where one begins.
        ++i;
        continue;
      }
      out.push_back({line.line_no, std::string(text.substr(start, i - start))});
      i += 3;
      start = i;
    }
    out.push_back({line.line_no, std::string(text.substr(start))});
  }
  return out;
}

Expected<LintReport, std::string> lint_article(std::string_view text, const RulePack& pack) {
  // Must outlive doc, whose headings are views into it.
  const std::string normal = normalise_newlines(text);
  const Outline doc = outline(body_of(normal));

  LintReport report;
  StyleChecks(pack.style, report).run(doc);
  auto pass = run_rule_pass(doc.prose, pack);
  // When the rule pass fails, its error is returned alone and the style findings made so far are
  // discarded.
  if (!pass) return unexpected(std::move(pass.error()));
  report.findings = in_report_order(std::move(report.findings), *pass);
  score(report);
  return report;
}

}  // namespace veltora::content_factory
