#pragma once
// The signature that tells whether a computed figures document is still current, and the counts
// behind it. A count over every answer is far too slow for a cache hit, so a signature is
// remembered on the pool's connections until the next write, and the count after a write reads
// only the rows written since the last one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace veltora::db {
class Connection;
class DbPool;
}

namespace veltora::metrics {

// "A:B:C:R:K:N": answers of the project's runs, their verdict rows, newest run creation time (0
// without runs), number of runs, number of calibration runs and the row of the newest one (0
// without). It moves with every write the document reads; a manual correction, which the document
// does not read, leaves it unchanged. Throws the database error.
std::string metrics_signature(db::DbPool& pool, const std::string& project_id);

// The parts below let a figures document count the signature within its own pass over the answers.

// The facts of the signature that are not counted over the answers: the runs and calibration runs,
// few per project. Rows are only ever added to either table (or removed with their project), so a
// count and the newest one move with every change.
struct SignatureFacts {
  int64_t newest_at = 0;
  int64_t runs = 0;
  int64_t calibrations = 0;
  int64_t newest_calibration = 0;
};

SignatureFacts read_signature_facts(db::Connection& c, const std::string& project_id);

std::string signature_text(int64_t answers, int64_t verdicts, const SignatureFacts& f);

// The key under which a project's signature is remembered on a connection (unchanged_memo.h).
std::string signature_key(const std::string& project_id);

// Where a count stopped: the greatest row id of the answers and of the verdict rows in its snapshot,
// and the id stored in each of those rows (quoted, NULL when the table was empty). A new row takes a
// row id above the greatest one, so the rows a later count has not seen are exactly those above the
// mark, for as long as the marked rows are still there under the same ids: a deleted project whose
// rows were the newest would let their row ids be taken again.
struct CountMark {
  int64_t answer_rowid = 0;
  std::string answer_id;
  int64_t verdict_rowid = 0;
  std::string verdict_id;
};

CountMark read_count_mark(db::Connection& c);

// Answers and verdict rows of one run, as one count of the signature saw them.
struct RunCount {
  int64_t answers = 0;
  int64_t verdicts = 0;
};
using RunCounts = std::unordered_map<std::string, RunCount>;  // by run id

// Keeps the per-run counts behind `signature` as the project's last counted ones; `mark` only when
// they are the counts of exactly the rows at or below it.
void keep_counted_runs(const std::string& project_id, const std::string& signature,
                       std::shared_ptr<const RunCounts> runs, std::optional<CountMark> mark);

// The per-run counts behind `signature`, when it is the project's last counted one.
std::shared_ptr<const RunCounts> counted_run_counts(const std::string& project_id, const std::string& signature);

}  // namespace veltora::metrics
