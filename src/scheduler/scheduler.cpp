#include "scheduler/scheduler.h"

namespace veltora::scheduler {

std::shared_ptr<Scheduler> new_scheduler_state() { return std::make_shared<Scheduler>(); }

}  // namespace veltora::scheduler
