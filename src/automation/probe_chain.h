#pragma once
// The work of an automation task of kind "probe": under the monthly budget, one round of 3 samples
// per enabled question on every usable platform (cancellable by the task id, like a manual round),
// the analysis of new answers, a fresh diagnosis, a metrics refresh and an alert when the latest
// answers hold negative statements. Attached to the executor at start-up.

#include <cstdint>
#include <string>

#include "probe/round.h"
#include "scheduler/runs.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

// Every automation round and estimate asks each question this many times.
inline constexpr std::uint32_t kAutomationSamples = 3;
inline constexpr std::int64_t kAutomationAnalysisLimit = 500;
inline constexpr const char* kAlertTitle = "Veltora预警";

struct RunEstimate {
  double estimate = 0;  // yuan for one round
  std::uint64_t questions = 0;
  std::uint64_t platforms = 0;
};

// The usable platform keys (non-empty, not paused); nothing when they cannot be read (logged).
std::optional<probe::PlatformKeyMap> read_usable_probe_keys(db::DbPool& pool);

// The same, with none for keys that cannot be read.
probe::PlatformKeyMap usable_probe_keys(db::DbPool& pool);

// One round of `questions` on every catalogue platform among `keys`.
RunEstimate estimate_for(std::uint64_t questions, const probe::PlatformKeyMap& keys);

// The project's enabled questions on the usable platforms; a failed read counts as none. Never throws.
RunEstimate estimate_run_cost(db::DbPool& pool, const std::string& project_id);

// Never throws: every problem ends in the outcome written into its own run row.
scheduler::AutomationOutcome run_probe_chain(db::DbPool& pool, const std::string& task_id,
                                             const std::string& project_id, const std::string& activity_id);

}  // namespace veltora::automation
