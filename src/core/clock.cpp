/*
 * Reads the system clock and renders times as text. The two fixed formats share split, which
 * separates whole seconds from the fraction; format_unix_seconds takes whole seconds and a
 * strftime pattern instead. The calendar conversions use the reentrant C functions, so no static
 * result buffer is shared.
 */
#include "core/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace veltora {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;

struct SplitTime {
  std::tm tm{};
  int64_t sub_second_micros = 0;
};

// Splits a time point into whole seconds and a non-negative fraction, also before 1970.
SplitTime split(std::chrono::system_clock::time_point t, bool local) {
  // floor rounds down where a cast would round towards zero: 0.25 s before 1970 becomes second -1
  // plus 750000 microseconds.
  auto seconds = floor<std::chrono::seconds>(t);
  SplitTime out;
  out.sub_second_micros = duration_cast<std::chrono::microseconds>(t - seconds).count();
  std::time_t tt = static_cast<std::time_t>(seconds.time_since_epoch().count());
  if (local) {
    localtime_r(&tt, &out.tm);
  } else {
    gmtime_r(&tt, &out.tm);
  }
  return out;
}

}  // namespace

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string rfc3339_utc_micros(std::chrono::system_clock::time_point t) {
  SplitTime s = split(t, false);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.sub_second_micros);
}

std::string local_time_millis(std::chrono::system_clock::time_point t) {
  SplitTime s = split(t, true);
  // tm_year counts from 1900 and tm_mon from 0. The division truncates, so 999999 microseconds
  // print as .999 and never spill into the next second.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.sub_second_micros / 1000);
}

std::optional<std::string> format_unix_seconds(int64_t seconds, bool local, const char* format) {
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The conversion fails when the year does not fit into tm_year.
  if ((local ? localtime_r(&tt, &tm) : gmtime_r(&tt, &tm)) == nullptr) return std::nullopt;
  char buffer[128];
  size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  // strftime returns 0 when the text does not fit into the buffer, but also when it is empty, so
  // both cases give nullopt.
  if (n == 0) return std::nullopt;
  return std::string(buffer, n);
}

}  // namespace veltora
