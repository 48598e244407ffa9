// The home page's command.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "database/pool.h"
#include "metrics/home_overview.h"

namespace veltora {

namespace {

// Covers the whole database instead of one project, so the arguments are ignored and the row below
// declares none.
nlohmann::json get_home_overview(CommandContext& ctx, const CommandArgs&) {
  return metrics::build_home_overview(ctx.pool());
}

const CommandEntry kHomeCommands[] = {
    {"get_home_overview", RunMode::Task, Managed::State, get_home_overview, {}},
};

}  // namespace

// The viewed table is static, so the span does not dangle.
std::span<const CommandEntry> home_commands() { return kHomeCommands; }

}  // namespace veltora
