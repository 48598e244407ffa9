#pragma once
// The in-process scheduler of the automation tasks. The database start-up builds it empty; the setup
// hook starts it (every enabled task registered, then the loop); saving a task or creating a project
// registers the task anew; the tray's quit item stops it.
//
// The loop runs on a thread of its own: one pass at once, then one pass 15 s after the end of each
// pass. A pass reads the clock once, converts it to local wall-clock fields and fires every job whose
// cron matches that minute, at most once per Unix minute and task. Minutes without a pass (machine
// asleep, clock set forward) are lost; a local minute that comes again at another Unix minute (clock
// set back, end of daylight saving time) fires again.
//
// A fired job only hands the task id to the runtime; the run there reloads the task and gives it to
// the task executor. Lock order: `jobs` (read, for a whole pass) before `last_fired` (write, per
// firing job); registration takes only the write lock of `jobs`.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>

#include "database/startup.h"

namespace veltora::scheduler {

inline constexpr std::chrono::seconds kPassInterval{15};

// What the scheduler needs from the world; tests replace them.
struct SchedulerHooks {
  // Unix seconds now.
  std::function<std::int64_t()> now;
  // Waits `interval` or until `stop` is requested, whichever comes first.
  std::function<void(std::stop_token stop, std::chrono::seconds interval)> sleep;
  // Runs a fired job's work without waiting for it.
  std::function<void(std::function<void()>)> spawn;
};

// The real clock, an interruptible wait, and the shared runtime.
SchedulerHooks default_scheduler_hooks();

// Runs one task that the scheduler fired: its id, kind, project and parsed configuration (JSON null
// when the stored text is not JSON). Never throws towards the scheduler.
using TaskExecutor = std::function<void(db::DbPool& pool, const std::string& task_id, const std::string& kind,
                                        const std::string& project_id, const nlohmann::json& config)>;

struct ScheduledJob {
  std::string cron;                 // its own copy, taken at registration
  std::function<void()> callback;   // hands the run to the runtime and returns at once
};

class Scheduler : public db::SchedulerObject {
 public:
  explicit Scheduler(SchedulerHooks hooks = default_scheduler_hooks());
  ~Scheduler() override;  // stops the loop
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  const SchedulerHooks hooks;
  // Set before the loop starts; without one a fired task is logged and not run.
  TaskExecutor executor;

  std::shared_mutex jobs_mutex;
  std::unordered_map<std::string, ScheduledJob> jobs;  // by task id

  std::shared_mutex last_fired_mutex;
  std::unordered_map<std::string, std::int64_t> last_fired;  // task id -> Unix minute; never pruned

  std::mutex loop_mutex;
  std::optional<std::jthread> loop;
};

// A new, idle scheduler object, shared by reference counting. Touches no database.
std::shared_ptr<Scheduler> new_scheduler_state();

// The factory that the database start-up builds the object with, and the object back from what it
// yielded (null when it was built by another factory).
std::shared_ptr<db::SchedulerObject> new_scheduler_object();
std::shared_ptr<Scheduler> built_scheduler(const std::shared_ptr<db::SchedulerObject>& built);

// Registers every enabled task of every project, then starts the loop unless one runs already.
// Failures are logged ("[Automation] 任务列表读取失败: {}"); the loop starts all the same.
void start_scheduler(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool);

// Puts the task's job in place of any earlier one. A cron that fails validation (without the
// once-a-day rule) is logged and leaves the job map as it was.
void register_automation_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool, const std::string& task_id,
                              const std::string& cron);

void unregister_automation_task(Scheduler& scheduler, const std::string& task_id);

// One pass of the loop at the hooks' current time.
void run_scheduler_pass(Scheduler& scheduler);

// The body of a fired job: reloads the task; a task that is gone or disabled is unregistered, one
// that cannot be read is skipped this time and keeps its job; otherwise the executor runs it.
void run_scheduled_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool, const std::string& task_id);

// Stops the loop at once (jobs and last-fired minutes are kept); logs "[Scheduler] 调度器已停止".
void stop_scheduler(Scheduler& scheduler);

// True while a loop runs.
bool scheduler_running(Scheduler& scheduler);

// The tray's probe-all: every enabled task of kind "probe", of every project in creation order, run
// through the automation executor one after another (each waited for), so these rounds never
// overlap. A task list that cannot be read is logged ("[Tray] 立即探测失败: {}") and ends it.
void run_probe_tasks_now(db::DbPool& pool);

}  // namespace veltora::scheduler
