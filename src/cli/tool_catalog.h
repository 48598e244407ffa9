#pragma once
// The 34 tools the MCP server offers, as `tools/list` answers them. The catalogue is constant data
// (tool_catalog.json beside this file, compiled in): it reads no database and no setting, and lists
// the write tools whether the write switch is on or not.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::cli {

// {"tools": [{description, inputSchema: {properties, required, type: "object"}, name}, ...]} in
// catalogue order; `required` keeps its given order.
nlohmann::json build_tool_list();

// The argument names the tool's inputSchema declares (its `properties`, in their order); nullopt for
// a name outside the catalogue.
std::optional<std::vector<std::string>> declared_arguments(std::string_view tool);

// Checks a call's arguments against the tool's inputSchema: every member must be declared and hold
// the declared type (an integer is no number with a fraction part, nor a text of digits), array
// items included, within the bounds the descriptions state (start_probe: a sampleCount of at least
// 0, platformIds of the platform catalogue; an empty list is no list). A null member counts as not
// given; `project` passes unchecked where the tool selects no project (agents send it by habit and
// it is ignored there); a non-object `arguments` other than null is refused. nullopt when all pass,
// else the refusal naming the argument, what it takes and what came. nullopt for a name outside
// the catalogue.
std::optional<std::string> argument_refusal(std::string_view tool, const nlohmann::json& arguments);

// The tool names in catalogue order.
std::vector<std::string> tool_names();

}  // namespace veltora::cli
