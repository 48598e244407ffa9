#pragma once
// The consumer-app spot checks (table calibration_runs): the list and its one writer.

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::db {

class Connection;
class DbPool;

struct CalibrationRunRow {
  std::string id;
  std::string provider;
  int64_t question_count = 0;
  int64_t agree_count = 0;
  double agreement_pct = 0;
  int64_t created_at = 0;
};

// Newest first (the later insert first within one second); a negative limit means no limit.
std::vector<CalibrationRunRow> list_calibration_runs(DbPool& pool, const std::string& project_id, int64_t limit);
std::vector<CalibrationRunRow> list_calibration_runs(Connection& conn, const std::string& project_id, int64_t limit);

struct CalibrationRunWrite {
  std::string id;
  std::string project_id;
  std::string provider;
  int64_t question_count = 0;
  int64_t agree_count = 0;
  double agreement_pct = 0;
  std::string details_json;  // compact JSON
  int64_t created_at = 0;
};

// Stores one finished spot check. Throws DbError.
void insert_calibration_run(DbPool& pool, const CalibrationRunWrite& run);

}  // namespace veltora::db
