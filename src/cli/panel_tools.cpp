/*
 * Runs the four panel tools on top of the traffic module: listing logs, testing the connection,
 * pulling a log and saving the settings. Listing and testing take whatever panel_access gives them
 * and so still run while writing is off. Pulling and saving insist on a read-write pool and return
 * the error text when it cannot be opened.
 */
#include "cli/panel_tools.h"

#include <nlohmann/json.hpp>

#include "cli/bootstrap.h"
#include "cli/read_args.h"
#include "cli/readapi.h"
#include "cli/writeapi.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "traffic/bt_client.h"
#include "traffic/bt_logs.h"
#include "traffic/bt_pull.h"
#include "traffic/panel_settings.h"

namespace veltora::cli {

using nlohmann::json;

namespace {

// The two fields belong together: Agent goes with the read-write pool, AgentReadOnly with the
// read-only one, so the traffic code is told which kind it holds.
struct PanelAccess {
  db::DbPool pool;
  traffic::PanelCaller caller;
};

// The read-write pool while the write switch is on, else the read-only one.
PanelAccess panel_access(DatabaseContext& context) {
  // check_write_enabled returns the refusal, so an empty result means writing is on. If the write
  // pool then fails to open, the error is dropped and the read-only pair is used.
  if (!check_write_enabled(context.read_pool)) {
    if (auto write = open_write_pool(context)) return {*write, traffic::PanelCaller::Agent};
  }
  return {context.read_pool, traffic::PanelCaller::AgentReadOnly};
}

}  // namespace

Expected<json, std::string> list_bt_logs_tool(DatabaseContext& context, const ProjectRef& project) {
  PanelAccess access = panel_access(context);
  auto files = traffic::list_bt_log_dir(access.pool, access.caller);
  if (!files) return unexpected(files.error());
  json classified = traffic::classify_listed_files(*files);
  // Taken before the move below, since a moved-from json value is null and has size 0.
  const auto count = classified.size();
  return with_project_field(json{{"count", count}, {"files", std::move(classified)}}, project);
}

Expected<json, std::string> test_bt_panel_tool(DatabaseContext& context, const std::optional<std::string>& url,
                                               const std::optional<std::string>& key, std::optional<bool> insecure) {
  PanelAccess access = panel_access(context);
  return traffic::run_bt_panel_test(access.pool, url, key, insecure, access.caller);
}

Expected<json, std::string> pull_bt_log_tool(DatabaseContext& context, const ProjectRef& project,
                                             std::string_view remote_name) {
  auto pool = open_write_pool(context);
  if (!pool) return unexpected(pool.error());
  // Blanks around the name are trimmed, so " a.log " asks for "a.log". There is no error value to
  // test; an exception would pass through to the caller.
  json result = traffic::pull_bt_log_file(*pool, project.id, trim_ws(remote_name));
  return json{{"hint", "已拉取并分析；用读工具 list_traffic_imports / get_traffic_analysis 查看结果。"},
              {"result", std::move(result)}};
}

Expected<json, std::string> save_bt_panel_config_tool(DatabaseContext& context, std::string_view url,
                                                      const std::optional<std::string>& key,
                                                      std::optional<bool> insecure) {
  auto pool = open_write_pool(context);
  if (!pool) return unexpected(pool.error());
  const bool has_key = traffic::save_bt_panel_config_for_agent(*pool, url, key, insecure);
  return json{{"hasKey", has_key}, {"saved", true}};
}

}  // namespace veltora::cli
