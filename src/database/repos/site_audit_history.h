#pragma once
// The latest stored audits of one site of a project, for the scheduled audit's score comparison.

#include <cstdint>
#include <string>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

struct AuditScoreRow {
  std::string id;
  double score = 0;
  int64_t created_at = 0;
};

// Newest first (the later insert first within one second), at most `limit` rows.
std::vector<AuditScoreRow> latest_site_audit_scores(DbPool& pool, const std::string& project_id,
                                                    const std::string& url, int64_t limit);

}  // namespace veltora::db
