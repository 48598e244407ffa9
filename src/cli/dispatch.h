#pragma once
// Runs one MCP tool by its exact name over the opened database.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::cli {

struct DatabaseContext;

// The tool's answer, or the error text the agent sees (a tool result marked as an error). A name
// that no tool has, the empty name included, gives "未知工具：{name}（tools/list 查看可用工具）".
Expected<nlohmann::json, std::string> dispatch_tool_call(DatabaseContext& context, std::string_view name,
                                                         const nlohmann::json& arguments);

}  // namespace veltora::cli
