#include "core/log.h"

#include <cstdio>
#include <string>

#include "core/clock.h"

// Default pipeline until init_logging exists: `info` filter, standard output only.
namespace veltora::logging {

bool enabled(Level level, std::string_view) noexcept { return level != Level::Off && level <= Level::Info; }

void emit(Level level, std::string_view target, std::string_view message) noexcept {
  static constexpr const char* kNames[] = {"  OFF", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
  try {
    std::string line = fmt::format("{} {} {}: {}\n", rfc3339_utc_micros(std::chrono::system_clock::now()),
                                   kNames[static_cast<int>(level)], target, message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
  }
}

}  // namespace veltora::logging
