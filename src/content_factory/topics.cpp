/*
 * Turns monitoring results into article topics and feeds chosen questions back into the question
 * pool. Suggestions come by three routes: aggregated statistics of the latest runs, a direct query
 * for questions without a mention, or lists the caller already holds. Questions without a mention
 * get one article form and outranked ones the other. Nothing is kept between calls; each function
 * that reads or writes data takes the pool and project id.
 */
#include "content_factory/topics.h"

#include <algorithm>
#include <map>

#include "core/numfmt.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "database/repos/question_pool.h"
#include "metrics/insights.h"

namespace veltora::content_factory {

namespace {

constexpr const char* kFeatureForm = "功能文";
constexpr const char* kComparisonForm = "对比横评文";
constexpr const char* kMissingReason = "缺席题：AI 回答中未提及你的品牌";
constexpr size_t kMaxMissing = 20;

// Totals for one question text over the rows that carry it. rank_count counts only rows that have
// a rank, so it can be lower than the number of rows.
struct Figures {
  int64_t samples = 0;
  int64_t mentions = 0;
  double rank_sum = 0;
  int64_t rank_count = 0;
};

}  // namespace

// Answers of deleted questions (question_id NULL) group together.
const char* const kGapQuestionsSql =
    "SELECT MIN(s.question_text) AS text FROM probe_runs r "
    "JOIN answer_snapshots s ON s.run_id = r.id "
    "JOIN analysis_results a ON a.snapshot_id = s.id "
    "WHERE r.project_id = ? GROUP BY s.question_id HAVING SUM(a.brand_mentioned <> 0) = 0 "
    "ORDER BY text, s.question_id";

// The stored verdict, never a manual correction.
const char* const kBeforeAfterSql =
    "SELECT r.created_at, AVG(CAST(a.brand_mentioned AS REAL)) FROM answer_snapshots s "
    "JOIN analysis_results a ON a.snapshot_id = s.id "
    "JOIN probe_runs r ON r.id = s.run_id "
    "WHERE s.question_text = ? AND r.project_id = ? "
    "GROUP BY r.id ORDER BY r.created_at, r.rowid";

std::vector<TopicSuggestion> project_topic_suggestions(db::DbPool& pool, const std::string& project_id) {
  // Rows with the same text are merged here. The map's order also decides which missing questions
  // survive the cut to kMaxMissing.
  std::map<std::string, Figures> by_text;  // byte order of the text
  for (const auto& row : metrics::latest_question_stats(pool, project_id)) {
    Figures& f = by_text[row.question_text];
    f.samples += row.samples;
    f.mentions += row.mentioned;
    if (row.avg_rank) {
      f.rank_sum += *row.avg_rank;
      ++f.rank_count;
    }
  }
  std::vector<std::string> missing;
  std::vector<std::pair<double, std::string>> taken;
  for (const auto& [text, f] : by_text) {
    // Without samples there is no evidence either way, so the question is neither missing nor
    // taken.
    if (f.samples <= 0) continue;
    if (f.mentions == 0) {
      missing.push_back(text);
    } else if (f.rank_count > 0) {
      // Each ranked row weighs the same whatever its sample count: average ranks 1.0 and 2.0 give
      // 1.5. A question with mentions but no rank at all is left out.
      const double mean = f.rank_sum / static_cast<double>(f.rank_count);
      if (mean > 1.01) taken.emplace_back(mean, text);
    }
  }
  if (missing.size() > kMaxMissing) missing.resize(kMaxMissing);
  // Stable, so equal means keep the text order in which the map delivered them. Only the missing
  // list is capped.
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<TopicSuggestion> out;
  for (auto& text : missing) out.push_back({std::move(text), "缺席题：近一轮所有平台均未提及你的品牌", kFeatureForm});
  for (auto& [mean, text] : taken) {
    out.push_back({std::move(text), "被截流：有提及但平均名次在第 " + format_fixed(mean, 1) + " 位之后，竞品先被说出",
                   kComparisonForm});
  }
  return out;
}

std::vector<TopicSuggestion> given_topic_suggestions(const std::vector<std::string>& missing,
                                                     const std::vector<std::string>& taken) {
  std::vector<TopicSuggestion> out;
  for (const auto& q : missing) out.push_back({q, kMissingReason, kFeatureForm});
  for (const auto& q : taken) out.push_back({q, "截流题：竞品在被提及时你缺席", kComparisonForm});
  return out;
}

std::vector<std::string> list_gap_questions(db::DbPool& pool, const std::string& project_id) {
  std::vector<std::string> out;
  auto conn = pool.acquire();
  auto st = conn->prepare(kGapQuestionsSql);
  st.bind(1, project_id);
  while (st.step()) out.push_back(st.text(0));
  return out;
}

std::vector<TopicSuggestion> gap_topics(db::DbPool& pool, const std::string& project_id) {
  std::vector<TopicSuggestion> out;
  // The loop keeps the returned vector alive, so its strings can be moved out. Unlike
  // project_topic_suggestions, no limit applies here.
  for (auto& q : list_gap_questions(pool, project_id)) out.push_back({std::move(q), kMissingReason, kFeatureForm});
  return out;
}

// total is the number of questions passed in, not the pool's size, so total - added were already
// there: three questions with one known give added 2, total 3.
PoolAddition add_topics_to_pool(db::DbPool& pool, const std::string& project_id,
                                const std::vector<std::string>& questions) {
  PoolAddition result{0, static_cast<int64_t>(questions.size())};
  // An empty list returns 0 of 0 without checking that the project exists.
  if (!questions.empty()) db::require_project(pool, project_id);
  for (const auto& question : questions) {
    bool inserted = false;
    db::find_or_insert_question(pool, project_id, question, &inserted);
    if (inserted) ++result.added;
  }
  return result;
}

std::vector<QuestionRounds> before_after_compare(db::DbPool& pool, const std::string& project_id,
                                                 const std::vector<std::string>& questions) {
  std::vector<QuestionRounds> out;
  if (questions.empty()) return out;
  auto conn = pool.acquire();
  auto st = conn->prepare(kBeforeAfterSql);
  for (const auto& question : questions) {
    QuestionRounds item{question, {}};
    // One prepared statement serves all the questions, so it returns to its start before new
    // values are bound.
    st.reset();
    // The order follows the placeholders in kBeforeAfterSql: text first, then project. Both are
    // strings, so a swap would compile and match the wrong columns.
    st.bind_all(question, project_id);
    while (st.step()) item.rounds.push_back({st.int64(0), st.real(1)});
    // A question without analysed answers still gets an entry with empty rounds, so results line
    // up with the input by position.
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace veltora::content_factory
