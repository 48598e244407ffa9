// The run-set statements against the rule written out literally as correlated subqueries (slow
// on real data, obviously right), on many small generated databases.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <set>

#include "metrics/answers.h"
#include "metrics/insights.h"
#include "metrics/run_sets.h"
#include "metrics_db.h"

namespace veltora::metrics {
namespace {

using testing::MetricsDb;

// Run `pr2` is complete, literally: an analysed answer exists and no answer lacks a verdict row.
constexpr const char* kLiteralComplete =
    "EXISTS (SELECT 1 FROM answer_snapshots s2 JOIN analysis_results a2 ON a2.snapshot_id = s2.id "
    "WHERE s2.run_id = pr2.id) AND NOT EXISTS (SELECT 1 FROM answer_snapshots s3 "
    "LEFT JOIN analysis_results a3 ON a3.snapshot_id = s3.id WHERE s3.run_id = pr2.id AND a3.id IS NULL)";

// Greatest time among the provider's complete runs. It is correlated: pr is the run of the
// enclosing query, so each provider gets its own maximum. With no complete run the maximum is
// NULL, and comparing with it selects nothing.
std::string literal_latest_time() {
  return std::string("(SELECT MAX(pr2.created_at) FROM probe_runs pr2 WHERE pr2.project_id = ?1 "
                     "AND pr2.provider = pr.provider AND ") +
         kLiteralComplete + ")";
}

std::string literal_previous_time() {
  std::string inner = literal_latest_time();
  // The same maximum below the latest one; pr2 of the inner query renamed so both can coexist.
  std::string outer_complete = kLiteralComplete;
  // Rewrites each "pr2." to "pr4.". The replacement does not contain the searched text, so the
  // search moves on after every change and the loop ends.
  for (auto pos = outer_complete.find("pr2."); pos != std::string::npos; pos = outer_complete.find("pr2.", pos)) {
    outer_complete.replace(pos, 4, "pr4.");
  }
  // The comparison is strict, so several runs in the latest second form one set, and the previous
  // set starts at an earlier second. Without a latest time the comparison is NULL and there is no
  // previous set either.
  return "(SELECT MAX(pr4.created_at) FROM probe_runs pr4 WHERE pr4.project_id = ?1 AND pr4.provider = pr.provider "
         "AND " + outer_complete + " AND pr4.created_at < " + inner + ")";
}

// Runs are chosen by time alone, so an incomplete run belongs to the set if a complete run of the
// same provider was created in the same second. The text starts with a space because callers
// append it straight after WHERE.
std::string literal_filter(RunSet which) {
  return " pr.project_id = ?1 AND pr.created_at = " + (which == RunSet::Latest ? literal_latest_time() : literal_previous_time());
}

std::set<std::string> strings(db::DbPool& pool, const std::string& sql, const std::string& project_id) {
  std::set<std::string> out;
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  // One bind is enough: every ?1 in the nested subqueries is the same parameter.
  st.bind(1, project_id);
  while (st.step()) out.insert(st.text(0));
  return out;
}

std::vector<ProviderStats> literal_stats(db::DbPool& pool, const std::string& project_id, RunSet which) {
  std::vector<ProviderStats> out;
  auto conn = pool.acquire();
  // The aggregate expressions come from the shared kStatsColumns, so what this query checks
  // independently is the choice of runs, not the formulas. Sorting by provider matters because the
  // results are compared position by position.
  auto st = conn->prepare(std::string("SELECT pr.provider, ") + kStatsColumns +
                          " FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
                          "JOIN probe_runs pr ON pr.id = s.run_id WHERE" + literal_filter(which) +
                          " GROUP BY pr.provider ORDER BY pr.provider");
  st.bind(1, project_id);
  while (st.step()) {
    // Values fill the struct by position, so this order must follow the columns selected above.
    out.push_back({st.text(0), st.real(1), st.opt_real(2), st.real(3), st.real(4), st.real(5), st.real(6), st.int64(7)});
  }
  return out;
}

std::vector<QuestionPlatformStat> literal_question_stats(db::DbPool& pool, const std::string& project_id) {
  std::vector<QuestionPlatformStat> out;
  auto conn = pool.acquire();
  // Groups are listed by their earliest inserted answer, and the test relies on that order when it
  // compares by index. Grouping uses the question text, so answers whose question id is NULL still
  // join the others with the same text.
  auto st = conn->prepare(
      "SELECT COALESCE(s.question_id, s.question_text), s.question_text, pr.provider, COUNT(*), SUM(a.brand_mentioned), "
      "AVG(a.mention_rank) FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
      "JOIN probe_runs pr ON pr.id = s.run_id WHERE" +
      literal_filter(RunSet::Latest) + " GROUP BY s.question_text, pr.provider ORDER BY MIN(s.rowid)");
  st.bind(1, project_id);
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.int64(4), st.opt_real(5)});
  return out;
}

void expect_same(const std::vector<ProviderStats>& got, const std::vector<ProviderStats>& want) {
  // A fatal check, because the loop below indexes both vectors.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].provider, want[i].provider);
    EXPECT_EQ(got[i].samples, want[i].samples);
    // Averages may be added up in a different row order by the two statements, so a tiny
    // floating-point difference is allowed.
    EXPECT_NEAR(got[i].mention_rate, want[i].mention_rate, 1e-12);
    EXPECT_EQ(got[i].avg_rank.has_value(), want[i].avg_rank.has_value());
    // Tested again because the check above does not stop the function, and reading an empty
    // optional would be undefined.
    if (got[i].avg_rank && want[i].avg_rank) {
      EXPECT_NEAR(*got[i].avg_rank, *want[i].avg_rank, 1e-12);
    }
    EXPECT_NEAR(got[i].sentiment_score, want[i].sentiment_score, 1e-12);
    EXPECT_NEAR(got[i].first_rate, want[i].first_rate, 1e-12);
    EXPECT_NEAR(got[i].top3_rate, want[i].top3_rate, 1e-12);
    EXPECT_NEAR(got[i].positive_rate, want[i].positive_rate, 1e-12);
  }
}

// Two projects per round so that every statement must keep to its own project.
void generate_project(MetricsDb& db, std::mt19937& rng, const std::string& project_id, int round) {
  // Gives a number from 0 to n - 1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The project id is part of the tag, so the two projects of a round never share a question, run
  // or answer id.
  const std::string tag = project_id + "-" + std::to_string(round);
  for (int q = 0; q < 3; ++q) db.question(tag + "-q" + std::to_string(q), project_id, "question " + std::to_string(q));
  const char* providers[] = {"ark", "kimi", "qwen"};
  const char* sentiments[] = {"positive", "neutral", "negative", "mixed"};
  const std::optional<int64_t> ranks[] = {std::nullopt, 0, 1, 2, 3, 5};
  int answer = 0;
  for (const char* provider : providers) {
    // Zero to five runs, so some providers are missing from a project altogether.
    int runs = pick(6);
    for (int r = 0; r < runs; ++r) {
      std::string run_id = tag + "-" + provider + "-r" + std::to_string(r);
      int64_t created = 100 * (1 + pick(4));  // few distinct seconds: same-second runs are common
      db.run(run_id, project_id, provider, created, pick(3) == 0 ? "failed" : "done");
      // A run may get no answers, and such a run is never complete.
      int answers = pick(4);
      for (int a = 0; a < answers; ++a) {
        std::string sid = tag + "-s" + std::to_string(answer++);
        int q = pick(3);
        // About a quarter of the answers lose their question id but keep the text, like answers to
        // a deleted question.
        db.answer(sid, run_id, pick(4) == 0 ? "" : tag + "-q" + std::to_string(q), "question " + std::to_string(q), a,
                  created + pick(3));
        // About a quarter of the answers get no verdict, which makes their whole run incomplete.
        // Of the rest one in ten gets two, so joins that count rows and joins that count answers
        // give different results.
        int verdicts = pick(20) < 5 ? 0 : (pick(10) == 0 ? 2 : 1);
        for (int v = 0; v < verdicts; ++v) {
          db.verdict(sid, {pick(2), ranks[pick(6)], sentiments[pick(4)], "{}"});
        }
      }
    }
  }
}

// The answer list as one statement that carries every column through the sort.
std::vector<std::pair<int64_t, std::string>> literal_detail(db::DbPool& pool, const std::string& project_id) {
  std::vector<std::pair<int64_t, std::string>> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT s.id, pr.provider, s.question_text, s.sample_index, s.content, a.sentiment, a.brand_mentioned, "
      "a.details_json, a.manual_override_json, a.mention_rank, s.created_at, s.citations, COALESCE(q.category, 'general') "
      "FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id LEFT JOIN analysis_results a ON a.snapshot_id = s.id "
      "LEFT JOIN question_pool q ON q.id = s.question_id WHERE pr.project_id = ? ORDER BY s.created_at DESC");
  st.bind(1, project_id);
  while (st.step()) {
    // The key identifies a verdict row as well as its answer, so the two rows of a twice-judged
    // answer are told apart when their values differ.
    std::string key = st.text(0) + "|" + st.text(5) + "|" + st.text(6) + "|" + st.text(9);
    rows.emplace_back(st.int64(10), key);
  }
  return rows;
}

std::vector<std::pair<int64_t, std::string>> page_rows(const nlohmann::json& page) {
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const auto& r : page) {
    std::string rank = r["rank"].is_null() ? "" : std::to_string(r["rank"].get<int64_t>());
    // An empty sentiment marks an answer without a verdict, for which the statement's column is
    // NULL while the page says false. This works because the generator never stores an empty
    // sentiment.
    std::string mentioned = r["sentiment"] == "" ? "" : (r["mentioned"].get<bool>() ? "1" : "0");
    rows.emplace_back(r["createdAt"].get<int64_t>(),
                      r["snapshotId"].get<std::string>() + "|" + r["sentiment"].get<std::string>() + "|" + mentioned +
                          "|" + rank);
  }
  return rows;
}

// Same rows in the same order of time; rows of one second may come in any order.
void expect_same_listing(std::vector<std::pair<int64_t, std::string>> got,
                         std::vector<std::pair<int64_t, std::string>> want) {
  ASSERT_EQ(got.size(), want.size());
  // Times are compared in place first, which checks the newest-first order; only then are both
  // lists sorted so that rows sharing a second can be matched.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, want[i].first) << i;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(RunSetRule, MatchesTheLiteralRuleOnGeneratedDatabases) {
  MetricsDb db;
  // The seed is fixed, so a round reported as failing can be run again with the same data.
  std::mt19937 rng(20240611);
  int latest_nonempty = 0, previous_nonempty = 0;
  for (int round = 0; round < 250; ++round) {
    std::string project_id, neighbour;
    // Both projects exist before any rows are generated, and their ids are needed by the second
    // batch.
    db.batch([&] {
      project_id = db.project("gen" + std::to_string(round));
      neighbour = db.project("nb" + std::to_string(round));
    });
    db.batch([&] {
      generate_project(db, rng, project_id, round);
      generate_project(db, rng, neighbour, round);
    });
    SCOPED_TRACE("round " + std::to_string(round));

    for (RunSet which : {RunSet::Latest, RunSet::Previous}) {
      // The statement under test supplies the definition of run_set, and the SELECT appended here
      // lists its members.
      auto fast = strings(db.pool(), run_set_with(which) + "SELECT id FROM run_set", project_id);
      auto literal = strings(db.pool(), "SELECT pr.id FROM probe_runs pr WHERE" + literal_filter(which), project_id);
      EXPECT_EQ(fast, literal);
      (which == RunSet::Latest ? latest_nonempty : previous_nonempty) += fast.empty() ? 0 : 1;
    }
    expect_same(latest_run_stats_by_provider(db.pool(), project_id), literal_stats(db.pool(), project_id, RunSet::Latest));
    expect_same(previous_run_stats_by_provider(db.pool(), project_id),
                literal_stats(db.pool(), project_id, RunSet::Previous));

    auto got = latest_question_stats(db.pool(), project_id);
    auto want = literal_question_stats(db.pool(), project_id);
    // Stops the test before the loop could index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].question_text, want[i].question_text);
      EXPECT_EQ(got[i].provider, want[i].provider);
      EXPECT_EQ(got[i].samples, want[i].samples);
      EXPECT_EQ(got[i].mentioned, want[i].mentioned);
      EXPECT_EQ(got[i].avg_rank.has_value(), want[i].avg_rank.has_value());
    }

    // The answer list, whole and in pages of 7.
    auto literal = literal_detail(db.pool(), project_id);
    expect_same_listing(page_rows(question_detail_page(db.pool(), project_id, -1, 0)), literal);
    nlohmann::json pages = nlohmann::json::array();
    // The bound is inclusive, so a listing whose length is a multiple of 7 is also asked for the
    // page behind its end: 14 rows give offsets 0, 7 and 14, the last one empty.
    for (int64_t offset = 0; offset <= static_cast<int64_t>(literal.size()); offset += 7) {
      for (auto& row : question_detail_page(db.pool(), project_id, 7, offset)) pages.push_back(row);
    }
    // Exact equality, unlike the check against the literal listing: rows of the same second must
    // come in the same order on every call, or a row could appear on two pages and another on
    // none.
    EXPECT_EQ(pages, question_detail_page(db.pool(), project_id, -1, 0));
  }
  // The generator must exercise both sets, not just empty projects.
  EXPECT_GT(latest_nonempty, 150);
  // The previous set is empty more often, since it needs complete runs of one provider in two
  // different seconds; its threshold is therefore lower.
  EXPECT_GT(previous_nonempty, 60);
}

}  // namespace
}  // namespace veltora::metrics
