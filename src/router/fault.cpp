/*
 * Turns a command handler's fault into a fault record, a log line and the answer text, falling
 * back to a fixed text if any step throws.
 */
#include "router/fault.h"

#include <fmt/format.h>

#include "core/log.h"
#include "process/panic_log.h"

namespace veltora {

std::string record_command_fault(std::string_view command, std::string_view what,
                                 std::source_location where) noexcept {
  try {
    record_fault(fmt::format("command {}: {}", command, what), where);
    VLOG_ERROR("veltora_lib", "[App] 命令 {} 因内部错误中止", command);
    return fmt::format("内部错误：{}", what);
  } catch (...) {
    return "内部错误";
  }
}

}  // namespace veltora
