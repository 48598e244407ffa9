#pragma once
// The analysis pass: one verdict row per stored answer that has none yet.

#include <cstdint>

namespace veltora::db {
class DbPool;
}

namespace veltora::analysis {

// Judges up to `limit` pending answers (a negative limit means no bound) and returns the number of
// rows stored. Passes of one process run one at a time; a row is only inserted while the answer
// still has none, so passes of several processes never store two verdicts for one answer.
// Throws the database error of a failed read; failed inserts are logged and skipped.
uint64_t analyze_pending_snapshots(db::DbPool& pool, int64_t limit);

}  // namespace veltora::analysis
