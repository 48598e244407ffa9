// The answer pages are written row by row as text. Their bytes must equal what building each row as
// a value from the listing's one statement gives, for stored texts and JSON of every awkward kind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "metrics/answers.h"
#include "metrics_db.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;
using testing::MetricsDb;
using testing::Verdict;

// Absent text and text that does not parse both become JSON null, which is also what a stored
// literal null gives, so the page does not tell the three apart.
json parsed_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  std::optional<json> value = parse_json(*text);
  return value ? std::move(*value) : json(nullptr);
}

// The page as the listing's statement reads it, each row built as a value and the array written
// once. Verdict rows of one answer come in their insertion order.
std::string page_as_value(db::DbPool& pool, const std::string& project_id, int64_t limit, int64_t offset) {
  auto conn = pool.acquire();
  // The LEFT JOINs keep answers that have no verdict or no question, the latter falling back to
  // the group "general". An answer with two verdicts yields two rows, and since these share
  // created_at, a.rowid settles their order.
  auto st = conn->prepare(
      "SELECT s.id, pr.provider, s.question_text, s.sample_index, s.content, a.sentiment, a.brand_mentioned, "
      "a.details_json, a.manual_override_json, a.mention_rank, s.created_at, s.citations, "
      "COALESCE(q.category, 'general') FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
      "LEFT JOIN analysis_results a ON a.snapshot_id = s.id LEFT JOIN question_pool q ON q.id = s.question_id "
      "WHERE pr.project_id = ? ORDER BY s.created_at DESC, a.rowid LIMIT ? OFFSET ?");
  // SQLite reads a negative LIMIT as no limit and a negative OFFSET as 0, and the function under
  // test has to treat its arguments the same way.
  st.bind_all(project_id, limit, offset);
  json page = json::array();
  while (st.step()) {
    // mentioned is true for exactly 1: a3 stores 2 and is listed as false, as is an answer without
    // a verdict.
    page.push_back({{"snapshotId", st.text(0)},
                    {"provider", st.text(1)},
                    {"question", st.text(2)},
                    {"sample", st.int64(3)},
                    {"content", st.text(4)},
                    {"sentiment", st.text(5)},
                    {"mentioned", st.int64(6) == 1},
                    {"details", parsed_or_null(st.opt_text(7))},
                    {"manualOverride", parsed_or_null(st.opt_text(8))},
                    {"rank", st.is_null(9) ? json(nullptr) : json(st.int64(9))},
                    {"createdAt", st.int64(10)},
                    {"citations", parsed_or_null(st.opt_text(11))},
                    {"group", st.text(12)}});
  }
  return dump_compact(page);
}

class QuestionDetailText : public ::testing::Test {
 protected:
  QuestionDetailText() {
    project = db.project("p");
    const std::string other = db.project("other");
    // The category holds quotes and becomes the row's group, so that field needs escaping as well.
    db.question("q1", project, "哪家好？", "对比 \"组\"");
    db.run("r1", project, "deepseek", 1000);
    // The provider name ends in a backslash, which would swallow the closing quote if written
    // unescaped.
    db.run("r2", project, "kimi\\", 2000);
    db.run("r3", other, "qwen", 1000);

    struct Stored {
      const char* id;
      const char* run;
      const char* question_id;
      std::string content;
      std::string citations;
    };
    // Each row brings its own difficulty: control characters, the separators U+2028 and U+2029,
    // invalid and truncated UTF-8, and citations that are broken, empty, an object or a bare
    // string. a5 passes its length, 4 + 1 + 7 = 12 characters, because the text would otherwise
    // end at the NUL.
    const Stored answers[] = {
        {"a1", "r1", "q1", "plain 中文 answer", R"(["https://a.example/x","https://b.example/中"])"},
        {"a2", "r1", "q1", "quote \" backslash \\ tab\t line\n cr\r \x01\x1f\x7f", R"([ "x" , "y" ])"},
        {"a3", "r1", "", "emoji 😀 \xE2\x80\xA8 \xE2\x80\xA9", R"(["a\"b","\u4e2d","\/"])"},
        {"a4", "r2", "q1", "bad \xff byte and truncated \xE4\xB8", "[oops"},
        {"a5", "r2", "q1", std::string("nul \0 inside", 12), R"({"b":1,"a":[2.50,1e3]})"},
        {"a6", "r2", "", "", "\"just a string\""},
        {"a7", "r2", "q1", "bom citations", "\xEF\xBB\xBF[\"u\"]"},
        {"a8", "r2", "q1", "empty citations", ""},
        {"a9", "r2", "q1", "no citations", "[]"},
        {"a10", "r2", "q1", "citations that are a JSON null", "null"},
    };
    // Times rise by one second per answer, so the newest-first order is fixed: a10 is listed first
    // and a1 last.
    int64_t at = 1'700'000'000;
    for (const Stored& a : answers) db.answer(a.id, a.run, a.question_id, "问题 " + std::string(a.id), 2, at++, a.citations, a.content);
    // The newest answer of all belongs to the other project, so it would head the first page if
    // the project filter were lost.
    db.answer("o1", "r3", "", "other project", 0, at++);

    // Keys out of order, a negative zero, an integer that fits only an unsigned 64-bit value and
    // one too large even for that: each must be written just as a parsed and dumped value would
    // be.
    db.verdict("a1", {1, 2, "positive", R"({"z":1,"a":{"y":[1.5,-0.0,12345678901234567890,99999999999999999999]}})"});
    // The repeated key, loose spacing and escapes mean that the stored text cannot simply be
    // copied into the page.
    db.verdict("a2", {0, std::nullopt, "negative", R"( { "dup" : 1 , "dup" : 2 , "esc" : "\u00e9\ud83d\ude00\n" } )"});
    db.verdict("a3", {2, 0, "neutral \"x\"", "not json"});
    db.verdict("a4", {1, -3, "", "{}"});
    db.verdict("a4", {0, std::nullopt, "neutral", "[]"});  // a second verdict row: listed twice
    db.verdict("a6", {1, 1, "positive", "{\"bad\": \xff}"});
    db.verdict("a7", {0, std::nullopt, "neutral", "{}"});
    db.verdict("a8", {0, std::nullopt, "neutral", "{}"});
    db.verdict("a9", {0, std::nullopt, "neutral", "{}"});
    // The three overrides cover valid JSON with unsorted keys, broken JSON and empty text; the
    // other verdicts have none.
    db.pool().execute(
        "UPDATE analysis_results SET manual_override_json = ?1 WHERE snapshot_id = 'a1'",
        std::string(R"({"note":"改为 \"提及\"","sentiment":"positive","mention_rank":1,"brand_mentioned":true})"));
    db.pool().execute("UPDATE analysis_results SET manual_override_json = '{broken' WHERE snapshot_id = 'a2'");
    db.pool().execute("UPDATE analysis_results SET manual_override_json = '' WHERE snapshot_id = 'a7'");
    // a5 and a10 have no verdict yet.
  }

  MetricsDb db;
  std::string project;
};

TEST_F(QuestionDetailText, PagesEqualTheRowsBuiltAsValues) {
  struct Page {
    int64_t limit, offset;
  };
  // The listing has 11 rows: ten answers plus the second verdict of a4. {3, 2} gives a8, a7 and
  // a6, {300, 11} starts just behind the last row, and {2, -7} starts at the first.
  for (const Page page : {Page{-1, 0}, Page{3, 2}, Page{0, 0}, Page{2, -7}, Page{-1, 4}, Page{300, 11}, Page{5, 100}}) {
    const std::string text = question_detail_page_text(db.pool(), project, page.limit, page.offset);
    EXPECT_EQ(text, page_as_value(db.pool(), project, page.limit, page.offset)) << page.limit << " " << page.offset;
    EXPECT_EQ(question_detail_page(db.pool(), project, page.limit, page.offset), json::parse(text));
  }
  EXPECT_EQ(json::parse(question_detail_page_text(db.pool(), project, -1, 0)).size(), 11u);
  EXPECT_EQ(question_detail_page_text(db.pool(), "nowhere", -1, 0), "[]");
}

// A page past row 0 finds its start from counts kept until the next write (as a start keeps them):
// each write, of answers or of verdicts that make an answer fill two rows or one again, is seen by
// the next page.
TEST_F(QuestionDetailText, PagesPastTheFirstRowFollowEveryWrite) {
  // Takes away one of a4's two verdicts, leaving ten answers with one row each.
  db.pool().execute("DELETE FROM analysis_results WHERE snapshot_id = 'a4' AND sentiment = 'neutral'");
  auto pages_agree = [&](const char* after) {
    // The listing grows from 10 rows to 12 and 13 and then shrinks to 12, so these offsets hit its
    // last row (9, 11, 12, 11) and the empty page behind it at each stage.
    for (const int64_t offset : {1, 5, 9, 10, 11, 12, 13}) {
      EXPECT_EQ(question_detail_page_text(db.pool(), project, 2, offset), page_as_value(db.pool(), project, 2, offset))
          << after << ", offset " << offset;
    }
  };
  // Counts are built before the writes below, so an outdated count would show up as a shifted
  // page.
  warm_question_detail_counts(db.pool(), {project});
  pages_agree("one row an answer");
  // b1 is newer than the rest and moves every later row down by one; b2 is older than the rest and
  // lands at the end.
  db.answer("b1", "r1", "q1", "newest", 0, 1'800'000'000);
  db.answer("b2", "r2", "q1", "oldest", 0, 1'600'000'000);
  pages_agree("two answers added at both ends");
  // The first verdict leaves the row count alone, since an answer without one already fills a row;
  // the second adds a row.
  db.verdict("b2", {0, std::nullopt, "neutral", "{}"});
  db.verdict("b2", {1, 1, "positive", "{}"});
  pages_agree("an answer of two rows");
  db.pool().execute("DELETE FROM analysis_results WHERE snapshot_id = 'b2' AND sentiment = 'positive'");
  pages_agree("one row an answer again");
}

}  // namespace
}  // namespace veltora::metrics
