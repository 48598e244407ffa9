// The diagnosis card's commands.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "database/pool.h"
#include "metrics/diagnosis.h"

namespace veltora {

namespace {

// Takes the same single argument as `get_diagnosis` and differs only in the metrics function it
// calls.
nlohmann::json generate_diagnosis(CommandContext& ctx, const CommandArgs& args) {
  return metrics::run_diagnosis(ctx.pool(), args.text("projectId"));
}

nlohmann::json get_diagnosis(CommandContext& ctx, const CommandArgs& args) {
  return metrics::get_diagnosis(ctx.pool(), args.text("projectId"));
}

// Both rows declare `projectId`, the one argument the handlers read.
const CommandEntry kDiagnosisCommands[] = {
    {"generate_diagnosis", RunMode::Task, Managed::State, generate_diagnosis, {{"projectId", ArgKind::Text}}},
    {"get_diagnosis", RunMode::Task, Managed::State, get_diagnosis, {{"projectId", ArgKind::Text}}},
};

}  // namespace

// The span points into a static array and needs no owner.
std::span<const CommandEntry> diagnosis_commands() { return kDiagnosisCommands; }

}  // namespace veltora
