#pragma once
// The 34 tools the MCP server offers, as `tools/list` answers them. The catalogue is constant data
// (tool_catalog.json beside this file, compiled in): it reads no database and no setting, and lists
// the write tools whether the write switch is on or not.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace veltora::cli {

// {"tools": [{description, inputSchema: {properties, required, type: "object"}, name}, ...]} in
// catalogue order; `required` keeps its given order.
nlohmann::json build_tool_list();

// The tool names in catalogue order.
std::vector<std::string> tool_names();

}  // namespace veltora::cli
