// Settings-page commands and the manual correction of an analysed answer.

#include <nlohmann/json.hpp>

#include "automation/report_mail.h"
#include "commands/groups.h"
#include "core/unicode.h"
#include "projects/manual_override.h"
#include "projects/settings.h"
#include "router/app_state.h"

namespace veltora {

namespace {

using nlohmann::json;

json set_parser_setting(CommandContext& ctx, const CommandArgs& args) {
  projects::set_parser_setting(ctx.pool(), args.text("provider"));
  return nullptr;
}

json get_parser_setting(CommandContext& ctx, const CommandArgs&) { return projects::get_parser_setting(ctx.pool()); }

json set_webhook_settings(CommandContext& ctx, const CommandArgs& args) {
  projects::set_webhook_settings(ctx.pool(), args.text("url"), args.flag("enabled"));
  return nullptr;
}

json get_webhook_settings(CommandContext& ctx, const CommandArgs&) {
  auto s = projects::get_webhook_settings(ctx.pool());
  return {{"url", s.url}, {"enabled", s.enabled}};
}

// Takes no arguments, so unsaved values in the form cannot reach the test; the call gets nothing
// but the pool to work from.
json test_webhook(CommandContext& ctx, const CommandArgs&) {
  projects::test_webhook(ctx.pool());
  return nullptr;
}

// The check runs before the store call, so a refused value throws and leaves the saved settings as
// they were. The password is not among the checked values.
json set_smtp_settings(CommandContext& ctx, const CommandArgs& args) {
  // The send path's own checks, so a bad value is refused now rather than by a scheduled run.
  if (auto problem = automation::smtp_settings_problem(trim_ws(args.text("host")), args.integer("port"),
                                                       trim_ws(args.text("user")), trim_ws(args.text("reportTo")))) {
    throw CommandError(*problem);
  }
  // The checks above saw trimmed copies of host, user and reportTo, while this call hands over the
  // text as it was given, spaces included.
  projects::set_smtp_settings(ctx.pool(), args.text("host"), args.integer("port"), args.text("user"),
                              args.text("pass"), args.text("reportTo"));
  return nullptr;
}

json get_smtp_settings(CommandContext& ctx, const CommandArgs&) {
  auto s = projects::get_smtp_settings(ctx.pool());
  // The password itself is not sent back; hasPass just tells the page whether one is stored.
  return {{"host", s.host}, {"port", s.port}, {"user", s.user}, {"hasPass", s.has_pass}, {"reportTo", s.report_to}};
}

json set_white_label_settings(CommandContext& ctx, const CommandArgs& args) {
  projects::set_white_label_settings(ctx.pool(), args.text("name"), args.text("footer"));
  return nullptr;
}

json get_white_label_settings(CommandContext& ctx, const CommandArgs&) {
  auto s = projects::get_white_label_settings(ctx.pool());
  return {{"name", s.name}, {"footer", s.footer}};
}

json accept_eula(CommandContext& ctx, const CommandArgs&) {
  projects::accept_eula(ctx.pool());
  return nullptr;
}

json get_eula_accepted(CommandContext& ctx, const CommandArgs&) {
  auto at = projects::get_eula_accepted(ctx.pool());
  // An unset value becomes JSON null, so the page can tell "not accepted yet" from a stored value.
  // Both branches are wrapped in json because the conditional needs one common type.
  return at ? json(*at) : json(nullptr);
}

json set_app_pref(CommandContext& ctx, const CommandArgs& args) {
  // A JSON boolean or the text "true"/"false"; any other value is refused by the domain check.
  const json& value = args.value("value");
  // The boolean true becomes "true" and the string "false" passes through unchanged. A number,
  // null, array or object turns into empty text, so 1 is not read as true but left for the domain
  // check to refuse.
  std::string text = value.is_boolean() ? (value.get<bool>() ? "true" : "false")
                     : value.is_string() ? value.get<std::string>()
                                         : std::string();
  projects::set_app_pref(ctx.pool(), args.text("key"), text);
  return nullptr;
}

json get_app_prefs(CommandContext& ctx, const CommandArgs&) {
  auto p = projects::get_app_prefs(ctx.pool());
  return {{"close_to_tray", p.close_to_tray}, {"notifications_enabled", p.notifications_enabled}};
}

json set_manual_override(CommandContext& ctx, const CommandArgs& args) {
  // The braces fill the override by position: mentioned, rank, note, sentiment. The argument table
  // below lists sentiment before note, and since both are text, swapping them here would still
  // compile and store each in the other's place. An absent rank is passed on as unset rather than
  // as 0.
  projects::set_manual_override(ctx.pool(), args.text("snapshotId"),
                                {args.flag("mentioned"), args.opt_integer("rank"), args.text("note"),
                                 args.text("sentiment")});
  return nullptr;
}

// Short names for the table below. Each handler in it calls ctx.pool(), which is why the entries
// ask for the managed state.
constexpr auto S = Managed::State;
constexpr auto T = RunMode::Task;

const CommandEntry kSettingsCommands[] = {
    {"accept_eula", T, S, accept_eula, {}},
    {"get_app_prefs", T, S, get_app_prefs, {}},
    {"get_eula_accepted", T, S, get_eula_accepted, {}},
    {"get_parser_setting", T, S, get_parser_setting, {}},
    {"get_smtp_settings", T, S, get_smtp_settings, {}},
    {"get_webhook_settings", T, S, get_webhook_settings, {}},
    {"get_white_label_settings", T, S, get_white_label_settings, {}},
    {"set_app_pref", T, S, set_app_pref, {{"key", ArgKind::Text}, {"value", ArgKind::Value}}},
    {"set_manual_override", T, S, set_manual_override,
     {{"snapshotId", ArgKind::Text}, {"mentioned", ArgKind::Flag}, {"rank", ArgKind::OptInteger},
      {"sentiment", ArgKind::Text}, {"note", ArgKind::Text}}},
    {"set_parser_setting", T, S, set_parser_setting, {{"provider", ArgKind::Text}}},
    {"set_smtp_settings", T, S, set_smtp_settings,
     {{"host", ArgKind::Text}, {"port", ArgKind::Integer}, {"user", ArgKind::Text}, {"pass", ArgKind::Text},
      {"reportTo", ArgKind::Text}}},
    {"set_webhook_settings", T, S, set_webhook_settings, {{"url", ArgKind::Text}, {"enabled", ArgKind::Flag}}},
    {"set_white_label_settings", T, S, set_white_label_settings, {{"name", ArgKind::Text}, {"footer", ArgKind::Text}}},
    {"test_webhook", T, S, test_webhook, {}},
};

}  // namespace

// The span is a view of a static array, so it stays valid for the whole run and copies nothing.
std::span<const CommandEntry> settings_commands() { return kSettingsCommands; }

}  // namespace veltora
