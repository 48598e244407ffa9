/*
 * Writes verdicts and their manual corrections, each with a single statement. The insert runs on
 * the caller's connection and can join its transaction, while the correction borrows one from the
 * pool.
 */
#include "database/repos/analysis_results.h"

#include "database/pool.h"

namespace veltora::db {

bool insert_verdict_once(Connection& conn, const VerdictWrite& v) {
  // The numbered ?2 feeds both the new row and the existence test, so one change means inserted
  // and zero means already present.
  const auto changed = conn.execute(
      "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, sentiment, cited_urls, "
      "details_json, created_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 "
      "WHERE NOT EXISTS (SELECT 1 FROM analysis_results WHERE snapshot_id = ?2)",
      v.id, v.snapshot_id, v.mentioned ? 1 : 0, v.mention_rank, v.sentiment, v.cited_urls_json, v.details_json,
      v.created_at);
  return changed > 0;
}

int64_t store_manual_override(DbPool& pool, const std::string& snapshot_id, const std::string& override_json,
                              int64_t now) {
  return pool.execute(
      "UPDATE analysis_results SET manual_override_json = ?, manual_overridden_at = ? WHERE snapshot_id = ?",
      override_json, now, snapshot_id);
}

}  // namespace veltora::db
