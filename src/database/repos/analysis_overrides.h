#pragma once
// Reviewers' corrections stored beside the automatic verdicts of analysis_results.

#include <cstdint>
#include <string>

namespace veltora::db {

class DbPool;

// Stores the correction on every analysis result of the snapshot; returns how many rows took it
// (0 when the answer has not been analysed yet).
int64_t store_manual_override(DbPool& pool, const std::string& snapshot_id, const std::string& override_json,
                              int64_t now);

}  // namespace veltora::db
