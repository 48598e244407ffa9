/*
 * Works out when enabled automation tasks will fire in the coming days. The window starts at the
 * next whole minute, and each minute in it is a candidate numbered from zero. For many crons at
 * once, each expression is compiled into sets of matching values and tested against one shared
 * table of local minutes that grows on demand. A plain scan gives the same answer for a single
 * cron without either aid. Results stay parallel to the input, and the calendar relies on that to
 * hand the fires back to their tasks.
 */
#include "scheduler/calendar.h"

#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "core/unicode.h"
#include "database/repos/automation.h"
#include "scheduler/cron.h"

namespace veltora::scheduler {

namespace {

constexpr std::int64_t kMaxDays = 62;

struct Window {
  std::int64_t first = 0;  // the next whole minute
  std::int64_t end = 0;    // inclusive
};

Window window_of(std::int64_t now, std::int64_t days) {
  // Division rounds towards zero, so times before 1970 need one more minute off. For 125 the floor
  // is 120 and the window starts at 180; for -30 it is -60 and the start is 0. A `now` on a whole
  // minute is itself left out.
  const std::int64_t floor_minute = now / 60 * 60 - (now % 60 < 0 ? 60 : 0);
  return Window{floor_minute + 60, now + days * 86400};
}

// Local fields in five bytes, so that a window of 62 days stays in cache while many crons walk it.
struct PackedMinute {
  std::uint8_t minute, hour, day, month, weekday;
};

// Each field as the set of values it matches; local fields never leave these ranges.
struct CompiledCron {
  bool second = false;
  std::bitset<60> minute;
  std::bitset<24> hour;
  // Days and months index their bits directly from 1, hence 32 and 13 bits with bit 0 never set.
  std::bitset<32> day;
  std::bitset<13> month;
  std::bitset<7> weekday;

  // One empty field rules out every minute, so such a cron need not walk the window. A date that
  // does not exist, like 30 February, is not noticed here; it just finds no match.
  bool never() const { return !second || minute.none() || hour.none() || day.none() || month.none() || weekday.none(); }
  bool matches(const PackedMinute& m) const {
    return minute[m.minute] && hour[m.hour] && day[m.day] && month[m.month] && weekday[m.weekday];
  }
};

template <std::size_t N>
void compile_field(std::bitset<N>& set, std::string_view field, std::int64_t low, std::int64_t high,
                   std::int64_t minimum) {
  // Asks the ordinary matcher once per value, so compiled and plain matching cannot disagree.
  // Weekday "1-5" sets bits 1 to 5.
  for (std::int64_t v = low; v <= high; ++v) set[static_cast<std::size_t>(v)] = cron_field_matches(field, v, minimum);
}

std::optional<CompiledCron> compile(std::string_view cron) {
  const auto f = split_ws(cron);
  if (f.size() != 6) return std::nullopt;
  CompiledCron c;
  c.second = cron_field_matches(f[0], 0, 0);
  compile_field(c.minute, f[1], 0, 59, 0);
  compile_field(c.hour, f[2], 0, 23, 0);
  compile_field(c.day, f[3], 1, 31, 1);
  compile_field(c.month, f[4], 1, 12, 1);
  compile_field(c.weekday, f[5], 0, 6, 0);
  return c;
}

// Local fields of the window's minutes, converted on first use and shared by every cron.
class MinuteTable {
 public:
  explicit MinuteTable(Window w) : window_(w) {}

  // The fields of candidate `index`, nullopt when it cannot be converted.
  const PackedMinute* at(std::size_t index) {
    // Converts in order up to `index`, so a cron that reaches its limit early costs only the
    // minutes it saw. The returned pointer is good until a later call makes the vector grow.
    while (fields_.size() <= index) {
      if (broken_) return nullptr;
      auto m = local_minute(window_.first + static_cast<std::int64_t>(fields_.size()) * 60);
      if (!m) {
        // Remembered so that later crons do not retry the conversion. Minutes before the failed
        // one stay available.
        broken_ = true;
        return nullptr;
      }
      fields_.push_back(PackedMinute{static_cast<std::uint8_t>(m->minute), static_cast<std::uint8_t>(m->hour),
                                     static_cast<std::uint8_t>(m->day), static_cast<std::uint8_t>(m->month),
                                     static_cast<std::uint8_t>(m->weekday)});
    }
    return &fields_[index];
  }

 private:
  Window window_;
  std::vector<PackedMinute> fields_;
  bool broken_ = false;
};

}  // namespace

std::int64_t calendar_days(std::optional<std::int64_t> days) {
  if (!days) return 30;
  return std::clamp<std::int64_t>(*days, 1, kMaxDays);
}

std::vector<std::int64_t> scan_cron_fires(std::string_view cron, std::int64_t now, std::int64_t days) {
  std::vector<std::int64_t> fires;
  // Checked first because the matcher would reject every minute of the window anyway.
  if (split_ws(cron).size() != 6) return fires;
  const auto w = window_of(now, days);
  for (std::int64_t t = w.first; t <= w.end && fires.size() < kMaxCalendarFires; t += 60) {
    const auto local = local_minute(t);
    // Gives up the fires found so far too; a partial list is not returned.
    if (!local) return {};
    if (cron_matches(cron, *local)) fires.push_back(t);
  }
  return fires;
}

std::vector<std::vector<std::int64_t>> cron_fires(const std::vector<std::string>& crons, std::int64_t now,
                                                  std::int64_t days) {
  const auto w = window_of(now, days);
  // Both ends count: with `now` 120 and one day, the window runs from 180 to 86520 and has 1440
  // candidates. A window that ends before it starts has none.
  const std::size_t candidates = w.first <= w.end ? static_cast<std::size_t>((w.end - w.first) / 60 + 1) : 0;
  MinuteTable table(w);
  std::vector<std::vector<std::int64_t>> out(crons.size());
  std::unordered_map<std::string_view, std::size_t> done;  // the same text gives the same fires
  for (std::size_t i = 0; i < crons.size(); ++i) {
    // The keys are views into `crons`, which outlives the map. The first equal text has a lower
    // index, so its result is complete when it is copied.
    if (auto [same, fresh] = done.try_emplace(crons[i], i); !fresh) {
      out[i] = out[same->second];
      continue;
    }
    const auto compiled = compile(crons[i]);
    if (!compiled || compiled->never()) continue;
    auto& fires = out[i];
    for (std::size_t k = 0; k < candidates && fires.size() < kMaxCalendarFires; ++k) {
      const auto* local = table.at(k);
      if (!local) {
        // Same rule as in the plain scan: a cron that reaches an unconvertible minute loses all
        // its fires. One that hit the limit earlier keeps them.
        fires.clear();
        break;
      }
      if (compiled->matches(*local)) fires.push_back(w.first + static_cast<std::int64_t>(k) * 60);
    }
  }
  return out;
}

AutomationCalendar get_automation_calendar(db::DbPool& pool, std::optional<std::int64_t> days, std::int64_t now) {
  AutomationCalendar calendar;
  calendar.days = calendar_days(days);
  std::vector<std::string> crons;
  for (auto& task : db::list_automation_tasks(pool, std::nullopt)) {
    if (!task.enabled) continue;
    // Copied before the task's own text is moved into the item. Both lists grow together, so index
    // i means the same task in each.
    crons.push_back(task.cron);
    calendar.items.push_back(CalendarItem{std::move(task.id), std::move(task.project_id), std::move(task.kind),
                                          std::move(task.cron), {}});
  }
  auto fires = cron_fires(crons, now, calendar.days);
  // A task whose cron cannot be compiled stays in the calendar with no fires.
  for (std::size_t i = 0; i < fires.size(); ++i) calendar.items[i].fires = std::move(fires[i]);
  return calendar;
}

}  // namespace veltora::scheduler
