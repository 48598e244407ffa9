#pragma once
// The guards of the MCP write tools: the user's write switch and the question ownership check.
// Both read the database anew on every call (the desktop program may flip the switch at any time)
// and answer with a text rather than throwing.

#include <optional>
#include <string>
#include <string_view>

#include "cli/readapi.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::cli {

inline constexpr std::string_view kWriteSwitchRefusal =
    "写操作未开启：请在Veltora「设置 → 开放接口」打开「允许 AI 写操作」后重试";

// The twelve tools whose calls the request handler refuses while the switch is off. The thirteenth
// write tool, create_automation_task, tests the switch in its own body.
bool needs_write_switch(std::string_view tool_name);

// The thirteen tools that change data: the twelve above and create_automation_task.
bool is_write_tool(std::string_view tool_name);

// nullopt when the switch (app_settings `openapi_write_enabled`) holds exactly "true"; otherwise,
// a failed read included, the refusal text.
std::optional<std::string> check_write_enabled(db::DbPool& pool);

// nullopt when the question belongs to `project`. A missing question and one of another project get
// the same refusal text; a failed query gives the database's own words.
std::optional<std::string> question_owned_by_project(db::DbPool& pool, std::string_view question_id,
                                                     const ProjectRef& project);

}  // namespace veltora::cli
