#pragma once
// The shared scheduler object of the automation subsystem. The database start-up builds it (empty,
// nothing started); the setup hook starts its loop, which registers the enabled automation tasks, and
// the tray's quit item stops it. Its registries of scheduled jobs and last-fired minutes, and its
// flags, arrive with the scheduler itself.

#include <atomic>
#include <memory>

namespace veltora::db {
class DbPool;
}

namespace veltora::scheduler {

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  std::atomic<bool> stopped{false};
};

// A new, idle scheduler object, shared by reference counting. Touches no database.
std::shared_ptr<Scheduler> new_scheduler_state();

// The scheduler loop stops firing; logs "[Scheduler] 调度器已停止".
void stop_scheduler(Scheduler& scheduler);

// Runs every enabled automation task of kind "probe" once, one after another. Throws with a text when
// the task list cannot be read or the automation executor is not there.
void run_probe_tasks_now(db::DbPool& pool);

}  // namespace veltora::scheduler
