// Content-factory commands: the rule-pack store, import, export and conversion; the article lint.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "content_factory/article_file.h"
#include "content_factory/lint.h"
#include "content_factory/rule_pack_store.h"
#include "shell/app_state.h"

namespace veltora {

namespace {

using nlohmann::json;
namespace cf = content_factory;

// Results keep the compact writer's text; the page reads them as plain objects.
json pack_result(const cf::RulePack& pack) { return json::parse(cf::write_rule_pack_json(pack)); }

cf::RulePack pack_arg(CommandContext& ctx, const CommandArgs& args) {
  auto pack = cf::read_rule_pack_json(args.structured("pack"));
  if (!pack) throw ctx.invalid_args("pack", pack.error());
  return std::move(*pack);
}

json cf_get_rulepack(CommandContext& ctx, const CommandArgs&) {
  return pack_result(cf::load_current_rule_pack(ctx.pool()));
}

json cf_save_rulepack(CommandContext& ctx, const CommandArgs& args) {
  cf::save_custom_rule_pack(ctx.pool(), pack_arg(ctx, args));
  return nullptr;
}

json cf_reset_rulepack(CommandContext& ctx, const CommandArgs&) {
  cf::reset_custom_rule_pack(ctx.pool());
  return pack_result(cf::official_rule_pack());
}

json cf_default_rulepack(CommandContext&, const CommandArgs&) { return pack_result(cf::official_rule_pack()); }

json cf_rulepack_import(CommandContext&, const CommandArgs& args) {
  return pack_result(cf::import_rule_pack(args.text("path")));
}

json cf_rulepack_export(CommandContext& ctx, const CommandArgs& args) {
  cf::export_rule_pack(pack_arg(ctx, args), args.text("path"));
  return nullptr;
}

json cf_rulepack_from_json(CommandContext&, const CommandArgs& args) {
  auto pack = cf::parse_rule_pack(args.text("json"));
  if (!pack) throw CommandError(pack.error());
  return pack_result(*pack);
}

json cf_rulepack_to_json(CommandContext& ctx, const CommandArgs& args) {
  return cf::pretty_rule_pack(pack_arg(ctx, args));
}

// The report's compact text, as the lint history keeps it. The pack is resolved afresh every time,
// so a saved pack with a bad pattern fails every lint until it is fixed or reset.
json lint_result(CommandContext& ctx, std::string_view text) {
  auto report = cf::lint_article(text, cf::load_current_rule_pack(ctx.pool()));
  if (!report) throw CommandError(report.error());
  return cf::write_lint_report_json(*report);
}

json cf_lint_text(CommandContext& ctx, const CommandArgs& args) { return lint_result(ctx, args.text("body")); }

json cf_lint_file(CommandContext& ctx, const CommandArgs& args) {
  auto text = cf::read_article_file(args.text("path"));
  if (!text) throw CommandError(text.error());
  return lint_result(ctx, *text);
}

constexpr auto P = Managed::Pool;
constexpr auto T = RunMode::Task;

const CommandEntry kContentFactoryCommands[] = {
    {"cf_default_rulepack", T, P, cf_default_rulepack, {}},
    {"cf_get_rulepack", T, P, cf_get_rulepack, {}},
    {"cf_lint_file", T, P, cf_lint_file, {{"path", ArgKind::Text}}},
    {"cf_lint_text", T, P, cf_lint_text, {{"body", ArgKind::Text}}},
    {"cf_reset_rulepack", T, P, cf_reset_rulepack, {}},
    {"cf_rulepack_export", T, P, cf_rulepack_export, {{"pack", ArgKind::Structured}, {"path", ArgKind::Text}}},
    {"cf_rulepack_from_json", T, P, cf_rulepack_from_json, {{"json", ArgKind::Text}}},
    {"cf_rulepack_import", T, P, cf_rulepack_import, {{"path", ArgKind::Text}}},
    {"cf_rulepack_to_json", T, P, cf_rulepack_to_json, {{"pack", ArgKind::Structured}}},
    {"cf_save_rulepack", T, P, cf_save_rulepack, {{"pack", ArgKind::Structured}}},
};

}  // namespace

std::span<const CommandEntry> content_factory_commands() { return kContentFactoryCommands; }

}  // namespace veltora
