#include "shell/setup.h"

#include "shell/app_state.h"

namespace veltora {

void setup_app_services(const std::shared_ptr<AppState>& state) {
  if (!state || !state->scheduler) return;
  // Runs to completion: every enabled task is registered and the loop runs before the setup hook
  // reports the tasks as attached.
  scheduler::start_scheduler(state->scheduler, state->db);
}

}  // namespace veltora
