// Source-map commands: the source map of a project, its competitors' web sites, the written
// analysis of its cited sources, the authority of cited domains and the discovery of brand sources.

#include <nlohmann/json.hpp>

#include <map>

#include "commands/groups.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "sources/brand_discovery.h"
#include "sources/competitor_sites.h"
#include "sources/source_analysis.h"
#include "sources/source_authority.h"
#include "sources/source_map.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_source_map(CommandContext& ctx, const CommandArgs& args) {
  return sources::build_source_map(ctx.pool(), args.text("projectId"), true);
}

json analyze_source_data(CommandContext& ctx, const CommandArgs& args) {
  // A missing refresh counts as false, so a caller has to ask for a refresh explicitly.
  return sources::analyze_cited_sources(ctx.pool(), args.text("projectId"), args.text("kind"),
                                        args.opt_flag("refresh").value_or(false));
}

json get_source_authority(CommandContext& ctx, const CommandArgs& args) {
  return sources::get_source_authority(ctx.pool(), args.text("projectId"));
}

json score_source_authority(CommandContext& ctx, const CommandArgs& args) {
  return sources::score_source_authority(ctx.pool(), args.text("projectId"));
}

json discover_brand_sources(CommandContext& ctx, const CommandArgs& args) {
  return sources::discover_brand_sources(ctx.pool(), args.text("projectId"));
}

json get_competitor_sites(CommandContext& ctx, const CommandArgs& args) {
  return db::load_competitor_sites(ctx.pool(), args.text("projectId"));
}

// Decodes the whole map of name to site before anything is stored. With {"A": "a.example", "B": 5}
// the second entry throws "invalid type: number, expected a string", and A is not saved either.
json set_competitor_sites(CommandContext& ctx, const CommandArgs& args) {
  const std::string project_id = args.text("projectId");
  const json& sites = args.structured("sites");
  // An array also counts as a structured value, so the shape is checked here, before the loop
  // treats the keys as names. An empty object passes and hands an empty map to the setter.
  if (!sites.is_object()) throw ctx.invalid_args("sites", "invalid type: sequence, expected a map");
  std::map<std::string, std::string> decoded;
  for (const auto& [name, site] : sites.items()) {
    // A null site is refused like a number; it is no way to clear an entry. The get below relies
    // on this check, as it would throw a JSON type error for anything but a string.
    if (!site.is_string()) {
      throw ctx.invalid_args("sites", "invalid type: " + std::string(site.type_name()) + ", expected a string");
    }
    decoded.emplace(name, site.get<std::string>());
  }
  // Reached once every entry has been decoded, so the setter receives either the complete map or
  // is not called at all.
  sources::set_competitor_sites(ctx.pool(), project_id, decoded);
  return nullptr;
}

// Structured hands the JSON value over without decoding its members, which is why
// set_competitor_sites checks them itself. The other arguments are fetched by kind, and their
// names must match the handlers.
const CommandEntry kSourceMapCommands[] = {
    {"analyze_source_data",
     RunMode::Task,
     Managed::State,
     analyze_source_data,
     {{"projectId", ArgKind::Text}, {"kind", ArgKind::Text}, {"refresh", ArgKind::OptFlag}}},
    {"discover_brand_sources", RunMode::Task, Managed::State, discover_brand_sources, {{"projectId", ArgKind::Text}}},
    {"get_competitor_sites", RunMode::Task, Managed::State, get_competitor_sites, {{"projectId", ArgKind::Text}}},
    {"get_source_authority", RunMode::Task, Managed::State, get_source_authority, {{"projectId", ArgKind::Text}}},
    {"get_source_map", RunMode::Task, Managed::State, get_source_map, {{"projectId", ArgKind::Text}}},
    {"score_source_authority", RunMode::Task, Managed::State, score_source_authority, {{"projectId", ArgKind::Text}}},
    {"set_competitor_sites",
     RunMode::Task,
     Managed::State,
     set_competitor_sites,
     {{"projectId", ArgKind::Text}, {"sites", ArgKind::Structured}}},
};

}  // namespace

std::span<const CommandEntry> source_map_commands() { return kSourceMapCommands; }

}  // namespace veltora
