#pragma once
// The dashboard document of one project (ProjectMetrics): its computation, and the command's path
// through the process-wide cache of documents (metrics_cache.h), valid while the project's
// signature (metrics_signature.h) holds.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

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

// The command's path: the current cached document, or a new one that is then stored. One
// computation per project runs at a time: a caller that finds one under way waits for it and takes
// its document when that is current for the call, so the cache is filled once. A new document with
// a failed section is answered but never stored: the next call computes again.
nlohmann::json get_metrics(db::DbPool& pool, const std::string& project_id);

// The same as JSON text, written out once per stored document (by the computation itself) so a cache hit costs neither a copy
// nor an encoding; null when the document cannot be written as JSON (get_metrics then gives the
// value and the writer's error with it).
std::shared_ptr<const std::string> get_metrics_text(db::DbPool& pool, const std::string& project_id);

// Recomputes and stores the project's entry when missing or stale; a failure ends it, logged.
void refresh_metrics_cache(db::DbPool& pool, const std::string& project_id);

// Runs refresh_metrics_cache on the runtime, detached; returns at once.
void spawn_metrics_refresh(const db::DbPool& pool, const std::string& project_id);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: `on_compute` runs as a computation of a document for the cache begins,
// `on_wait` as a caller begins to wait for another caller's computation; each is given the
// project id. Empty functions remove them.
void set_metrics_computation_hooks(std::function<void(const std::string&)> on_compute,
                                   std::function<void(const std::string&)> on_wait);
}  // namespace test_hooks
#endif

}  // namespace veltora::metrics
