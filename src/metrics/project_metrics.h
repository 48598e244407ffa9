#pragma once
// The dashboard document of one project (ProjectMetrics): its sections and their computation. The
// command's path through the process-wide cache of documents is in metrics_cache.h, the pass over
// every answer behind `byDay` and `domains` in answer_pass.h.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "metrics/metrics_cache.h"
#include "metrics/metrics_signature.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// Computes the whole document afresh (no cache). Throws the database error of a statement whose
// failure is fatal; other failed sections come out empty, each logged as a warning.
nlohmann::json compute_project_metrics(db::DbPool& pool, const std::string& project_id);

// The `byDay` rows of the document alone: per UTC day and platform ({provider, date, mentionRate,
// avgRank, sentiment, firstRate, top3Rate, positiveRate, samples}), by day, then platform id.
// Throws the database error.
nlohmann::json metrics_by_day(db::DbPool& pool, const std::string& project_id);

// A document computed for the cache (metrics_cache.h): with no signature, the answer pass counts the
// project's signature as it reads; with one, counted before, the runs whose verdict count it saw
// unchanged are not read again. Throws like compute_project_metrics.
struct CacheComputation {
  std::string signature;
  MetricsCache::Document document;
  std::vector<std::string> failed_sections;  // left empty, each logged as a warning
};
CacheComputation compute_for_cache(db::DbPool& pool, const std::string& project_id,
                                   const std::optional<std::string>& signature);

}  // namespace veltora::metrics
