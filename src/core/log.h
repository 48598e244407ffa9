#pragma once
// Emitting log events. The pipeline behind it (filter, console, daily file) is set up once by
// init_logging (or init_console_logging for cv and cv_mcp) in shell/logging.h; before that,
// events go through the default `info` filter to standard error only.
//
//   VLOG_INFO("veltora_lib", "[Boot] Veltora v{} 数据目录 {}", kVersion, dir);
//
// Targets are module paths: "veltora_lib" for the shell, "veltora_lib::probe::runner" and so on.
// Messages start with a bracketed area tag ("[App]", "[Probe]", ...).

#include <fmt/format.h>

#include <string_view>

namespace veltora::logging {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// True when an event of this level and target passes the process filter.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one already-filtered event to every output. Never throws, never waits for the disk.
void emit(Level level, std::string_view target, std::string_view message) noexcept;

}  // namespace veltora::logging

#define VLOG_AT(level, target, ...)                                                  \
  do {                                                                               \
    if (::veltora::logging::enabled(level, target)) {                                \
      ::veltora::logging::emit(level, target, ::fmt::format(__VA_ARGS__));           \
    }                                                                                \
  } while (0)

#define VLOG_ERROR(target, ...) VLOG_AT(::veltora::logging::Level::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_AT(::veltora::logging::Level::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_AT(::veltora::logging::Level::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_AT(::veltora::logging::Level::Debug, target, __VA_ARGS__)
