#pragma once
// Probe runs (table probe_runs): one row per platform per round, and the life of its status.
//
// Status words and the function that moves a run into each:
//   (none)     -> running      [insert_probe_run]       the platform task starts
//   running    -> completed    [finish_probe_run]       every item was asked (some may have failed)
//   running    -> failed       [finish_probe_run]       no key, a fatal error, or no call succeeded
//   running    -> paused_429   [finish_probe_run]       3 rate-limit answers in a row paused the platform
//   running    -> paused_fail  [finish_probe_run]       5 failures in a row paused the platform
//   running    -> cancelled    [finish_probe_run]       the round was cancelled; counts and cost so far
//   running    -> interrupted  [finish_probe_run]       the process running the round ended it on its way out
//   running    -> interrupted  [close_abandoned_runs]   the process running the round died (start-up recovery,
//   pending    -> interrupted                           or a check that found no live round: probe/round_lock.h)
//   any        -> any final    [add_to_resumed_run]     a resumed round asked the run's gaps again
// "interrupted" is the one word for an abandoned run, whoever closes it. A run left "running" has no
// finish time until then. Resuming (probe/resume.h) treats a "running" run younger than
// kRunningGraceSeconds as still in flight and leaves it alone; an older one, or an interrupted one,
// may have its gaps asked again.
//
// One statement per call; DbError passes through unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

inline constexpr const char* kRunRunning = "running";
inline constexpr const char* kRunCompleted = "completed";
inline constexpr const char* kRunFailed = "failed";
inline constexpr const char* kRunPaused429 = "paused_429";
inline constexpr const char* kRunPausedFail = "paused_fail";
inline constexpr const char* kRunCancelled = "cancelled";
inline constexpr const char* kRunInterrupted = "interrupted";

inline constexpr int64_t kRunningGraceSeconds = 1800;

struct NewProbeRun {
  std::string id;
  std::string project_id;
  std::string provider;
  std::string model;  // the model actually asked
  std::string web_variant;
  int64_t sample_count = 0;
  int64_t question_count = 0;
};

// Inserts the run in status "running", created now.
void insert_probe_run(DbPool& pool, const NewProbeRun& run);

// The final update of one platform's probe run: status, token totals and cost replace the stored
// values; finished_at is now. An unknown run id changes nothing.
void finish_probe_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                      uint64_t tokens_out, double estimated_cost);

// The end of a resumed run: status and finish time replaced, tokens and cost added to the totals.
void add_to_resumed_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                        uint64_t tokens_out, double cost);

// Closes the project's runs still "pending" or "running" as interrupted, keeping a finish time already
// stored (else `now`); with `created_before`, only runs created before it; with `after_rowid`, only
// rows above that rowid. Returns the rows changed.
// Callers make sure no live round owns them (probe/round_lock.h) or that they are stale.
int64_t close_abandoned_runs(DbPool& pool, const std::string& project_id, int64_t now,
                             std::optional<int64_t> created_before = std::nullopt,
                             std::optional<int64_t> after_rowid = std::nullopt);

// The highest rowid of probe_runs (0 when empty).
int64_t max_run_rowid(DbPool& pool);

// Projects with a run still "pending" or "running", in id order.
std::vector<std::string> projects_with_open_runs(DbPool& pool);

// The project's runs still "running" and created after `since`.
int64_t count_running_runs_since(DbPool& pool, const std::string& project_id, int64_t since);

struct RoundRunRow {
  std::string id;
  std::string provider;
  int64_t sample_count = 0;
  int64_t created_at = 0;
  std::string status;
};

// The creation time of the project's newest run that has at least one answer.
std::optional<int64_t> latest_answered_run_time(DbPool& pool, const std::string& project_id);

// The project's runs created within [from, to], newest first.
std::vector<RoundRunRow> runs_created_between(DbPool& pool, const std::string& project_id, int64_t from, int64_t to);

// The project's run ids in storage order.
std::vector<std::string> project_run_ids(DbPool& pool, const std::string& project_id);
std::vector<std::string> project_run_ids(Connection& conn, const std::string& project_id);

// `ids` cut into at most `parts` consecutive batches of near-equal size, each a JSON array text for
// `IN (SELECT value FROM json_each(?))`: passes over a project's answers that run side by side read
// one batch each. At least one batch (then "[]" without ids).
std::vector<std::string> run_id_batches(const std::vector<std::string>& ids, size_t parts);

// project_run_ids cut into run_id_batches.
std::vector<std::string> project_run_id_batches(DbPool& pool, const std::string& project_id, size_t parts);

}  // namespace veltora::db
