#pragma once
// The process-wide router over the application's command table (every group of src/commands).

#include <cstddef>
#include <memory>
#include <string_view>

#include "router/command_router.h"

namespace veltora {

struct AppState;

// Installed once by start-up with the managed values of this run; route_command before that treats
// every state/pool command as not managed.
void install_command_router(std::shared_ptr<AppState> state);
bool route_command(CommandCall& call);
const CommandRouter& command_router();

// The largest request body a call of this command may carry: its row's body-size class, the small
// cap for a name that is not a command.
std::size_t command_body_limit(std::string_view name);

}  // namespace veltora
