/*
 * Lists and stores calibration runs; the pool overload of the list only borrows a connection for
 * the Connection overload, which holds the query and also serves callers that already have a
 * connection.
 */
#include "database/repos/calibration_runs.h"

#include "database/pool.h"
#include "database/unmapped_reads.h"

namespace veltora::db {

std::vector<CalibrationRunRow> list_calibration_runs(DbPool& pool, const std::string& project_id, int64_t limit) {
  auto conn = pool.acquire();
  return list_calibration_runs(*conn, project_id, limit);
}

std::vector<CalibrationRunRow> list_calibration_runs(Connection& conn, const std::string& project_id, int64_t limit) {
  std::vector<CalibrationRunRow> rows;
  // details_json is not selected, so list rows do not carry it. A limit of 0 gives an empty list.
  auto st = conn.prepare(
      "SELECT id, provider, question_count, agree_count, agreement_pct, created_at FROM calibration_runs "
      "WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, limit);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3), st.real(4), st.int64(5)});
  return rows;
}

void insert_calibration_run(DbPool& pool, const CalibrationRunWrite& run) {
  // agreement_pct is stored as given, not worked out from the two counts.
  pool.execute(
      "INSERT INTO calibration_runs (id, project_id, provider, question_count, agree_count, agreement_pct, "
      "details_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      run.id, run.project_id, run.provider, run.question_count, run.agree_count, run.agreement_pct, run.details_json,
      run.created_at);
}

}  // namespace veltora::db
