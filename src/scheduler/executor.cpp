/*
 * Runs automation tasks and makes sure that a task does not run twice at once in this process. A
 * run claims its task id, registers a live activity, calls the chain attached for its kind and
 * closes the activity with the outcome. A task that is already claimed gets a skipped run in the
 * history instead. The chains must be attached before the first run, or the known kinds end as
 * failed. The entry points differ in waiting: a manual run and the probe sweep wait for the
 * result, while the scheduler's executor starts a detached thread and goes on.
 */
#include "scheduler/executor.h"

#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/refusal.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/automation.h"
#include "database/repos/projects.h"
#include "scheduler/activities.h"

namespace veltora::scheduler {

namespace {

constexpr const char* kAutomationTarget = "veltora_lib::automation";
constexpr const char* kSkippedSummary = "上一轮仍在执行中，本次跳过";

// Ids of the tasks now running, in memory only. An id is present exactly as long as its
// `RunningClaim` lives.
struct RunningAutomationTasks {
  std::mutex mutex;
  std::unordered_set<std::string> ids;
};

struct AttachedChains {
  std::mutex mutex;
  AutomationChains chains;
};

RunningAutomationTasks& running_automation_tasks() { return process_singleton<RunningAutomationTasks>(); }
AttachedChains& attached_chains() { return process_singleton<AttachedChains>(); }

// Owns a task id in the running set and lets it go on every way out of a run.
class RunningClaim {
 public:
  static std::optional<RunningClaim> take(const std::string& task_id) {
    auto& running = running_automation_tasks();
    std::lock_guard lock(running.mutex);
    // Test and insertion are one step under one lock, so of two threads starting the same task
    // only one gets the claim.
    if (!running.ids.insert(task_id).second) return std::nullopt;
    return RunningClaim(task_id);
  }
  // A moved-from optional still counts as filled, so it has to be reset. Otherwise the temporary
  // in `take` would erase the id it just claimed, and would lock the mutex that `take` still
  // holds.
  RunningClaim(RunningClaim&& other) noexcept : task_id_(std::move(other.task_id_)) { other.task_id_.reset(); }
  RunningClaim(const RunningClaim&) = delete;
  RunningClaim& operator=(const RunningClaim&) = delete;
  RunningClaim& operator=(RunningClaim&&) = delete;
  ~RunningClaim() {
    if (!task_id_) return;
    auto& running = running_automation_tasks();
    std::lock_guard lock(running.mutex);
    running.ids.erase(*task_id_);
  }

 private:
  explicit RunningClaim(std::string task_id) : task_id_(std::move(task_id)) {}
  std::optional<std::string> task_id_;
};

AutomationOutcome record_skipped_run(db::DbPool& pool, const std::string& task_id) {
  // A skipped run gets an id and a history row of its own but no live activity. If the row cannot
  // be inserted, that is logged and the run is still closed with the skipped status.
  const std::string run_id = new_uuid_v4();
  try {
    db::insert_automation_run(pool, run_id, task_id, kSkippedSummary, "{}");
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 执行历史写入失败: {}", e.what());
  }
  return finish_automation_run(pool, run_id, task_id,
                               AutomationOutcome{std::string(run_status::kSkippedRunning), kSkippedSummary,
                                                 nlohmann::json::object(), 0});
}

std::string project_name_of(db::DbPool& pool, const std::string& project_id) {
  try {
    return db::get_project_profile(pool, project_id).name;
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 项目 {} 读取失败: {}", project_id, e.what());
    // The name is only for display, so a failed lookup falls back to the id and the run goes on.
    return project_id;
  }
}

AutomationOutcome failed_outcome(std::string summary) {
  return AutomationOutcome{std::string(run_status::kFailed), std::move(summary), nlohmann::json::object(), 0};
}

AutomationOutcome dispatch(db::DbPool& pool, const std::string& task_id, const std::string& kind,
                           const std::string& project_id, const nlohmann::json& config,
                           const std::string& activity_id) {
  AutomationChains chains;
  {
    auto& attached = attached_chains();
    std::lock_guard lock(attached.mutex);
    // Copied so that the chain runs without the mutex. A long run then blocks neither other runs
    // nor a change of the chains, and it keeps the set it started with.
    chains = attached.chains;
  }
  // The return type is spelled out because a body that only throws would give void, which cannot
  // stand beside an outcome in the conditionals below. The exception becomes a failed outcome in
  // `execute_automation_task`.
  auto missing = [&]() -> AutomationOutcome { throw std::runtime_error("自动化链路尚未接入"); };
  if (kind == "probe") return chains.probe ? chains.probe(pool, task_id, project_id, activity_id) : missing();
  if (kind == "audit") return chains.audit ? chains.audit(pool, task_id, project_id, config) : missing();
  if (kind == "report") return chains.report ? chains.report(pool, task_id, project_id) : missing();
  // An unknown kind is returned as a failure, not thrown, so its message reaches the summary
  // without the prefix for exceptions.
  return failed_outcome(fmt::format("未知任务类型：{}", kind));
}

}  // namespace

void set_automation_chains(AutomationChains chains) {
  auto& attached = attached_chains();
  std::lock_guard lock(attached.mutex);
  attached.chains = std::move(chains);
}

AutomationOutcome execute_automation_task(db::DbPool& pool, const std::string& task_id, const std::string& kind,
                                          const std::string& project_id, const nlohmann::json& config) {
  // Declared first and so released last: the activity is already closed when the same task can be
  // claimed again.
  auto claim = RunningClaim::take(task_id);
  if (!claim) return record_skipped_run(pool, task_id);

  AutomationActivity activity;
  activity.activity_id = new_uuid_v4();
  activity.task_id = task_id;
  activity.project_id = project_id;
  activity.project_name = project_name_of(pool, project_id);
  activity.kind = kind;
  activity.phase = kind == "probe" ? "probing" : "running";
  activity.note = "开始执行";
  activity.started_at = unix_now();
  // Kept aside because the activity is moved into the registry below, while the chain and the
  // closing call still need the id.
  const std::string activity_id = activity.activity_id;
  auto& activities = automation_activities();
  register_activity(activities, std::move(activity));

  AutomationOutcome outcome;
  // An exception from a chain stops here and becomes a failed outcome. On a detached thread it
  // would otherwise end the process.
  try {
    outcome = dispatch(pool, task_id, kind, project_id, config, activity_id);
  } catch (const std::exception& e) {
    VLOG_ERROR(kAutomationTarget, "[Automation] 任务 {} 执行异常: {}", task_id, e.what());
    outcome = failed_outcome(fmt::format("执行异常：{}", e.what()));
  } catch (...) {
    VLOG_ERROR(kAutomationTarget, "[Automation] 任务 {} 执行异常: 未知错误", task_id);
    outcome = failed_outcome("执行异常：未知错误");
  }
  // Reached after success and failure alike. Without it the activity would stay unfinished, and
  // the registry does not drop unfinished ones.
  finish_activity(activities, activity_id, outcome.status, outcome.summary);
  return outcome;
}

AutomationOutcome run_automation_now(db::DbPool& pool, const std::string& task_id) {
  const auto task = db::get_automation_task(pool, task_id);
  if (!task) throw Refusal("任务不存在");
  // Config text that cannot be parsed becomes JSON null, and the run still takes place.
  const nlohmann::json config = parse_json(task->config_json).value_or(nullptr);
  AutomationOutcome outcome;
  // Capturing by reference is sound only because the thread is joined before these locals go away.
  // Whether the task is enabled is not asked here.
  std::thread run([&] { outcome = execute_automation_task(pool, task->id, task->kind, task->project_id, config); });
  run.join();
  return outcome;
}

void start_automation_run(db::DbPool pool, std::string task_id, std::string kind, std::string project_id,
                          nlohmann::json config) {
  // The thread outlives this call, so it owns all it uses. `mutable` is needed because the run
  // takes the pool by non-const reference. The outcome is dropped; the activity and its events
  // still show it.
  std::thread([pool = std::move(pool), task_id = std::move(task_id), kind = std::move(kind),
               project_id = std::move(project_id), config = std::move(config)]() mutable {
    execute_automation_task(pool, task_id, kind, project_id, config);
  }).detach();
}

void run_probe_tasks_now(db::DbPool& pool) {
  std::vector<db::AutomationTaskRow> tasks;
  try {
    tasks = db::list_automation_tasks(pool, std::nullopt);
  } catch (const std::exception& e) {
    VLOG_ERROR("veltora_lib::tray", "[Tray] 立即探测失败: {}", e.what());
    return;
  }
  for (const auto& task : tasks) {
    if (!task.enabled || task.kind != "probe") continue;
    const nlohmann::json config = parse_json(task.config_json).value_or(nullptr);
    // Each run waits for its round, on a thread of its own like every automation run.
    std::thread run([&] { execute_automation_task(pool, task.id, task.kind, task.project_id, config); });
    // Joined inside the loop, so the probe tasks run one after another. One that is already
    // running is recorded as skipped and the loop moves on.
    run.join();
  }
}

TaskExecutor automation_task_executor() {
  // The arguments are copied into the new run, so the caller's references need not last beyond
  // this call.
  return [](db::DbPool& pool, const std::string& task_id, const std::string& kind, const std::string& project_id,
            const nlohmann::json& config) { start_automation_run(pool, task_id, kind, project_id, config); };
}

}  // namespace veltora::scheduler
