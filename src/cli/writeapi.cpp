/*
 * Decides which tools count as writing, whether writing is switched on, and whether a question
 * belongs to the selected project. The name tests are pure lookups, while the other two query the
 * database and turn a DbError into a refusal, so a failed read never lets a write through.
 */
#include "cli/writeapi.h"

#include <fmt/format.h>

#include <array>

#include "core/log.h"
#include "database/pool.h"
#include "database/settings.h"

namespace veltora::cli {

bool needs_write_switch(std::string_view tool_name) {
  // The size is fixed at 12: one name more fails to compile, and one fewer would leave an empty
  // entry that matches an empty tool name.
  static constexpr std::array<std::string_view, 12> kNames = {
      "create_project", "update_project", "add_question",       "remove_question",       "set_question_enabled",
      "start_probe",    "cancel_probe",   "run_site_audit",     "import_traffic_log",    "delete_traffic_import",
      "pull_bt_log",    "save_bt_panel_config"};
  for (std::string_view name : kNames) {
    if (name == tool_name) return true;
  }
  return false;
}

bool is_write_tool(std::string_view tool_name) {
  return needs_write_switch(tool_name) || tool_name == "create_automation_task";
}

std::optional<std::string> check_write_enabled(db::DbPool& pool) {
  try {
    // Only the exact text "true" opens the switch; "True" or "1" falls through to the refusal.
    if (db::get_setting(pool, db::setting_keys::kOpenapiWriteEnabled) == "true") return std::nullopt;
  } catch (const db::DbError& e) {
    // A switch that cannot be read is off; the refusal says what to do either way.
    VLOG_WARN("veltora_lib::cli::mcp", "[MCP] 写入开关读取失败，按关闭: {}", e.what());
  }
  return std::string(kWriteSwitchRefusal);
}

std::optional<std::string> question_owned_by_project(db::DbPool& pool, std::string_view question_id,
                                                     const ProjectRef& project) {
  try {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT project_id FROM question_pool WHERE id = ?");
    st.bind(1, question_id);
    if (st.step() && st.text(0) == project.id) return std::nullopt;
  } catch (const db::DbError& e) {
    return std::string(e.what());
  }
  return fmt::format("问题不存在或不属于项目「{}」", project.name);
}

}  // namespace veltora::cli
