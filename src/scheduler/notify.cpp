/*
 * Shows a desktop notification through a callback installed at run time and kept in one
 * mutex-guarded, process-wide slot, or logs the text when the slot is empty.
 */
#include "scheduler/notify.h"

#include <mutex>

#include "core/log.h"
#include "core/process_singleton.h"
#include "database/settings.h"

namespace veltora::scheduler {

namespace {

constexpr const char* kTarget = "veltora_lib::automation";

struct InstalledShower {
  std::mutex mutex;
  NotificationShower shower;
};

InstalledShower& installed_shower() { return process_singleton<InstalledShower>(); }

}  // namespace

void set_notification_shower(NotificationShower shower) {
  auto& installed = installed_shower();
  std::lock_guard lock(installed.mutex);
  installed.shower = std::move(shower);
}

void send_desktop_notification(db::DbPool& pool, std::string_view body) {
  try {
    // A missing setting is an empty optional and so differs from "false": it notifies.
    if (db::get_setting(pool, db::setting_keys::kNotificationsEnabled) == std::optional<std::string>("false")) return;
  } catch (const std::exception& e) {
    // An unreadable switch is no reason to stay silent about an alert.
    VLOG_WARN(kTarget, "[Automation] 通知开关读取失败，照常提醒: {}", e.what());
  }
  // Copied under the lock and called after its release, so a slow shower does not block
  // set_notification_shower, and one that calls it does not deadlock.
  NotificationShower shower;
  {
    auto& installed = installed_shower();
    std::lock_guard lock(installed.mutex);
    shower = installed.shower;
  }
  if (!shower) {
    VLOG_INFO(kTarget, "[Automation] 系统通知（无桌面）：{}：{}", kNotificationTitle, body);
    return;
  }
  // A returned reason and a thrown exception end in the same warning.
  std::optional<std::string> failure;
  try {
    failure = shower(kNotificationTitle, body);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) VLOG_WARN(kTarget, "[Automation] 系统通知发送失败: {}", *failure);
}

}  // namespace veltora::scheduler
