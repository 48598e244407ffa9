#pragma once
// The setup hook's steps that need no window, run once the application serves. Without the
// application state (the database start-up failed) they do nothing.

#include <memory>

namespace veltora {

struct AppState;

void setup_app_services(const std::shared_ptr<AppState>& state);

}  // namespace veltora
