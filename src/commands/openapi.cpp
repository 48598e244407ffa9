// Commands of the settings page's open-interface section: the programs' and hosts' state, the
// agent-host entry, and the switch that lets AI agents write through the MCP server.

#include <cmath>

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "database/repos/automation.h"
#include "database/settings.h"
#include "router/app_state.h"
#include "scheduler/runs.h"
#include "updates/agent_hosts.h"

namespace veltora {

namespace {

using nlohmann::json;
namespace keys = db::setting_keys;

// The MCP server reads the same row on every write tool and knows only this exact text as on.
bool write_switch_on(db::DbPool& pool) {
  // A missing row compares unequal to "true" and so reads as off, as does a text such as "1". A
  // failing read is logged and also answered with off, which keeps the status commands working
  // when the setting can't be read.
  try {
    return db::get_setting(pool, keys::kOpenapiWriteEnabled) == std::optional<std::string>("true");
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib", "读取写操作开关失败: {}", e.what());
    return false;
  }
}

// Builds the whole state in one answer. When no program folder is found, available is false and
// the three paths are null, but the write switch and the hosts are still reported.
json openapi_status(CommandContext& ctx, const CommandArgs&) {
  json out = json::object();
  const auto dir = updates::resolve_mcp_server_exe();
  out["available"] = dir.has_value();
  out["binDir"] = dir ? json(updates::path_text(*dir)) : json(nullptr);
  // Both program paths are the found folder joined with a fixed file name; this function does not
  // check the two files one by one.
  out["cvMcpPath"] = dir ? json(updates::path_text(*dir / updates::kMcpServerFile)) : json(nullptr);
  out["cvPath"] = dir ? json(updates::path_text(*dir / updates::kCvFile)) : json(nullptr);
  out["writeEnabled"] = write_switch_on(ctx.pool());
  json hosts = json::array();
  for (const auto& host : updates::mcp_hosts()) {
    const auto state = updates::host_config_has_entry(host.config_path());
    // Detected and installed are separate answers from the host's config check, and configPath is
    // null when that check has no path to give.
    hosts.push_back({{"id", host.id},
                     {"name", host.label},
                     {"nested", host.nested},
                     {"configPath", state.config_path ? json(*state.config_path) : json(nullptr)},
                     {"detected", state.detected},
                     {"installed", state.installed}});
  }
  out["hosts"] = std::move(hosts);
  out["contractVersion"] = "1.0";
  return out;
}

// The ok member is a constant: it is reached when install_mcp_host returns, while an exception
// from it leaves this handler without an answer object.
json openapi_install_host(CommandContext&, const CommandArgs& args) {
  const std::string host = args.text("host");
  const auto installed = updates::install_mcp_host(host);
  return {{"ok", true},
          {"host", host},
          {"configPath", installed.config_path},
          {"created", installed.created},
          {"cvMcpPath", installed.command}};
}

json openapi_set_write_switch(CommandContext& ctx, const CommandArgs& args) {
  const bool enabled = args.flag("enabled");
  // Stores the exact texts that write_switch_on compares with; another spelling of true would read
  // back as off. The answer repeats the requested value and does not read the row again.
  db::set_setting(ctx.pool(), keys::kOpenapiWriteEnabled, enabled ? "true" : "false");
  return {{"enabled", enabled}};
}

json openapi_get_write_switch(CommandContext& ctx, const CommandArgs&) {
  const bool enabled = write_switch_on(ctx.pool());
  // This read sits outside the try block, so an exception from it ends the command, whereas a
  // failing spend query below does not.
  const double budget = scheduler::get_automation_budget_yuan(ctx.pool());
  // Keeps its 0 when the query throws, so the page still gets the switch and the budget; the log
  // line tells such a 0 from a month without spending.
  double spent = 0;
  try {
    spent = round_half_away(db::month_automation_spend(ctx.pool()), 3);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib", "读取当月自动化花费失败: {}", e.what());
  }
  // JSON has no NaN or infinity, so both amounts pass through finite_or_null before they enter the
  // answer.
  return {{"enabled", enabled}, {"monthBudgetYuan", finite_or_null(budget)}, {"monthSpentYuan", finite_or_null(spent)}};
}

const CommandEntry kOpenapiCommands[] = {
    {"openapi_get_write_switch", RunMode::Task, Managed::State, openapi_get_write_switch, {}},
    {"openapi_install_host", RunMode::Task, Managed::State, openapi_install_host, {{"host", ArgKind::Text}}},
    {"openapi_set_write_switch", RunMode::Task, Managed::State, openapi_set_write_switch, {{"enabled", ArgKind::Flag}}},
    {"openapi_status", RunMode::Task, Managed::State, openapi_status, {}},
};

}  // namespace

// The span points into a table with static storage, so it stays valid for as long as the program
// runs.
std::span<const CommandEntry> openapi_commands() { return kOpenapiCommands; }

}  // namespace veltora
