// The application's command table: every group of src/commands, fixed at build time.

#include <mutex>

#include "commands/groups.h"
#include "process/runtime.h"
#include "router/app_state.h"
#include "shell/command_table.h"

namespace veltora {

namespace {

std::vector<std::span<const CommandEntry>> app_command_groups() {
  return {
      analysis_commands(),
      automation_commands(),
      content_commands(),
      bt_panel_commands(),
      content_factory_commands(),
      diagnosis_commands(),
      home_commands(),
      insights_commands(),
      knowledge_commands(),
      metrics_commands(),
      openapi_commands(),
      probe_commands(),
      probe_round_commands(),
      project_commands(),
      report_preview_commands(),
      settings_commands(),
      shell_commands(),
      site_audit_report_commands(),
      site_verify_commands(),
      source_map_commands(),
      traffic_commands(),
      update_commands(),
  };
}

// Guards the g_router pointer alone. Routing itself runs outside it, on a shared_ptr copy taken by
// current_router().
std::mutex g_router_mutex;
std::shared_ptr<const CommandRouter> g_router;

std::shared_ptr<const CommandRouter> current_router() {
  std::lock_guard lock(g_router_mutex);
  // Reached by a call or lookup that comes before install_command_router: the router is built once
  // with a null state and stays until start-up replaces it.
  if (!g_router) g_router = std::make_shared<CommandRouter>(app_command_groups(), nullptr, spawn_detached);
  return g_router;
}

}  // namespace

void install_command_router(std::shared_ptr<AppState> state) {
  // Built before the lock is taken, so concurrent callers wait for the pointer assignment and not
  // for the whole table to be assembled.
  auto router = std::make_shared<CommandRouter>(app_command_groups(), std::move(state), spawn_detached);
  std::lock_guard lock(g_router_mutex);
  g_router = std::move(router);
}

// The temporary shared_ptr lives until route() returns, so a router replaced by
// install_command_router meanwhile still outlasts the calls running on it.
bool route_command(CommandCall& call) { return current_router()->route(call); }

const CommandRouter& command_router() { return *current_router(); }

std::size_t command_body_limit(std::string_view name) {
  const CommandEntry* entry = current_router()->find(name);
  return body_limit(entry != nullptr ? entry->body : BodySize::Small);
}

}  // namespace veltora
