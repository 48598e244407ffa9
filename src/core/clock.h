#pragma once
// Wall-clock readings and the time renderings shared by the whole system.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltora {

// Current UTC time in Unix seconds: the value of every time column.
int64_t unix_now();

// "2025-03-01T08:09:10.123456Z": RFC 3339, UTC, six fraction digits.
std::string rfc3339_utc_micros(std::chrono::system_clock::time_point t);

// "2024-05-01 08:09:10.042": local time zone, milliseconds truncated.
std::string local_time_millis(std::chrono::system_clock::time_point t);

// Unix seconds rendered with a strftime format in UTC or in the local time zone (with the rules in
// force on that date); nullopt when the time is outside what the platform can convert.
std::optional<std::string> format_unix_seconds(int64_t seconds, bool local, const char* format);

}  // namespace veltora
