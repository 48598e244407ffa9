// BT panel commands of the traffic page: the panel settings and the connection log.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "traffic/panel_settings.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_bt_panel_config(CommandContext& ctx, const CommandArgs&) {
  auto config = traffic::load_bt_panel_config(ctx.pool());
  return {{"url", config.url}, {"hasKey", config.has_key}, {"insecure", config.insecure}};
}

json save_bt_panel_config(CommandContext& ctx, const CommandArgs& args) {
  bool has_key =
      traffic::save_bt_panel_config(ctx.pool(), args.text("url"), args.opt_text("key"), args.opt_flag("insecure"));
  return {{"saved", true}, {"hasKey", has_key}};
}

json get_bt_panel_test_log(CommandContext& ctx, const CommandArgs&) { return traffic::bt_panel_test_log(ctx.pool()); }

const CommandEntry kBtPanelCommands[] = {
    {"get_bt_panel_config", RunMode::Task, Managed::State, get_bt_panel_config, {}},
    {"get_bt_panel_test_log", RunMode::Task, Managed::State, get_bt_panel_test_log, {}},
    {"save_bt_panel_config",
     RunMode::Task,
     Managed::State,
     save_bt_panel_config,
     {{"url", ArgKind::Text}, {"key", ArgKind::OptText}, {"insecure", ArgKind::OptFlag}}},
};

}  // namespace

std::span<const CommandEntry> bt_panel_commands() { return kBtPanelCommands; }

}  // namespace veltora
