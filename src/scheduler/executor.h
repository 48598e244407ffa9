#pragma once
// Carries one automation task from start to end, whoever asks: the scheduler, the page's run-now and
// the tray. At most one run per task at a time (an overlapping start is recorded as skipped), each
// run shown as a live activity, the work handed to the chain of the task's kind.
//
// The chains belong to other rooms and are attached at start-up; a chain waits for work it spreads
// over the shared runtime, so runs go on threads of their own and never on a runtime worker.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "scheduler/runs.h"
#include "scheduler/scheduler.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::scheduler {

struct AutomationChains {
  // (pool, task id, project id, activity id)
  std::function<AutomationOutcome(db::DbPool&, const std::string&, const std::string&, const std::string&)> probe;
  // (pool, task id, project id, task configuration)
  std::function<AutomationOutcome(db::DbPool&, const std::string&, const std::string&, const nlohmann::json&)> audit;
  // (pool, task id, project id)
  std::function<AutomationOutcome(db::DbPool&, const std::string&, const std::string&)> report;
};

// Replaces the attached chains; runs already going keep the ones they started with.
void set_automation_chains(AutomationChains chains);

// Never throws: every problem ends in an outcome. A chain that throws ends as `failed` with
// "执行异常：{e}"; a kind without a chain attached ends the same way.
AutomationOutcome execute_automation_task(db::DbPool& pool, const std::string& task_id, const std::string& kind,
                                          const std::string& project_id, const nlohmann::json& config);

// Runs the task on a thread of its own and waits for it. Refuses "任务不存在" for an unknown id;
// a disabled task runs all the same.
AutomationOutcome run_automation_now(db::DbPool& pool, const std::string& task_id);

// Starts the run on a thread of its own and returns at once; the scheduler's executor.
void start_automation_run(db::DbPool pool, std::string task_id, std::string kind, std::string project_id,
                          nlohmann::json config);
TaskExecutor automation_task_executor();

}  // namespace veltora::scheduler
