#pragma once
// The bodies of the MCP write tools. The dispatcher has read and checked the arguments (text
// arguments arrive trimmed and non-blank), selected the project where the tool has one and, for
// the tools behind the write switch, handed over the read-write pool. A body answers an object or
// the text the agent sees; database errors and refusals of the domain code pass through as thrown.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::cli {

struct DatabaseContext;
struct ProjectRef;

using ToolAnswer = Expected<nlohmann::json, std::string>;

ToolAnswer create_project_tool(db::DbPool& pool, std::string_view name, const std::optional<std::string>& brand_name);

struct ProjectUpdate {
  std::optional<std::string> name, brand_name, website, description;
  std::optional<std::vector<std::string>> aliases, competitors;
};

// Absent fields keep their stored values; the read and the write share one immediate transaction,
// so a change the desktop program makes meanwhile waits instead of being overwritten.
ToolAnswer update_project_tool(db::DbPool& pool, const ProjectRef& project, const ProjectUpdate& update);

// The stored text unchanged without a list; with one, the list as a compact JSON array replacing it.
std::string list_json_or_keep(const std::string& stored, const std::optional<std::vector<std::string>>& given);

ToolAnswer add_question_tool(db::DbPool& pool, const ProjectRef& project, std::string_view question,
                             const std::optional<std::string>& group, const std::optional<std::string>& type);
ToolAnswer remove_question_tool(db::DbPool& pool, const ProjectRef& project, const std::string& question_id);
ToolAnswer set_question_enabled_tool(db::DbPool& pool, const ProjectRef& project, const std::string& question_id,
                                     bool enabled);

// Checks the write switch itself (the request layer lets it through) on the read-write pool.
ToolAnswer create_automation_task_tool(DatabaseContext& context, const ProjectRef& project, const std::string& kind,
                                       const std::string& cron, bool enabled);

ToolAnswer run_site_audit_tool(DatabaseContext& context, const ProjectRef& project, std::string_view url,
                               std::optional<bool> is_competitor);
ToolAnswer import_traffic_log_tool(DatabaseContext& context, const ProjectRef& project, std::string_view file_path);
ToolAnswer delete_traffic_import_tool(DatabaseContext& context, const ProjectRef& project,
                                      const std::string& import_id);

}  // namespace veltora::cli
