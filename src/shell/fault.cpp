/*
 * Logs faults of commands and detached tasks, and gives a command's caller a text to answer with.
 */
#include "shell/fault.h"

#include <fmt/format.h>

#include "core/log.h"

namespace veltora {

std::string record_command_fault(std::string_view command, std::string_view what) noexcept {
  try {
    VLOG_ERROR("veltora_lib::shell::router", "[App] 命令 {} 内部出错: {}", command, what);
    return fmt::format("内部错误：{}", what);
  } catch (...) {
    // Logging or formatting threw; an exception leaving this noexcept function would end the
    // process.
    return "内部错误";
  }
}

void record_task_fault(std::string_view what) noexcept {
  VLOG_ERROR("veltora_lib::shell::runtime", "[App] 后台任务内部出错: {}", what);
}

}  // namespace veltora
