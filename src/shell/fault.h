#pragma once
// Faults of background and command tasks: recorded like any other fault, answered with a readable text.

#include <string>
#include <string_view>

namespace veltora {

// Records a fault raised by a command handler and returns the text its call is answered with.
std::string record_command_fault(std::string_view command, std::string_view what) noexcept;

// Records a fault that escaped a detached task.
void record_task_fault(std::string_view what) noexcept;

}  // namespace veltora
