/*
 * Builds the SQL that picks each provider's newest complete runs, or the next older ones, and
 * reduces their verdict rows to statistics, sentiment counts and scores. The set is either
 * selected inside each statement by run_set_with(), or selected once by run_set_ids() and handed
 * to later statements through kGivenRunSet. Both forms define `run_set` with the same columns, so
 * the same statement tails follow either. The resulting rows go through provider_score() and
 * provider_entry_json() into JSON entries, which overall_score() then averages.
 */
#include "metrics/run_sets.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json_util.h"
#include "core/numfmt.h"
#include "database/pool.h"

namespace veltora::metrics {
namespace {

// Run `c` is complete: some answer has a verdict row and no answer lacks one.
constexpr const char* kComplete =
    "EXISTS (SELECT 1 FROM answer_snapshots cs JOIN analysis_results ca ON ca.snapshot_id = cs.id "
    "WHERE cs.run_id = c.id) "
    "AND NOT EXISTS (SELECT 1 FROM answer_snapshots cs WHERE cs.run_id = c.id "
    "AND NOT EXISTS (SELECT 1 FROM analysis_results ca WHERE ca.snapshot_id = cs.id))";

// The newest complete creation time of the platform `owner`.provider, optionally below `owner`.t.
// The inner LIMIT keeps the ordered candidates a co-routine, so the completeness test runs on the
// newest runs only until the first complete one is met.
std::string newest_complete_time(const std::string& owner, bool below_owner_time) {
  // `owner` is a table alias spliced into the text, so this scalar subquery is evaluated per row
  // of that table and yields NULL when no run qualifies. In SQLite, LIMIT -1 sets no bound on the
  // candidates.
  return std::string("(SELECT c.created_at FROM (SELECT id, created_at FROM probe_runs WHERE project_id = ?1 "
                     "AND provider = ") +
         owner + ".provider" + (below_owner_time ? " AND created_at < " + owner + ".t" : std::string()) +
         " ORDER BY created_at DESC LIMIT -1) c WHERE " + kComplete + " LIMIT 1)";
}

// With complete runs created at 100, 100 and 90 and an incomplete one at 95, Latest takes both
// runs of 100 and Previous the run of 90. ?1 recurs throughout, so one bind of the project id
// serves the whole chain.
std::string build_run_set_with(RunSet which) {
  std::string sql =
      "WITH set_providers AS (SELECT DISTINCT provider FROM probe_runs WHERE project_id = ?1), "
      "latest_time AS MATERIALIZED (SELECT sp.provider AS provider, " +
      newest_complete_time("sp", false) + " AS t FROM set_providers sp), ";
  std::string chosen = "latest_time";
  if (which == RunSet::Previous) {
    sql += "previous_time AS MATERIALIZED (SELECT lt.provider AS provider, " + newest_complete_time("lt", true) +
           " AS t FROM latest_time lt WHERE lt.t IS NOT NULL), ";
    chosen = "previous_time";
  }
  // An equality with a NULL `t` is not true, so a provider without a fitting complete run drops
  // out here. The join is on time alone: an incomplete run created in the chosen second joins the
  // set too.
  sql += "run_set AS (SELECT pr.id AS id, pr.provider AS provider FROM probe_runs pr JOIN " + chosen +
         " st ON st.provider = pr.provider AND pr.created_at = st.t WHERE pr.project_id = ?1) ";
  return sql;
}

// The statements after their run set: `run_set` is run_set_with() or kGivenRunSet.
std::string run_stats_sql(const std::string& run_set) {
  // The inner joins drop answers without a verdict, and a provider whose runs have none gets no
  // row. The provider is column 0 and kStatsColumns fills 1 to 7, the positions read_run_stats()
  // relies on.
  return run_set + "SELECT rs.provider, " + kStatsColumns +
         " FROM run_set rs JOIN answer_snapshots s ON s.run_id = rs.id "
         "JOIN analysis_results a ON a.snapshot_id = s.id "
         "GROUP BY rs.provider ORDER BY rs.provider";
}

// Each comparison yields 1 or 0, so its sum is a count. A sentiment outside the three words enters
// none of them, although kStatsColumns averages it as 0.
std::string sentiment_counts_sql(const std::string& run_set) {
  return run_set +
         "SELECT rs.provider, SUM(a.sentiment = 'positive'), SUM(a.sentiment = 'neutral'), "
         "SUM(a.sentiment = 'negative') FROM run_set rs "
         "JOIN answer_snapshots s ON s.run_id = rs.id "
         "JOIN analysis_results a ON a.snapshot_id = s.id "
         "GROUP BY rs.provider ORDER BY rs.provider";
}

std::vector<ProviderStats> read_run_stats(db::Statement& st) {
  std::vector<ProviderStats> out;
  while (st.step()) {
    // Filled by position, so the column order must match the field order of ProviderStats. The
    // average rank is read as optional because AVG gives NULL when no answer of the group has a
    // rank.
    out.push_back({st.text(0), st.real(1), st.opt_real(2), st.real(3), st.real(4), st.real(5), st.real(6),
                   st.int64(7)});
  }
  return out;
}

std::vector<SentimentCounts> read_sentiment_counts(db::Statement& st) {
  std::vector<SentimentCounts> out;
  while (st.step()) out.push_back({st.text(0), st.int64(1), st.int64(2), st.int64(3)});
  return out;
}

std::vector<ProviderStats> run_stats(db::DbPool& pool, const std::string& project_id, RunSet which) {
  auto conn = pool.acquire();
  auto st = conn->prepare(run_stats_sql(run_set_with(which)));
  st.bind(1, project_id);
  return read_run_stats(st);
}

}  // namespace

// The project filter stays beside the id list, so ids of another project select nothing; an empty
// array gives an empty set.
const char* const kGivenRunSet =
    "WITH run_set AS (SELECT pr.id AS id, pr.provider AS provider FROM probe_runs pr "
    "WHERE pr.project_id = ?1 AND pr.id IN (SELECT value FROM json_each(?2))) ";

// Statements given this text keep to the same runs even if another run completes between them.
// Without a matching run the text is "[]".
std::string run_set_ids(db::Connection& conn, const std::string& project_id, RunSet which) {
  auto st = conn.prepare(run_set_with(which) + "SELECT id FROM run_set");
  st.bind(1, project_id);
  nlohmann::json ids = nlohmann::json::array();
  while (st.step()) ids.push_back(st.text(0));
  return ids.dump();
}

std::vector<ProviderStats> run_stats_of(db::Connection& conn, const std::string& project_id,
                                        const std::string& run_ids) {
  auto st = conn.prepare(run_stats_sql(kGivenRunSet));
  st.bind(1, project_id);
  st.bind(2, run_ids);
  return read_run_stats(st);
}

std::vector<SentimentCounts> sentiment_counts_of(db::Connection& conn, const std::string& project_id,
                                                 const std::string& run_ids) {
  auto st = conn.prepare(sentiment_counts_sql(kGivenRunSet));
  st.bind(1, project_id);
  st.bind(2, run_ids);
  return read_sentiment_counts(st);
}

// AVG skips NULL, so the average rank covers ranked answers only, while the rates divide by all
// verdict rows. Ranks 1, 3, NULL and NULL give an average of 2.0, a first rate of 0.25 and a top-3
// rate of 0.5.
const char* const kStatsColumns =
    "AVG(a.brand_mentioned * 1.0), AVG(a.mention_rank), "
    "AVG(CASE a.sentiment WHEN 'positive' THEN 1.0 WHEN 'negative' THEN -1.0 ELSE 0.0 END), "
    "AVG(CASE WHEN a.mention_rank = 1 THEN 1.0 ELSE 0.0 END), "
    "AVG(CASE WHEN a.mention_rank BETWEEN 1 AND 3 THEN 1.0 ELSE 0.0 END), "
    "AVG(CASE WHEN a.sentiment = 'positive' THEN 1.0 ELSE 0.0 END), COUNT(*)";

const std::string& run_set_with(RunSet which) {
  // Never destroyed: a detached figures refresh may still build its SQL from these while static
  // destructors run at exit.
  static const std::string* const latest = new std::string(build_run_set_with(RunSet::Latest));
  // Both texts are built on the first call, whichever set is asked for; later calls return
  // references to the same unchanged strings.
  static const std::string* const previous = new std::string(build_run_set_with(RunSet::Previous));
  return which == RunSet::Latest ? *latest : *previous;
}

std::vector<ProviderStats> latest_run_stats_by_provider(db::DbPool& pool, const std::string& project_id) {
  return run_stats(pool, project_id, RunSet::Latest);
}

std::vector<ProviderStats> previous_run_stats_by_provider(db::DbPool& pool, const std::string& project_id) {
  return run_stats(pool, project_id, RunSet::Previous);
}

std::vector<SentimentCounts> latest_sentiment_counts(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(sentiment_counts_sql(run_set_with(RunSet::Latest)));
  st.bind(1, project_id);
  return read_sentiment_counts(st);
}

// Mentions weigh 50 points, rank 30 and sentiment 20. A mention rate of 0.8, average rank 2 and
// sentiment 0.5 give 0.4 + 0.24 + 0.15, hence 79.0. Neutral sentiment alone still earns 10 points.
double provider_score(const ProviderStats& stats) {
  double mention = std::clamp(stats.mention_rate, 0.0, 1.0) * 0.5;
  double rank = 0;
  // Without a positive average the rank part stays 0. Otherwise each place below first costs a
  // fifth of it, so nothing is left from rank 6 on.
  if (stats.avg_rank && *stats.avg_rank > 0) {
    // Capped at 1: an average below 1 (stored ranks of 0 or less) must not lift the score past 100.
    double factor = std::clamp(1.0 - 0.2 * (*stats.avg_rank - 1.0), 0.0, 1.0);
    rank = factor * 0.3;
  }
  double sentiment = std::clamp((stats.sentiment_score + 1.0) * 0.5, 0.0, 1.0) * 0.2;
  return round_half_away((mention + rank + sentiment) * 100.0, 1);
}

double overall_score(const nlohmann::json& entries) {
  if (!entries.is_array()) return 0;
  int64_t total = 0;
  double weighted = 0;
  for (const auto& entry : entries) {
    const nlohmann::json* samples = json_member(entry, "samples");
    std::optional<int64_t> n = samples ? json_i64(*samples) : std::nullopt;
    if (!n) continue;
    // Added before the score is looked at: an entry with samples but no numeric score counts as 0
    // and lowers the mean. Scores of 80 over 10 samples and 50 over 30 give 57.5.
    total += *n;
    const nlohmann::json* score = json_member(entry, "score");
    if (score && score->is_number()) weighted += score->get<double>() * static_cast<double>(*n);
  }
  if (total <= 0) return 0;
  return round_half_away(weighted / static_cast<double>(total), 1);
}

nlohmann::json provider_entry_json(const ProviderStats& stats, std::optional<double> score) {
  nlohmann::json entry = {
      {"provider", stats.provider},
      {"mentionRate", finite_or_null(stats.mention_rate)},
      {"avgRank", stats.avg_rank ? finite_or_null(*stats.avg_rank) : nlohmann::json(nullptr)},
      {"sentiment", finite_or_null(stats.sentiment_score)},
      {"firstRate", finite_or_null(stats.first_rate)},
      {"top3Rate", finite_or_null(stats.top3_rate)},
      {"positiveRate", finite_or_null(stats.positive_rate)},
      {"samples", stats.samples},
  };
  // Without a score the key is absent, whereas a non-finite score leaves it present as null.
  if (score) entry["score"] = finite_or_null(*score);
  return entry;
}

}  // namespace veltora::metrics
