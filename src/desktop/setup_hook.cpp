#include <exception>

#include "core/log.h"
#include "database/settings.h"
#include "desktop/desktop.h"
#include "process/close_to_tray.h"
#include "router/app_state.h"
#include "scheduler/notify.h"
#include "shell/setup.h"

namespace veltora::desktop {

namespace {

constexpr const char* kTarget = "veltora_lib";

void apply_icon_to_open_windows() {
  RgbaImage icon;
  try {
    icon = decode_app_icon();
  } catch (const std::exception&) {
    VLOG_WARN(kTarget, "[App] 图标解码失败，任务栏将显示系统默认图标");
    return;
  }
  for (GList* w = gtk_application_get_windows(desktop().app); w != nullptr; w = w->next) {
    set_window_icon(GTK_WINDOW(w->data), icon);
  }
}

// Only the exact text "false" turns close-to-tray off; a missing or unreadable value leaves it as it is.
void load_close_to_tray(AppState& state) {
  try {
    auto value = db::get_setting(state.db, db::setting_keys::kCloseToTray);
    if (value) close_to_tray_flag().exchange(*value != "false");
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[App] 关闭到托盘设置读取失败，保持原样: {}", e.what());
  }
}

}  // namespace

void setup_app() {
  apply_icon_to_open_windows();
  const auto& state = desktop().state;
  if (!state) return;
  // The scheduler start and the preference read run to completion here, holding up the window's loop
  // for a few database reads.
  // Background alerts (budget, negative answers) reach the desktop like the page's own notifications.
  scheduler::set_notification_shower([](std::string_view title, std::string_view body) -> std::optional<std::string> {
    post_to_ui([title = std::string(title), body = std::string(body)] { show_notification(title, body); });
    return std::nullopt;
  });
  setup_app_services(state);
  load_close_to_tray(*state);
  install_close_handler();
  try {
    build_tray();
  } catch (const std::exception& e) {
    VLOG_ERROR(kTarget, "[App] 托盘初始化失败: {}", e.what());
    // Without a tray icon a hidden window could never come back.
    close_to_tray_flag().exchange(false);
  }
  VLOG_INFO(kTarget, "{}", kServicesAttachedLine);
}

}  // namespace veltora::desktop
