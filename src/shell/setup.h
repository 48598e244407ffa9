#pragma once
// The setup hook's steps that need no window, run once the application serves. Without the
// application state (the database start-up failed) they do nothing.

#include <memory>
#include <string_view>

namespace veltora {

// Logged once the services run, by the desktop's setup hook and by the headless start alike.
inline constexpr std::string_view kServicesAttachedLine = "[App] 数据库初始化完成，自动化任务已按表挂接";

struct AppState;

void setup_app_services(const std::shared_ptr<AppState>& state);

}  // namespace veltora
