// Commands of the competitor panel, the question matrix and the brand portrait.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "database/pool.h"
#include "metrics/insights.h"

namespace veltora {

namespace {

// Like the question matrix below, this depends only on the project id and hands the computed value
// straight back.
nlohmann::json get_competitor_stats(CommandContext& ctx, const CommandArgs& args) {
  return metrics::compute_competitor_stats(ctx.pool(), args.text("projectId"));
}

nlohmann::json get_question_matrix(CommandContext& ctx, const CommandArgs& args) {
  return metrics::build_question_matrix(ctx.pool(), args.text("projectId"));
}

nlohmann::json get_brand_insights(CommandContext& ctx, const CommandArgs& args) {
  // A call without `force` counts as false, so the caller has to ask for it explicitly.
  return metrics::build_brand_portrait(ctx.pool(), args.text("projectId"), args.opt_flag("force").value_or(false));
}

// `force` is declared `OptFlag` to match `opt_flag` in the handler; the other two commands take
// the project id alone.
const CommandEntry kInsightsCommands[] = {
    {"get_brand_insights",
     RunMode::Task,
     Managed::State,
     get_brand_insights,
     {{"projectId", ArgKind::Text}, {"force", ArgKind::OptFlag}}},
    {"get_competitor_stats", RunMode::Task, Managed::State, get_competitor_stats, {{"projectId", ArgKind::Text}}},
    {"get_question_matrix", RunMode::Task, Managed::State, get_question_matrix, {{"projectId", ArgKind::Text}}},
};

}  // namespace

// Gives access to the table, which is otherwise private to this source file.
std::span<const CommandEntry> insights_commands() { return kInsightsCommands; }

}  // namespace veltora
