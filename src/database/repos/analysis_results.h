#pragma once
// The writes of analysis_results: the automatic verdicts of the analysis passes and the reviewers'
// corrections stored beside them.

#include <cstdint>
#include <optional>
#include <string>

namespace veltora::db {

class Connection;
class DbPool;

struct VerdictWrite {
  std::string id;
  std::string snapshot_id;
  bool mentioned = false;
  std::optional<int64_t> mention_rank;  // none: stored as NULL
  std::string sentiment;
  std::string cited_urls_json;  // JSON array of URLs
  std::string details_json;
  int64_t created_at = 0;
};

// Inserts the verdict unless the answer already has one, in one statement: SQLite takes the write
// lock before the statement reads, so two processes can never both insert for one answer.
// Returns false when another pass got there first. Throws DbError.
bool insert_verdict_once(Connection& conn, const VerdictWrite& verdict);

// Stores the correction on every analysis result of the snapshot; returns how many rows took it
// (0 when the answer has not been analysed yet).
int64_t store_manual_override(DbPool& pool, const std::string& snapshot_id, const std::string& override_json,
                              int64_t now);

}  // namespace veltora::db
