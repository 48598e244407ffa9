#pragma once
// Which answers the figures count, and the per-platform statistics over them.
//
// A run is complete when at least one of its answers has a verdict row and none is without one
// (its status does not matter). For each platform of a project, the latest complete run set is every
// run of that platform created in the same second as its newest complete run; the previous set is
// the same one step older. Every statement that selects answers by these rules starts with
// run_set_with() and binds the project id as parameter 1:
//
//   auto st = conn->prepare(run_set_with(RunSet::Latest) +
//                           "SELECT rs.provider, COUNT(*) FROM run_set rs "
//                           "JOIN answer_snapshots s ON s.run_id = rs.id "
//                           "JOIN analysis_results a ON a.snapshot_id = s.id GROUP BY rs.provider");
//   st.bind(1, project_id);
//
// The figures read the stored verdict columns; a manual correction never enters them.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltora::db {
class Connection;
class DbPool;
}

namespace veltora::metrics {

enum class RunSet { Latest, Previous };

// "WITH ... run_set(id, provider) AS (...) ": the runs of project ?1 in each platform's chosen set.
// Only the newest runs of a platform are checked for completeness, one after another, so the cost
// does not grow with the project's history.
const std::string& run_set_with(RunSet which);

// One evaluation of run_set_with(which) for a document whose statements all select the same set:
// the set's run ids as a JSON array text, for kGivenRunSet. Throws the database error.
std::string run_set_ids(db::Connection& conn, const std::string& project_id, RunSet which);

// "WITH run_set(id, provider) AS (...) ": the runs of project ?1 listed in the JSON array ?2 (from
// run_set_ids), in place of run_set_with().
extern const char* const kGivenRunSet;

// The aggregate columns of ProviderStats after the provider (mention rate, average rank, sentiment
// score, first rate, top-3 rate, positive rate, samples) over the joined aliases `a`.
extern const char* const kStatsColumns;

struct ProviderStats {
  std::string provider;
  double mention_rate = 0;
  std::optional<double> avg_rank;
  double sentiment_score = 0;
  double first_rate = 0;
  double top3_rate = 0;
  double positive_rate = 0;
  int64_t samples = 0;
};

struct SentimentCounts {
  std::string provider;
  int64_t positive = 0;
  int64_t neutral = 0;
  int64_t negative = 0;
};

// One entry per platform with a latest (previous) complete run set, ascending platform id.
// Throw the database error.
std::vector<ProviderStats> latest_run_stats_by_provider(db::DbPool& pool, const std::string& project_id);
std::vector<ProviderStats> previous_run_stats_by_provider(db::DbPool& pool, const std::string& project_id);
std::vector<SentimentCounts> latest_sentiment_counts(db::DbPool& pool, const std::string& project_id);
// The same over the runs listed in `run_ids` (run_set_ids), on `conn`.
std::vector<ProviderStats> run_stats_of(db::Connection& conn, const std::string& project_id,
                                        const std::string& run_ids);
std::vector<SentimentCounts> sentiment_counts_of(db::Connection& conn, const std::string& project_id,
                                                 const std::string& run_ids);

// The 0-100 visibility score, one decimal (halves away from zero).
double provider_score(const ProviderStats& stats);

// The samples-weighted mean of the entries' `score`, one decimal; 0 without samples.
double overall_score(const nlohmann::json& entries);

// The JSON entry: provider, mentionRate, avgRank, sentiment, firstRate, top3Rate, positiveRate,
// samples, and `score` when given. Non-finite reals become null.
nlohmann::json provider_entry_json(const ProviderStats& stats, std::optional<double> score = std::nullopt);

}  // namespace veltora::metrics
