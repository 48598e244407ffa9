// Commands of the automation page and the home page's next-fire line.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/clock.h"
#include "scheduler/calendar.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_automation_calendar(CommandContext& ctx, const CommandArgs& args) {
  const auto calendar = scheduler::get_automation_calendar(ctx.pool(), args.opt_integer("days"), unix_now());
  json items = json::array();
  for (const auto& item : calendar.items) {
    items.push_back(json::object({{"id", item.id},
                                  {"projectId", item.project_id},
                                  {"kind", item.kind},
                                  {"cron", item.cron},
                                  {"fires", item.fires}}));
  }
  return json::object({{"days", calendar.days}, {"items", std::move(items)}});
}

const CommandEntry kAutomationCommands[] = {
    {"get_automation_calendar", RunMode::Task, Managed::State, get_automation_calendar,
     {{"days", ArgKind::OptInteger}}},
};

}  // namespace

std::span<const CommandEntry> automation_commands() { return kAutomationCommands; }

}  // namespace veltora
