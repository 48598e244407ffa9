#pragma once
// The process-wide router over the application's command table (every group of src/commands).

#include <memory>

#include "router/command_router.h"

namespace veltora {

struct AppState;

// Installed once by start-up with the managed values of this run; route_command before that treats
// every state/pool command as not managed.
void install_command_router(std::shared_ptr<AppState> state);
bool route_command(CommandCall& call);
const CommandRouter& command_router();

}  // namespace veltora
