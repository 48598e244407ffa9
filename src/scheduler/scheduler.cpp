#include "scheduler/scheduler.h"

#include <stdexcept>

#include "core/log.h"
#include "core/refusal.h"

namespace veltora::scheduler {

std::shared_ptr<Scheduler> new_scheduler_state() { return std::make_shared<Scheduler>(); }

std::shared_ptr<db::SchedulerObject> new_scheduler_object() { return new_scheduler_state(); }

std::shared_ptr<Scheduler> built_scheduler(const std::shared_ptr<db::SchedulerObject>& built) {
  return std::dynamic_pointer_cast<Scheduler>(built);
}

void stop_scheduler(Scheduler& scheduler) {
  scheduler.stopped.store(true);
  VLOG_INFO("veltora_lib::scheduler", "[Scheduler] 调度器已停止");
}

void run_probe_tasks_now(db::DbPool&) {
  // The automation executor arrives with the automation subsystem; until then say so instead of
  // pretending the probes ran.
  throw Refusal("自动化执行器尚未接入，无法立即探测");
}

}  // namespace veltora::scheduler
