// BT panel commands of the traffic page: the panel settings, the connection test, the connection log
// and the list of log files.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/json_util.h"
#include "core/unicode.h"
#include "traffic/bt_client.h"
#include "traffic/bt_logs.h"
#include "traffic/bt_pull.h"
#include "traffic/panel_settings.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_bt_panel_config(CommandContext& ctx, const CommandArgs&) {
  auto config = traffic::load_bt_panel_config(ctx.pool());
  // Only whether a key is stored is told, not the key itself, so a page can show its state without
  // receiving it.
  return {{"url", config.url}, {"hasKey", config.has_key}, {"insecure", config.insecure}};
}

json save_bt_panel_config(CommandContext& ctx, const CommandArgs& args) {
  // hasKey in the answer is what the save reports, not whether this call carried a key; an absent
  // key or insecure flag is passed on as absent.
  bool has_key =
      traffic::save_bt_panel_config(ctx.pool(), args.text("url"), args.opt_text("key"), args.opt_flag("insecure"));
  return {{"saved", true}, {"hasKey", has_key}};
}

json get_bt_panel_test_log(CommandContext& ctx, const CommandArgs&) { return traffic::bt_panel_test_log(ctx.pool()); }

json test_bt_panel(CommandContext& ctx, const CommandArgs& args) {
  auto stored = traffic::load_bt_panel_config(ctx.pool());
  auto url = args.opt_text("url");
  // Worked out before the test because the log entry needs an address whatever the outcome. A
  // missing or blank url such as "  " falls back to the stored one, while a given one is logged in
  // its normalised form. The test itself receives the url as it was sent.
  const std::string target = url && !trim_ws(*url).empty() ? traffic::normalize_panel_url(*url) : stored.url;
  auto result = traffic::run_bt_panel_test(ctx.pool(), url, args.opt_text("key"), args.opt_flag("insecure"),
                                             traffic::PanelCaller::Program);
  if (!result) {
    // Logged before the throw, which would otherwise skip the entry and leave failed attempts out
    // of the log.
    traffic::append_bt_panel_test_log(ctx.pool(), target, false, result.error());
    throw CommandError(result.error());
  }
  // The message must not fail over an odd result: a variant that is missing or no text is shown as
  // "?". The files member is written as JSON text, so a count of 12 reads as 12.
  const json* variant = json_member(*result, "variant");
  const std::string message = "成功：接口 " + (variant && variant->is_string() ? variant->get<std::string>() : "?") +
                              " 列到 " + (*result)["files"].dump() + " 个文件";
  traffic::append_bt_panel_test_log(ctx.pool(), target, true, message);
  // Moved out only now, since the message above still reads from it.
  return std::move(*result);
}

json list_bt_logs(CommandContext& ctx, const CommandArgs&) {
  auto files = traffic::list_bt_log_dir(ctx.pool());
  if (!files) throw CommandError(files.error());
  // Dereferencing gives an lvalue, so without the move the whole list would be copied into the
  // answer.
  return std::move(*files);
}

json classify_bt_logs(CommandContext& ctx, const CommandArgs&) {
  auto classified = traffic::classify_bt_log_files(ctx.pool());
  if (!classified) throw CommandError(classified.error());
  return std::move(*classified);
}

json explain_bt_logs_ai(CommandContext& ctx, const CommandArgs& args) {
  // An absent refresh counts as false, so a new explanation has to be asked for explicitly.
  return traffic::explain_bt_logs_ai(ctx.pool(), args.opt_flag("refresh").value_or(false));
}

json pull_bt_log(CommandContext& ctx, const CommandArgs& args) {
  // The trimmed name is used within the same expression, so the text it was cut from is still
  // alive during the call.
  return traffic::pull_bt_log_file(ctx.pool(), args.text("projectId"), trim_ws(args.text("remoteName")));
}

// Saving requires a url, while the test declares all three arguments optional, since its handler
// can fall back on the stored settings.
const CommandEntry kBtPanelCommands[] = {
    {"classify_bt_logs", RunMode::Task, Managed::State, classify_bt_logs, {}},
    {"explain_bt_logs_ai", RunMode::Task, Managed::State, explain_bt_logs_ai, {{"refresh", ArgKind::OptFlag}}},
    {"get_bt_panel_config", RunMode::Task, Managed::State, get_bt_panel_config, {}},
    {"get_bt_panel_test_log", RunMode::Task, Managed::State, get_bt_panel_test_log, {}},
    {"list_bt_logs", RunMode::Task, Managed::State, list_bt_logs, {}},
    {"pull_bt_log",
     RunMode::Task,
     Managed::State,
     pull_bt_log,
     {{"projectId", ArgKind::Text}, {"remoteName", ArgKind::Text}}},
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
