#pragma once
// The coming fires of every enabled automation task, minute by minute as the scheduler loop would
// see them while the machine is awake.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::scheduler {

inline constexpr std::size_t kMaxCalendarFires = 62;

struct CalendarItem {
  std::string id;
  std::string project_id;
  std::string kind;
  std::string cron;
  std::vector<std::int64_t> fires;  // Unix seconds, whole minutes, ascending
};

struct AutomationCalendar {
  std::int64_t days = 30;
  std::vector<CalendarItem> items;  // enabled tasks in creation order
};

// Absent: 30; otherwise clamped to 1..62.
std::int64_t calendar_days(std::optional<std::int64_t> days);

// Fires of one cron from the minute after `now` to `now` + days × 86400 inclusive, at most 62; empty
// for anything but six fields or when a minute cannot be converted to local time. A plain scan that
// matches every minute's fields one by one.
std::vector<std::int64_t> scan_cron_fires(std::string_view cron, std::int64_t now, std::int64_t days);

// The same for many crons at once, with the same result per cron: each local minute is converted once
// for all of them and each field is matched once per possible value.
std::vector<std::vector<std::int64_t>> cron_fires(const std::vector<std::string>& crons, std::int64_t now,
                                                  std::int64_t days);

// Throws DbError when the tasks cannot be listed.
AutomationCalendar get_automation_calendar(db::DbPool& pool, std::optional<std::int64_t> days, std::int64_t now);

}  // namespace veltora::scheduler
