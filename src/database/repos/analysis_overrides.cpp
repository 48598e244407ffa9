/*
 * Writes a reviewer's correction with one UPDATE keyed by snapshot id, so a repeated call replaces
 * the earlier correction and its time.
 */
#include "database/repos/analysis_overrides.h"

#include "database/pool.h"

namespace veltora::db {

int64_t store_manual_override(DbPool& pool, const std::string& snapshot_id, const std::string& override_json,
                              int64_t now) {
  return pool.execute(
      "UPDATE analysis_results SET manual_override_json = ?, manual_overridden_at = ? WHERE snapshot_id = ?",
      override_json, now, snapshot_id);
}

}  // namespace veltora::db
