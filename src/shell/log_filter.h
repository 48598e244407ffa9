#pragma once
// The directive filter of the log pipeline, read from VLTR_LOG:
//   "warn"                       every target at warn and above
//   "info,veltora_lib::probe=debug"  the most specific matching target wins
// A target directive matches every event target that begins with it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace veltora::logging {

struct LogDirective {
  std::string target;  // empty: every target
  Level level = Level::Info;
};

class LogFilter {
 public:
  LogFilter() = default;  // no directives: nothing passes
  explicit LogFilter(std::vector<LogDirective> directives);

  // The filter used when the variable is unset, not UTF-8 or holds a bad directive.
  static LogFilter default_info();
  // Every target at `level` and above.
  static LogFilter at_level(Level level);

  bool allows(Level level, std::string_view target) const noexcept;
  const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;  // longest target first
};

// Parses a comma-separated directive list; nullopt when any non-empty item fails to parse.
std::optional<LogFilter> parse_log_filter(std::string_view text);

// The filter for a variable value (nullptr when unset): parsed, or `fallback` for every target on
// any failure.
LogFilter log_filter_from_value(const char* value, Level fallback = Level::Info);

// The filter from the environment variable VLTR_LOG.
LogFilter log_filter_from_env(Level fallback = Level::Info);

inline constexpr const char* kLogFilterVariable = "VLTR_LOG";

}  // namespace veltora::logging
