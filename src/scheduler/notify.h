#pragma once
// Desktop notifications of background automation (budget alerts, negative answers, score drops).
// The desktop program installs the way to show one; a program without a display only logs them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::scheduler {

inline constexpr std::string_view kNotificationTitle = "Veltora";

// Shows one notification; the reason when it could not be shown.
using NotificationShower = std::function<std::optional<std::string>(std::string_view title, std::string_view body)>;

// Replaces the installed shower; an empty one goes back to logging only.
void set_notification_shower(NotificationShower shower);

// Shows `body` under the title "Veltora" unless `notifications_enabled` is exactly "false" (a missing
// or unreadable setting notifies). A failure is logged. Never throws.
void send_desktop_notification(db::DbPool& pool, std::string_view body);

}  // namespace veltora::scheduler
