// BT panel commands of the traffic page: the panel settings, the connection test, the connection log
// and the list of log files.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/json_util.h"
#include "core/unicode.h"
#include "traffic/bt_client.h"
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

json test_bt_panel(CommandContext& ctx, const CommandArgs& args) {
  auto stored = traffic::load_bt_panel_config(ctx.pool());
  auto url = args.opt_text("url");
  const std::string target = url && !trim_ws(*url).empty() ? traffic::normalize_panel_url(*url) : stored.url;
  auto result = traffic::run_bt_panel_test(ctx.pool(), url, args.opt_text("key"), args.opt_flag("insecure"), false);
  if (!result) {
    traffic::append_bt_panel_test_log(ctx.pool(), target, false, result.error());
    throw CommandError(result.error());
  }
  const json* variant = json_member(*result, "variant");
  const std::string message = "成功：接口 " + (variant && variant->is_string() ? variant->get<std::string>() : "?") +
                              " 列到 " + (*result)["files"].dump() + " 个文件";
  traffic::append_bt_panel_test_log(ctx.pool(), target, true, message);
  return std::move(*result);
}

json list_bt_logs(CommandContext& ctx, const CommandArgs&) {
  auto files = traffic::list_bt_log_dir(ctx.pool());
  if (!files) throw CommandError(files.error());
  return std::move(*files);
}

const CommandEntry kBtPanelCommands[] = {
    {"get_bt_panel_config", RunMode::Task, Managed::State, get_bt_panel_config, {}},
    {"get_bt_panel_test_log", RunMode::Task, Managed::State, get_bt_panel_test_log, {}},
    {"list_bt_logs", RunMode::Task, Managed::State, list_bt_logs, {}},
    {"save_bt_panel_config",
     RunMode::Task,
     Managed::State,
     save_bt_panel_config,
     {{"url", ArgKind::Text}, {"key", ArgKind::OptText}, {"insecure", ArgKind::OptFlag}}},
    {"test_bt_panel",
     RunMode::Task,
     Managed::State,
     test_bt_panel,
     {{"url", ArgKind::OptText}, {"key", ArgKind::OptText}, {"insecure", ArgKind::OptFlag}}},
};

}  // namespace

std::span<const CommandEntry> bt_panel_commands() { return kBtPanelCommands; }

}  // namespace veltora
