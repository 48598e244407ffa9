// Commands of the automation page: tasks, sentences, runs, budget, activity; the home page's next-fire line.

#include <nlohmann/json.hpp>

#include "automation/task_list.h"
#include "commands/groups.h"
#include "core/clock.h"
#include "core/json_util.h"
#include "router/app_state.h"
#include "scheduler/activities.h"
#include "scheduler/calendar.h"
#include "scheduler/executor.h"
#include "scheduler/nl_task.h"
#include "scheduler/runs.h"
#include "scheduler/tasks.h"

namespace veltora {

namespace {

using nlohmann::json;

json get_automation_calendar(CommandContext& ctx, const CommandArgs& args) {
  // The current time is read once here and handed in, so the whole calendar is worked out from a
  // single moment.
  const auto calendar = scheduler::get_automation_calendar(ctx.pool(), args.opt_integer("days"), unix_now());
  json items = json::array();
  for (const auto& item : calendar.items) {
    items.push_back(json::object({{"id", item.id},
                                  {"projectId", item.project_id},
                                  {"kind", item.kind},
                                  {"cron", item.cron},
                                  {"fires", item.fires}}));
  }
  // days comes from the calendar and not from the argument, so the caller sees the span that was
  // used even when it sent none.
  return json::object({{"days", calendar.days}, {"items", std::move(items)}});
}

json get_automation_budget(CommandContext& ctx, const CommandArgs&) {
  const auto budget = scheduler::get_automation_budget(ctx.pool());
  // JSON has no form for NaN or infinity, so both amounts go through finite_or_null before they
  // are encoded.
  return json::object({{"budget", finite_or_null(budget.budget)}, {"spent", finite_or_null(budget.spent)}});
}

json set_automation_budget(CommandContext& ctx, const CommandArgs& args) {
  scheduler::set_automation_budget(ctx.pool(), args.number("yuan"));
  // nullptr becomes JSON null: the command has nothing to report beyond not having thrown.
  return nullptr;
}

json list_automation_runs(CommandContext& ctx, const CommandArgs& args) {
  json runs = json::array();
  // The loop variable is a non-const reference, so the texts of each run can be moved out; the
  // returned list lives until the loop ends and is not used again.
  for (auto& run : scheduler::list_automation_runs(ctx.pool(), args.text("taskId"), args.opt_integer("limit"))) {
    // A missing detail or finish time is written as an explicit null, so every run has the same
    // seven members and a reader need not test whether one is there.
    runs.push_back(json::object({{"id", std::move(run.id)},
                                 {"status", std::move(run.status)},
                                 {"summary", std::move(run.summary)},
                                 {"detail", run.detail ? std::move(*run.detail) : json(nullptr)},
                                 {"cost", finite_or_null(run.cost)},
                                 {"finishedAt", run.finished_at ? json(*run.finished_at) : json(nullptr)},
                                 {"startedAt", run.started_at}}));
  }
  return runs;
}

// Takes nothing from the context and has no arguments, which fits its row in the table below: it
// is the one command there registered as Sync with Managed::None.
json get_automation_activity(CommandContext&, const CommandArgs&) {
  // The plain json type sorts object members by name, while ordered_json keeps the order of
  // insertion. Collecting into plain json would already lose the order that the text sent below is
  // meant to keep.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& activity : scheduler::get_automation_activity(scheduler::automation_activities())) {
    out.push_back(scheduler::activity_to_json(activity));
  }
  // Sent as written so the members keep their declared order.
  return encoded_json(dump_compact(out));
}

json run_automation_now(CommandContext& ctx, const CommandArgs& args) {
  // Kept in a local because it is used twice: to start the run and to name the task in the answer.
  const std::string task_id = args.text("taskId");
  auto outcome = scheduler::run_automation_now(ctx.pool(), task_id);
  // The outcome's status is not tested here: whatever it says goes to the caller as an ordinary
  // answer, and only an exception makes the command itself fail.
  return json::object({{"task", task_id},
                       {"status", std::move(outcome.status)},
                       {"summary", std::move(outcome.summary)},
                       {"detail", std::move(outcome.detail)},
                       {"cost", finite_or_null(outcome.cost)}});
}

json set_automation_task(CommandContext& ctx, const CommandArgs& args) {
  // The scheduler state goes along with the pool, unlike in the commands that only read. An absent
  // url stays an empty optional instead of turning into an empty text.
  auto saved = scheduler::set_automation_task(ctx.state().scheduler, ctx.pool(), args.text("projectId"),
                                              args.text("kind"), args.text("cron"), args.flag("enabled"),
                                              args.opt_text("url"));
  // A refusal arrives as a value and is turned into the command's error here; this must come
  // before saved is dereferenced below.
  if (!saved) throw CommandError(saved.error());
  // overlapWarning is null when there is nothing to warn about; the task has been saved in either
  // case, so the warning does not mean a refusal.
  return json::object({{"id", std::move(saved->id)},
                       {"runsPerMonth", saved->runs_per_month},
                       {"overlapWarning", saved->overlap_warning ? json(*saved->overlap_warning) : json(nullptr)}});
}

json list_automation(CommandContext& ctx, const CommandArgs& args) {
  // Without a projectId the empty optional is passed on, so the list is not tied here to a single
  // project.
  return automation::list_automation(ctx.pool(), args.opt_text("projectId"));
}

json nl_create_automation(CommandContext& ctx, const CommandArgs& args) {
  // The sentence is handed over unparsed. The kind and cron in the answer come from the created
  // task, which lets the caller show how the text was understood.
  auto created = scheduler::nl_create_automation(ctx.state().scheduler, ctx.pool(), args.text("projectId"),
                                                 args.text("text"));
  if (!created) throw CommandError(created.error());
  // Must be taken before the answer is built: there created->kind is moved out, and a label looked
  // up afterwards could be read from an emptied string.
  const std::string label(scheduler::kind_label(created->kind));
  // replaced is null when there was no earlier task; otherwise it holds that task's cron and
  // enabled flag, so the caller can tell what the new one took the place of.
  return json::object({{"id", std::move(created->id)},
                       {"kind", std::move(created->kind)},
                       {"cron", std::move(created->cron)},
                       {"runsPerMonth", created->runs_per_month},
                       {"label", label},
                       {"replaced", created->previous ? json::object({{"cron", created->previous->cron},
                                                                      {"enabled", created->previous->enabled}})
                                                      : json(nullptr)}});
}

// The kinds here decide how a handler may read an argument: `enabled` is a Flag and read with
// flag(), `url` is OptText and read with opt_text(). Changing one side alone breaks the pairing.
// An empty list marks a command without arguments.
const CommandEntry kAutomationCommands[] = {
    {"get_automation_activity", RunMode::Sync, Managed::None, get_automation_activity, {}},
    {"get_automation_budget", RunMode::Task, Managed::State, get_automation_budget, {}},
    {"get_automation_calendar", RunMode::Task, Managed::State, get_automation_calendar,
     {{"days", ArgKind::OptInteger}}},
    {"list_automation", RunMode::Task, Managed::State, list_automation, {{"projectId", ArgKind::OptText}}},
    {"list_automation_runs", RunMode::Task, Managed::State, list_automation_runs,
     {{"taskId", ArgKind::Text}, {"limit", ArgKind::OptInteger}}},
    {"nl_create_automation",
     RunMode::Task,
     Managed::State,
     nl_create_automation,
     {{"projectId", ArgKind::Text}, {"text", ArgKind::Text}}},
    {"run_automation_now", RunMode::Task, Managed::State, run_automation_now, {{"taskId", ArgKind::Text}}},
    {"set_automation_budget", RunMode::Task, Managed::State, set_automation_budget, {{"yuan", ArgKind::Number}}},
    {"set_automation_task",
     RunMode::Task,
     Managed::State,
     set_automation_task,
     {{"projectId", ArgKind::Text},
      {"kind", ArgKind::Text},
      {"cron", ArgKind::Text},
      {"enabled", ArgKind::Flag},
      {"url", ArgKind::OptText}}},
};

}  // namespace

// The element count is taken from the array type, so a new row needs no change here.
std::span<const CommandEntry> automation_commands() { return kAutomationCommands; }

}  // namespace veltora
