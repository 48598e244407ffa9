/*
 * Checks, matches and rates cron expressions. The text is split into six fields, a field into
 * items at commas, and an item into a range and a step. Validation is strict and names the fault
 * to the user, while matching is lenient: an item it cannot read simply matches nothing. Both the
 * search for a possible fire and the test of one local minute go through the same field matcher,
 * so they agree on what an item means.
 */
#include "scheduler/cron.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <vector>

#include "core/unicode.h"

namespace veltora::scheduler {

namespace {

struct FieldRange {
  std::int64_t low;
  std::int64_t high;
};

// Minute, hour, day of month, month, day of week.
constexpr std::array<FieldRange, 5> kRanges = {{{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}}};

// Decimal digits with an optional leading "+", as a signed 64-bit number.
std::optional<std::int64_t> parse_int(std::string_view text) {
  // `from_chars` does not accept a plus sign, so one is removed here. "+5" gives 5; "+" alone,
  // "-5" and "++5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that do not fit in 64 bits end here as unreadable instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool item_in_range(std::string_view item, FieldRange range) {
  // Only the part before the slash is checked; the step is free. Each bound is tested alone, so
  // "50-10" passes for minutes and is left to `cron_ever_fires`. An empty item, as in "1,,2",
  // fails.
  const auto range_text = trim_ws(item.substr(0, item.find('/')));
  if (range_text == "*") return true;
  for (auto bound : split_on(range_text, '-')) {
    const auto value = parse_int(trim_ws(bound));
    if (!value || *value < range.low || *value > range.high) return false;
  }
  return true;
}

bool multiple_of(std::int64_t from, std::int64_t value, std::int64_t step) {
  // The difference of two 64-bit numbers may need more than 64 bits, hence the wider type. `step`
  // must not be zero; the caller passes at least 1.
  return (static_cast<__int128>(value) - from) % step == 0;
}

bool item_matches(std::string_view item, std::int64_t value, std::int64_t minimum) {
  const auto slash = item.find('/');
  std::int64_t step = 1;
  if (slash != std::string_view::npos) {
    const auto parsed = parse_int(item.substr(slash + 1));
    if (parsed && *parsed >= 1) step = *parsed;
  }
  const auto range_text = item.substr(0, slash);
  if (range_text == "*") return multiple_of(minimum, value, step);
  if (const auto dash = range_text.find('-'); dash != std::string_view::npos) {
    const auto low = parse_int(trim_ws(range_text.substr(0, dash)));
    const auto high = parse_int(trim_ws(range_text.substr(dash + 1)));
    if (!low || !high) return false;
    // In a range the steps count from its low end instead: "10-30/7" matches 10, 17 and 24.
    return *low <= value && value <= *high && multiple_of(*low, value, step);
  }
  const auto single = parse_int(range_text);
  return single && *single == value;
}

}  // namespace

Expected<RunsPerMonth, std::string> validate_cron(std::string_view cron, bool daily_limit) {
  const auto fields = split_ws(cron);
  if (fields.size() != 6) {
    return unexpected(fmt::format("cron 需要 6 段（秒 分 时 日 月 周），收到 {} 段", fields.size()));
  }
  // Compared as text, so "00" or "*" is refused even though the matcher would accept it for second
  // 0.
  if (fields[0] != "0") return unexpected(std::string("秒位仅支持 0（分钟粒度触发）"));
  for (std::size_t i = 0; i < kRanges.size(); ++i) {
    const auto field = fields[i + 1];
    for (auto item : split_on(field, ',')) {
      if (!item_in_range(item, kRanges[i])) {
        return unexpected(fmt::format("cron 段「{}」取值超出范围 {}-{}", field, kRanges[i].low, kRanges[i].high));
      }
    }
  }
  const auto hour = fields[2];
  // Also a test of the text, made before any estimate: "8,8" is refused for its comma.
  if (daily_limit && (hour == "*" || hour.starts_with("*/") || hour.find(',') != std::string_view::npos)) {
    return unexpected(std::string("探测类任务频率上限为每天一次（小时位不可为 * 、步进或多值）"));
  }
  // Comes first, since the estimates below look only at whether a day field is "*" and would give
  // 30 February one run.
  if (!cron_ever_fires(cron)) return RunsPerMonth{0};
  // A limited day of month wins over the weekday: "0 0 8 1 * 1" gives 1, "0 0 8 * * 1" gives 4 and
  // "0 0 8 * * *" gives 30.
  if (fields[3] != "*") return RunsPerMonth{1};
  return RunsPerMonth{fields[5] == "*" ? 30u : 4u};
}

bool cron_ever_fires(std::string_view cron) {
  const auto f = split_ws(cron);
  if (f.size() != 6 || !cron_field_matches(f[0], 0, 0)) return false;
  auto any_in = [](std::string_view field, std::int64_t low, std::int64_t high) {
    for (std::int64_t v = low; v <= high; ++v) {
      if (cron_field_matches(field, v, low)) return true;
    }
    return false;
  };
  // Minute, hour and weekday can be judged alone, but day and month only as a pair. For "31" with
  // "4,6", both months end at 30 and no pair is found.
  if (!any_in(f[1], 0, 59) || !any_in(f[2], 0, 23) || !any_in(f[5], 0, 6)) return false;
  constexpr std::array<std::int64_t, 12> kLongestMonth = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (std::int64_t month = 1; month <= 12; ++month) {
    if (!cron_field_matches(f[4], month, 1)) continue;
    for (std::int64_t day = 1; day <= kLongestMonth[static_cast<std::size_t>(month - 1)]; ++day) {
      if (cron_field_matches(f[3], day, 1)) return true;
    }
  }
  return false;
}

bool cron_field_matches(std::string_view field, std::int64_t value, std::int64_t minimum) {
  for (auto item : split_on(field, ',')) {
    if (item_matches(trim_ws(item), value, minimum)) return true;
  }
  return false;
}

std::optional<LocalMinute> local_minute(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // The reentrant call fills our own `tm`, so threads can convert at the same time without sharing
  // a buffer.
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  // The C library counts months from 0, the cron fields from 1. Its weekdays already start at
  // Sunday = 0.
  return LocalMinute{tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_wday};
}

bool cron_matches(std::string_view cron, const LocalMinute& at) {
  const auto f = split_ws(cron);
  return f.size() == 6 && cron_field_matches(f[0], 0, 0) && cron_field_matches(f[1], at.minute, 0) &&
         cron_field_matches(f[2], at.hour, 0) && cron_field_matches(f[3], at.day, 1) &&
         cron_field_matches(f[4], at.month, 1) && cron_field_matches(f[5], at.weekday, 0);
}

}  // namespace veltora::scheduler
