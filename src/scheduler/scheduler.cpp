/*
 * Fires registered cron jobs from one background thread. Each pass compares the jobs with the
 * current local minute and lets a job fire at most once in that minute; a fired job is handed to
 * the spawn hook, where the task is read again from the database and passed to the executor.
 * Separate mutexes guard the jobs, the last fired minutes and the loop thread. The loop and the
 * job callbacks hold the scheduler weakly, so neither keeps it alive.
 */
#include "scheduler/scheduler.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <stdexcept>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "database/repos/automation.h"
#include "process/runtime.h"
#include "scheduler/cron.h"

namespace veltora::scheduler {

namespace {

constexpr const char* kSchedulerTarget = "veltora_lib::scheduler";
constexpr const char* kAutomationTarget = "veltora_lib::automation";

void wait_interruptibly(std::stop_token stop, std::chrono::seconds interval) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wake-up goes back to waiting; only a stop request or
  // the end of the interval returns.
  wake.wait_for(lock, stop, interval, [] { return false; });
}

// Holds the scheduler only during a pass, so the loop never keeps it alive.
void run_scheduler_loop(const std::weak_ptr<Scheduler>& weak, std::stop_token stop) {
  // A copy, because the loop sleeps without holding the scheduler, whose own hooks may be gone by
  // then.
  std::function<void(std::stop_token, std::chrono::seconds)> sleep;
  while (!stop.stop_requested()) {
    {
      auto scheduler = weak.lock();
      if (!scheduler) return;
      if (!sleep) sleep = scheduler->hooks.sleep;
      run_scheduler_pass(*scheduler);
    }
    // Releasing the scheduler above may have destroyed it, and its destructor requests this stop;
    // checking here avoids one more sleep.
    if (stop.stop_requested()) break;
    sleep(stop, kPassInterval);
  }
}

// The job's callback holds the scheduler weakly: the scheduler owns its jobs.
std::function<void()> fire_job(const std::shared_ptr<Scheduler>& scheduler, db::DbPool pool, std::string task_id) {
  return [weak = std::weak_ptr<Scheduler>(scheduler), pool = std::move(pool), task_id = std::move(task_id)] {
    auto owner = weak.lock();
    if (!owner) return;
    // The spawned work owns the scheduler until it ends, so the reference given to
    // run_scheduled_task cannot dangle. It takes its own copies because the job may be replaced
    // meanwhile.
    owner->hooks.spawn([owner, pool, task_id]() mutable { run_scheduled_task(owner, pool, task_id); });
  };
}

}  // namespace

SchedulerHooks default_scheduler_hooks() {
  return SchedulerHooks{[] { return unix_now(); }, wait_interruptibly, spawn_detached};
}

Scheduler::Scheduler(SchedulerHooks h) : hooks(std::move(h)) {}

// On any other thread the local jthread's destructor requests the stop and joins, after the mutex
// is released.
Scheduler::~Scheduler() {
  std::optional<std::jthread> running;
  {
    std::lock_guard lock(loop_mutex);
    running.swap(loop);
  }
  // The last owner may let go on the loop's own thread (at the end of a pass); it cannot join itself,
  // and the loop ends by itself once it sees the stop.
  if (running && running->get_id() == std::this_thread::get_id()) {
    running->request_stop();
    running->detach();
  }
}

std::shared_ptr<Scheduler> new_scheduler_state() { return std::make_shared<Scheduler>(); }

std::shared_ptr<db::SchedulerObject> new_scheduler_object() { return new_scheduler_state(); }

// Gives an empty pointer when the object is empty or not a Scheduler.
std::shared_ptr<Scheduler> built_scheduler(const std::shared_ptr<db::SchedulerObject>& built) {
  return std::dynamic_pointer_cast<Scheduler>(built);
}

// Jobs are registered before the loop starts, so the first pass sees them. If the task list cannot
// be read, the loop starts all the same and serves tasks registered later.
void start_scheduler(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool) {
  try {
    std::uint64_t enabled = 0;
    for (const auto& task : db::list_automation_tasks(pool, std::nullopt)) {
      if (!task.enabled) continue;
      register_automation_task(scheduler, pool, task.id, task.cron);
      ++enabled;
    }
    VLOG_INFO(kAutomationTarget, "[Automation] 已注册 {} 个自动化任务", enabled);
  } catch (const std::exception& e) {
    VLOG_ERROR(kAutomationTarget, "[Automation] 任务列表读取失败: {}", e.what());
  }
  // Held over both the check and the start, so two callers cannot start two loops. After
  // stop_scheduler the slot is empty and the loop can start again.
  std::lock_guard lock(scheduler->loop_mutex);
  if (scheduler->loop) return;
  scheduler->loop.emplace([weak = std::weak_ptr<Scheduler>(scheduler)](std::stop_token stop) {
    run_scheduler_loop(weak, stop);
  });
  VLOG_INFO(kSchedulerTarget, "[Scheduler] 调度器已启动（本地时间，15s 心跳）");
}

// An invalid cron is only logged and leaves a job already registered under this id in place. A
// valid one replaces it but keeps its last fired minute, so a change within that minute does not
// fire the task twice.
void register_automation_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool, const std::string& task_id,
                              const std::string& cron) {
  if (auto valid = validate_cron(cron, false); !valid) {
    VLOG_ERROR(kAutomationTarget, "[Automation] 任务 {} 注册失败: {}", task_id, valid.error());
    return;
  }
  ScheduledJob job{cron, fire_job(scheduler, pool, task_id)};
  {
    std::unique_lock lock(scheduler->jobs_mutex);
    scheduler->jobs.insert_or_assign(task_id, std::move(job));
  }
  VLOG_INFO(kSchedulerTarget, "[Scheduler] 已注册周期任务 {} cron={}", task_id, cron);
}

void unregister_automation_task(Scheduler& scheduler, const std::string& task_id) {
  std::size_t removed = 0;
  {
    std::unique_lock lock(scheduler.jobs_mutex);
    removed = scheduler.jobs.erase(task_id);
  }
  if (removed) VLOG_INFO(kSchedulerTarget, "[Scheduler] 已取消任务 {}", task_id);
}

void run_scheduler_pass(Scheduler& scheduler) {
  const std::int64_t now = scheduler.hooks.now();
  // Whole minutes since the epoch: passes at 120 and 135 seconds both give 2, so the second finds
  // the job already fired.
  const std::int64_t minute = now / 60;
  const auto local = local_minute(now);
  std::shared_lock jobs_lock(scheduler.jobs_mutex);
  // Without a local time nothing fires and no minute is marked, so a later pass can still fire the
  // job.
  if (!local) return;
  for (const auto& [task_id, job] : scheduler.jobs) {
    if (!cron_matches(job.cron, *local)) continue;
    std::unique_lock fired_lock(scheduler.last_fired_mutex);
    auto [slot, inserted] = scheduler.last_fired.try_emplace(task_id, minute);
    if (!inserted) {
      if (slot->second == minute) continue;
      slot->second = minute;
    }
    // Runs with both locks held, so it must hand the work off: run_scheduled_task may unregister
    // the task, which needs jobs_mutex exclusively and would deadlock on this thread.
    job.callback();
  }
}

// Reads the task at fire time, so a changed kind, project or configuration applies without
// registering again. A deleted or disabled task loses its job here.
void run_scheduled_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool, const std::string& task_id) {
  std::optional<db::AutomationTaskBrief> task;
  try {
    task = db::get_automation_task(pool, task_id);
  } catch (const std::exception& e) {
    // A busy or closing database says nothing about the task: keep its job for the next fire.
    VLOG_WARN(kSchedulerTarget, "[Scheduler] 任务 {} 读取失败，本次跳过: {}", task_id, e.what());
    return;
  }
  if (!task || !task->enabled) {
    unregister_automation_task(*scheduler, task_id);
    return;
  }
  // Configuration text that does not parse reaches the executor as JSON null; the run is not
  // dropped.
  const nlohmann::json config = parse_json(task->config_json).value_or(nullptr);
  if (!scheduler->executor) {
    VLOG_WARN(kAutomationTarget, "[Automation] 自动化执行器尚未接入，任务 {} 本次未执行", task_id);
    return;
  }
  scheduler->executor(pool, task->id, task->kind, task->project_id, config);
}

// Must not be called on the loop's own thread, which would wait for itself. Jobs stay registered,
// and work already spawned is not waited for.
void stop_scheduler(Scheduler& scheduler) {
  std::optional<std::jthread> running;
  {
    std::lock_guard lock(scheduler.loop_mutex);
    // Taken out under the lock but joined after it, so scheduler_running does not block while a
    // pass finishes.
    running.swap(scheduler.loop);
  }
  // Destroying the jthread asks the loop to stop and waits for the pass in progress, if any.
  running.reset();
  VLOG_INFO(kSchedulerTarget, "[Scheduler] 调度器已停止");
}

// Tells whether a loop is held, so it is already false while stop_scheduler waits for the last
// pass.
bool scheduler_running(Scheduler& scheduler) {
  std::lock_guard lock(scheduler.loop_mutex);
  return scheduler.loop.has_value();
}

}  // namespace veltora::scheduler
