#include "shell/setup.h"

#include "automation/audit_chain.h"
#include "automation/probe_chain.h"
#include "automation/recovery.h"
#include "automation/report_chain.h"
#include "router/app_state.h"
#include "scheduler/executor.h"
#include "scheduler/notify.h"

namespace veltora {

void setup_app_services(const std::shared_ptr<AppState>& state) {
  if (!state || !state->scheduler) return;
  scheduler::AutomationChains chains;
  chains.probe = automation::run_probe_chain;
  chains.audit = [](db::DbPool& pool, const std::string& task_id, const std::string& project_id,
                    const nlohmann::json& config) {
    return automation::run_audit_task(pool, task_id, project_id, config, scheduler::send_desktop_notification);
  };
  chains.report = automation::run_report_chain;
  scheduler::set_automation_chains(std::move(chains));
  state->scheduler->executor = scheduler::automation_task_executor();
  // Runs to completion: every enabled task is registered and the loop runs before the setup hook
  // reports the tasks as attached.
  scheduler::start_scheduler(state->scheduler, state->db);
  automation::spawn_startup_recovery(state->db);
}

}  // namespace veltora
