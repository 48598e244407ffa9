#pragma once
// The shared scheduler object of the automation subsystem. The database start-up builds it (empty,
// nothing started); the setup hook starts its loop, which registers the enabled automation tasks, and
// the tray's quit item stops it. Its registries of scheduled jobs and last-fired minutes, and its
// flags, arrive with the scheduler itself.

#include <memory>

namespace veltora::scheduler {

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
};

// A new, idle scheduler object, shared by reference counting. Touches no database.
std::shared_ptr<Scheduler> new_scheduler_state();

}  // namespace veltora::scheduler
