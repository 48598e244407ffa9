#pragma once
// Six-field cron expressions in local wall-clock time with minute granularity:
//   second minute hour day-of-month month day-of-week      ("0 0 8 * * 1" = Mondays 08:00)
// Fields are split at runs of Unicode white space. An item is "*", "n" or "a-b", optionally with
// "/step". Day of month AND day of week must both match; the week runs 0 (Sunday) to 6, 7 is not
// Sunday. A step on a single number is ignored ("5/10" is minute 5 only), an unparsable step or one
// below 1 counts as 1, and a reversed range ("10-5") never matches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::scheduler {

// How often a valid expression fires in a month: 30 (every day), 4 (some weekdays) or 1 (some days
// of the month), from the two day fields alone; 0 for one that never fires (cron_ever_fires).
using RunsPerMonth = std::uint32_t;

// Whether the expression may be stored: six fields, seconds exactly "0", every item within its
// field's range, and with `daily_limit` an hour field that names one hour (or one range, or "8/2").
// The error is the text shown to the user.
Expected<RunsPerMonth, std::string> validate_cron(std::string_view cron, bool daily_limit);

// Whether some local minute ever matches the six fields: a minute, an hour, a weekday and a day that
// one of the chosen months has (29 February counts: every date falls on every weekday within 28
// years). "0 0 0 30 2 *" (30 February) and "0 0 8 31 4,6 *" never do; neither does a reversed range.
bool cron_ever_fires(std::string_view cron);

// True when any item of `field` matches `value`; `minimum` is where "*/step" counts from.
bool cron_field_matches(std::string_view field, std::int64_t value, std::int64_t minimum);

// One local minute as the matcher sees it.
struct LocalMinute {
  std::int64_t minute = 0;   // 0-59
  std::int64_t hour = 0;     // 0-23
  std::int64_t day = 1;      // 1-31
  std::int64_t month = 1;    // 1-12
  std::int64_t weekday = 0;  // 0 = Sunday ... 6 = Saturday
};

// The local wall-clock fields of a Unix time (TZ, else /etc/localtime, with the rules in force at
// that instant); nullopt when the platform cannot represent it.
std::optional<LocalMinute> local_minute(std::int64_t unix_seconds);

// The whole expression at one local minute. Anything but six fields matches nothing; the seconds
// field is matched against 0.
bool cron_matches(std::string_view cron, const LocalMinute& at);

}  // namespace veltora::scheduler
