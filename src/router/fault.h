#pragma once
// Faults of command handlers: recorded in the fault record like any other fault, and answered with a
// readable text so the page's call never hangs.

#include <source_location>
#include <string>
#include <string_view>

namespace veltora {

// Records a fault raised by a command handler and returns the text its call is answered with.
std::string record_command_fault(std::string_view command, std::string_view what,
                                 std::source_location where = std::source_location::current()) noexcept;

}  // namespace veltora
