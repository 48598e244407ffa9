#include "cli/dispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/bootstrap.h"

namespace veltora::cli {

Expected<nlohmann::json, std::string> dispatch_tool_call(DatabaseContext& /*context*/, std::string_view name,
                                                         const nlohmann::json& /*arguments*/) {
  // Tool bodies join this table as they land; until then every name is unknown, never a stand-in.
  return unexpected(fmt::format("未知工具：{}（tools/list 查看可用工具）", name));
}

}  // namespace veltora::cli
