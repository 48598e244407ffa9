#include "shell/setup.h"

#include "core/log.h"
#include "shell/app_state.h"

namespace veltora {

void setup_app_services(const std::shared_ptr<AppState>& state) {
  if (!state) return;
  // Starting the scheduler (run to completion) and spawning the start-up recovery belong here, in that
  // order; the automation subsystem does not exist yet, so neither runs and the run says so.
  VLOG_WARN("veltora_lib", "[Scheduler] 自动化调度尚未接入：本次运行不执行定时任务，也不做启动恢复");
}

}  // namespace veltora
