#pragma once
// Start-up recovery: what the previous run of the program left unfinished when it was closed or
// killed mid-work. Probe runs still pending or running and automation runs still running become
// interrupted, unless another process (cv_mcp) still runs their round (probe/round_lock.h), up to 500 answers left without a verdict are analysed, and every project's
// metrics are refreshed. Every failure is logged; nothing stops the program.

#include <cstdint>
#include <optional>

#include "database/pool.h"

namespace veltora::automation {

inline constexpr const char* kInterruptedSummary = "应用关闭，执行中断（已抓取的数据已保留，重启后自动补解析）";
inline constexpr std::int64_t kRecoveryAnalysisLimit = 500;

struct InterruptedRuns {
  std::int64_t probe_runs = 0;       // pending or running probe runs marked interrupted
  std::int64_t automation_runs = 0;  // running automation runs without an end marked interrupted
};

// The updates, project by project for the probe runs, then the automation runs once those all
// succeeded. Throws the database error.
InterruptedRuns mark_interrupted_runs(db::DbPool& pool, std::int64_t now_unix);

struct RecoveryReport {
  std::optional<std::int64_t> interrupted_probe_runs;   // nullopt when the update failed
  std::optional<std::int64_t> interrupted_automation;  // nullopt when not run or failed
  std::optional<std::uint64_t> analyzed;               // nullopt when the pass failed
  std::size_t refreshed_projects = 0;                  // metrics refreshes started
};

RecoveryReport run_startup_recovery(db::DbPool& pool, std::int64_t now_unix);

// Runs the recovery on a thread of its own and returns at once.
void spawn_startup_recovery(db::DbPool pool);

}  // namespace veltora::automation
