#pragma once
// The shared scheduler object of the automation subsystem. The database start-up builds it (empty,
// nothing started); the setup hook starts its loop, which registers the enabled automation tasks, and
// the tray's quit item stops it. Its registries of scheduled jobs and last-fired minutes, and its
// flags, arrive with the scheduler itself.

#include <atomic>
#include <memory>

#include "database/startup.h"

namespace veltora::scheduler {

class Scheduler : public db::SchedulerObject {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  std::atomic<bool> stopped{false};
};

// A new, idle scheduler object, shared by reference counting. Touches no database.
std::shared_ptr<Scheduler> new_scheduler_state();

// The factory that the database start-up builds the object with, and the object back from what it
// yielded (null when it was built by another factory).
std::shared_ptr<db::SchedulerObject> new_scheduler_object();
std::shared_ptr<Scheduler> built_scheduler(const std::shared_ptr<db::SchedulerObject>& built);

// The scheduler loop stops firing; logs "[Scheduler] 调度器已停止".
void stop_scheduler(Scheduler& scheduler);

// Runs every enabled automation task of kind "probe" once, one after another. Throws with a text when
// the task list cannot be read or the automation executor is not there.
void run_probe_tasks_now(db::DbPool& pool);

}  // namespace veltora::scheduler
