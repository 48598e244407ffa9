/*
 * Reads the newest scores for one project and URL pair, without fetching the JSON columns.
 */
#include "database/repos/site_audit_history.h"

namespace veltora::db {

std::vector<AuditScoreRow> latest_site_audit_scores(DbPool& pool, const std::string& project_id,
                                                    const std::string& url, int64_t limit) {
  std::vector<AuditScoreRow> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, score, created_at FROM site_audits WHERE project_id = ? AND url = ? "
      "ORDER BY created_at DESC, rowid DESC LIMIT ?");
  // The url must equal the stored text exactly; SQLite takes a negative limit as no limit.
  st.bind_all(project_id, url, limit);
  while (st.step()) rows.push_back({st.text(0), st.real(1), st.int64(2)});
  return rows;
}

}  // namespace veltora::db
