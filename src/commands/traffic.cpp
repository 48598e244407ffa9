// Traffic commands of the traffic page: import an access log, list a project's imports, the analysis
// of one import and its deletion. The desktop commands check no owner.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "traffic/traffic_store.h"

namespace veltora {

namespace {

using nlohmann::json;

json import_traffic_log(CommandContext& ctx, const CommandArgs& args) {
  // A task command: the blocking parse runs on one of the runtime's workers, never the event loop.
  return traffic::import_access_log(ctx.pool(), args.text("projectId"), args.text("filePath"));
}

json list_traffic_imports(CommandContext& ctx, const CommandArgs& args) {
  return traffic::list_traffic_imports(ctx.pool(), args.text("projectId"));
}

json get_traffic_analysis(CommandContext& ctx, const CommandArgs& args) {
  return traffic::build_traffic_analysis(ctx.pool(), args.text("importId"), std::nullopt);
}

json delete_traffic_import(CommandContext& ctx, const CommandArgs& args) {
  traffic::delete_traffic_import(ctx.pool(), args.text("importId"), std::nullopt);
  return nullptr;
}

const CommandEntry kTrafficCommands[] = {
    {"delete_traffic_import", RunMode::Task, Managed::State, delete_traffic_import, {{"importId", ArgKind::Text}}},
    {"get_traffic_analysis", RunMode::Task, Managed::State, get_traffic_analysis, {{"importId", ArgKind::Text}}},
    {"import_traffic_log",
     RunMode::Task,
     Managed::State,
     import_traffic_log,
     {{"projectId", ArgKind::Text}, {"filePath", ArgKind::Text}}},
    {"list_traffic_imports", RunMode::Task, Managed::State, list_traffic_imports, {{"projectId", ArgKind::Text}}},
};

}  // namespace

std::span<const CommandEntry> traffic_commands() { return kTrafficCommands; }

}  // namespace veltora
