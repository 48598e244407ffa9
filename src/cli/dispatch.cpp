/*
 * Turns a tool name and its JSON arguments into one answer or one error text. dispatch_tool_call
 * finds the name in kTools, whose rows pair a check for required arguments with a body and say
 * whether that check comes before or after the project choice. It vets the arguments of write
 * tools, picks the read-only or read-write pool, resolves the project where the row wants one, and
 * hands all of it to the body in a Call. Bodies dereference required arguments and the project
 * without testing them, so they depend on those steps having run. Exceptions are not caught here
 * and reach the caller.
 */
#include "cli/dispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <utility>

#include "cli/bootstrap.h"
#include "cli/panel_tools.h"
#include "cli/probe_tools.h"
#include "cli/read_args.h"
#include "cli/read_ops.h"
#include "cli/readapi.h"
#include "cli/tool_catalog.h"
#include "cli/write_tools.h"
#include "cli/writeapi.h"
#include "core/clock.h"
#include "database/pool.h"

namespace veltora::cli {
namespace {

using nlohmann::json;
using Answer = Expected<json, std::string>;

// Built as the last step of dispatch_tool_call and valid only while the body runs. Its members
// refer to objects held by that function or its caller, so a body must not keep them for work that
// goes on after it returns.
struct Call {
  DatabaseContext& context;
  db::DbPool& pool;
  const json& arguments;
  // Null for Selection::None. No body tests the pointer, so a body that dereferences it must sit
  // in a row with ArgsFirst or ProjectFirst.
  const ProjectRef* project;  // set for the tools that select one
};

// When a tool reads its own arguments relative to the project selection.
enum class Selection { None, ArgsFirst, ProjectFirst };

// Both callbacks are plain function pointers, so the lambdas in kTools cannot capture; whatever a
// body needs has to arrive through Call.
struct Tool {
  std::string_view name;
  Selection selection;
  // The text for a missing required argument, or nullopt when all are there.
  std::optional<std::string> (*missing)(const json& arguments);
  // Runs only after `missing` has returned nullopt. The check and the body must read a required
  // argument with the same function, arg_text in both or arg_string in both, or the body could
  // dereference an empty optional.
  Answer (*body)(Call& call);
};

std::optional<std::string> nothing_missing(const json&) { return std::nullopt; }

// Shared by get_probe_status and cancel_probe, whose bodies dereference the result of this same
// arg_string call.
std::optional<std::string> task_id_missing(const json& arguments) {
  if (arg_string(arguments, "taskId")) return std::nullopt;
  return "缺少 taskId 参数";
}

// The first of the required text arguments, in this order, that is missing: its text.
std::optional<std::string> first_missing(const json& arguments,
                                         std::initializer_list<std::pair<std::string_view, std::string_view>> required) {
  // Stops at the first gap, so one call names one argument: with both kind and cron absent, the
  // list of create_automation_task yields the text for kind.
  for (const auto& [key, text] : required) {
    if (!arg_string(arguments, key)) return std::string(text);
  }
  return std::nullopt;
}

// Needs a selected project, so rows with Selection::None must not call it. `params` holds the
// number first and the record id second: get_trend passes {days, {}}, while get_audit passes {0,
// auditId} because its read is given an id and no count.
Answer project_read(const Call& call, ReadOp op, ReadParams params = {}) {
  return run_project_read(call.pool, *call.project, op, params, unix_now());
}

// Every tool of the catalogue. Numbers are brought into 1..365 here, where
// `cv` passes its own on unchanged.
const Tool kTools[] = {
    {"get_meta", Selection::None, nothing_missing, [](Call& c) -> Answer { return get_meta(c.context); }},
    {"list_projects", Selection::None, nothing_missing, [](Call& c) -> Answer { return list_projects_tool(c.pool); }},
    {"get_overview", Selection::ArgsFirst, nothing_missing, [](Call& c) { return project_read(c, ReadOp::Overview); }},
    {"get_trend", Selection::ArgsFirst, nothing_missing,
     [](Call& c) { return project_read(c, ReadOp::Trend, {arg_clamped_int(c.arguments, "days", 30), {}}); }},
    {"get_sources", Selection::ArgsFirst, nothing_missing, [](Call& c) { return project_read(c, ReadOp::Sources); }},
    {"get_top_cited", Selection::ArgsFirst, nothing_missing,
     [](Call& c) { return project_read(c, ReadOp::TopCited, {arg_clamped_int(c.arguments, "limit", 20), {}}); }},
    {"get_problems", Selection::ArgsFirst, nothing_missing, [](Call& c) { return project_read(c, ReadOp::Problems); }},
    {"get_question_matrix", Selection::ArgsFirst, nothing_missing, [](Call& c) { return project_read(c, ReadOp::Matrix); }},
    {"get_competitors", Selection::ArgsFirst, nothing_missing,
     [](Call& c) { return project_read(c, ReadOp::Competitors); }},
    {"get_audits", Selection::ArgsFirst, nothing_missing,
     [](Call& c) { return project_read(c, ReadOp::Audits, {arg_clamped_int(c.arguments, "limit", 20), {}}); }},
    {"get_audit", Selection::ArgsFirst,
     [](const json& a) -> std::optional<std::string> {
       if (arg_text(a, "auditId")) return std::nullopt;
       return "缺少 auditId 参数（先用 get_audits 查列表）";
     },
     [](Call& c) { return project_read(c, ReadOp::Audit, {0, *arg_text(c.arguments, "auditId")}); }},
    {"get_insights", Selection::ArgsFirst, nothing_missing, [](Call& c) { return project_read(c, ReadOp::Insights); }},
    {"get_content_brief", Selection::ArgsFirst, nothing_missing, [](Call& c) { return project_read(c, ReadOp::Brief); }},
    {"cf_lint_text", Selection::None,
     [](const json& a) -> std::optional<std::string> {
       if (arg_string(a, "body")) return std::nullopt;
       return "缺少 body 参数（要检查的文章全文）";
     },
     [](Call& c) -> Answer { return lint_text_tool(*arg_string(c.arguments, "body")); }},
    {"cf_get_brand_profile", Selection::ArgsFirst, nothing_missing,
     [](Call& c) -> Answer { return cf_brand_profile(c.pool, *c.project); }},
    {"cf_gap_topics", Selection::ArgsFirst, nothing_missing,
     [](Call& c) -> Answer { return cf_gap_topics(c.pool, *c.project); }},
    {"list_traffic_imports", Selection::ArgsFirst, nothing_missing,
     [](Call& c) { return project_read(c, ReadOp::TrafficImports); }},
    {"get_traffic_analysis", Selection::ArgsFirst,
     [](const json& a) -> std::optional<std::string> {
       if (arg_string(a, "importId")) return std::nullopt;
       return "缺少 importId 参数（先用 list_traffic_imports 查列表）";
     },
     [](Call& c) { return project_read(c, ReadOp::TrafficAnalysis, {0, *arg_string(c.arguments, "importId")}); }},
    {"start_probe", Selection::ProjectFirst, nothing_missing,
     [](Call& c) -> Answer {
       // The body passes on the context, not c.pool; the pool picked by dispatch_tool_call serves
       // this tool only for resolving the project.
       return start_probe_task(c.context, *c.project,
                               {arg_string_list(c.arguments, "platformIds"), read_sample_count(c.arguments)});
     }},
    {"get_probe_status", Selection::None, task_id_missing,
     [](Call& c) -> Answer { return probe_status(c.context, *arg_string(c.arguments, "taskId")); }},
    {"cancel_probe", Selection::None, task_id_missing,
     [](Call& c) -> Answer { return cancel_probe_task(*arg_string(c.arguments, "taskId")); }},
    {"create_project", Selection::None,
     [](const json& a) -> std::optional<std::string> {
       if (arg_text(a, "name")) return std::nullopt;  // a blank one is the body's to refuse
       return "缺少 name 参数";
     },
     [](Call& c) {
       // Only the name is guaranteed at this point. brandName goes on as read, so its absence is
       // left to create_project_tool to handle.
       return create_project_tool(c.pool, *arg_text(c.arguments, "name"), arg_string(c.arguments, "brandName"));
     }},
    {"update_project", Selection::ProjectFirst, nothing_missing,
     [](Call& c) {
       const json& a = c.arguments;
       // No field is required, so a call that names none of the six still gets here. The values
       // are matched by position, and the first four have the same type: swapping two of them
       // would compile and write to the wrong field.
       return update_project_tool(c.pool, *c.project,
                                  {arg_string(a, "name"), arg_string(a, "brandName"), arg_string(a, "website"),
                                   arg_string(a, "description"), arg_string_list(a, "aliases"),
                                   arg_string_list(a, "competitors")});
     }},
    {"add_question", Selection::ProjectFirst,
     [](const json& a) -> std::optional<std::string> {
       if (arg_text(a, "question")) return std::nullopt;  // a blank one is the body's to refuse
       return "缺少 question 参数";
     },
     [](Call& c) {
       const json& a = c.arguments;
       return add_question_tool(c.pool, *c.project, *arg_text(a, "question"), arg_string(a, "group"),
                                arg_string(a, "type"));
     }},
    {"remove_question", Selection::ProjectFirst,
     [](const json& a) { return first_missing(a, {{"questionId", "缺少 questionId 参数"}}); },
     [](Call& c) { return remove_question_tool(c.pool, *c.project, *arg_string(c.arguments, "questionId")); }},
    {"set_question_enabled", Selection::ProjectFirst,
     [](const json& a) -> std::optional<std::string> {
       // questionId is checked before enabled, so a call lacking both is told about questionId.
       if (auto missing = first_missing(a, {{"questionId", "缺少 questionId 参数"}})) return missing;
       // Tests whether a value is present, not what it is: `enabled: false` yields an optional
       // holding false, which passes, and the body then dereferences it to switch the question
       // off.
       if (!arg_bool(a, "enabled")) return "缺少 enabled 参数";
       return std::nullopt;
     },
     [](Call& c) {
       return set_question_enabled_tool(c.pool, *c.project, *arg_string(c.arguments, "questionId"),
                                        *arg_bool(c.arguments, "enabled"));
     }},
    {"run_site_audit", Selection::ProjectFirst,
     [](const json& a) { return first_missing(a, {{"url", "缺少 url 参数"}}); },
     [](Call& c) {
       return run_site_audit_tool(c.context, *c.project, *arg_string(c.arguments, "url"),
                                  arg_bool(c.arguments, "isCompetitor"));
     }},
    {"create_automation_task", Selection::ProjectFirst,
     [](const json& a) {
       return first_missing(a, {{"kind", "缺少 kind 参数（probe/audit/report）"}, {"cron", "缺少 cron 参数"}});
     },
     [](Call& c) {
       const json& a = c.arguments;
       // An absent enabled means true; an explicit false stays false. kind and cron were both
       // checked above, so they can be dereferenced.
       return create_automation_task_tool(c.context, *c.project, *arg_string(a, "kind"), *arg_string(a, "cron"),
                                          arg_bool(a, "enabled").value_or(true));
     }},
    {"import_traffic_log", Selection::ProjectFirst,
     [](const json& a) { return first_missing(a, {{"filePath", "缺少 filePath 参数"}}); },
     [](Call& c) { return import_traffic_log_tool(c.context, *c.project, *arg_string(c.arguments, "filePath")); }},
    {"delete_traffic_import", Selection::ProjectFirst,
     [](const json& a) { return first_missing(a, {{"importId", "缺少 importId 参数"}}); },
     [](Call& c) {
       return delete_traffic_import_tool(c.context, *c.project, *arg_string(c.arguments, "importId"));
     }},
    {"list_bt_logs", Selection::ArgsFirst, nothing_missing,
     [](Call& c) { return list_bt_logs_tool(c.context, *c.project); }},
    {"test_bt_panel", Selection::None, nothing_missing,
     [](Call& c) {
       const json& a = c.arguments;
       // All three values are optional and go on as read, so a call with no arguments is accepted
       // and the tool decides what to use in their place.
       return test_bt_panel_tool(c.context, arg_string(a, "url"), arg_string(a, "key"), arg_bool(a, "insecure"));
     }},
    {"pull_bt_log", Selection::ProjectFirst,
     [](const json& a) { return first_missing(a, {{"remoteName", "缺少 remoteName 参数"}}); },
     [](Call& c) { return pull_bt_log_tool(c.context, *c.project, *arg_string(c.arguments, "remoteName")); }},
    {"save_bt_panel_config", Selection::None,
     [](const json& a) { return first_missing(a, {{"url", "缺少 url 参数"}}); },
     [](Call& c) {
       const json& a = c.arguments;
       // Only url is required. An absent insecure stays an empty optional, distinct from an
       // explicit false, and key is passed on the same way.
       return save_bt_panel_config_tool(c.context, *arg_string(a, "url"), arg_string(a, "key"),
                                        arg_bool(a, "insecure"));
     }},
};

// Compares whole names, case included, in table order. The pointer refers to the static table, so
// it stays valid after the call; null means no such tool.
const Tool* find_tool(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

}  // namespace

Expected<json, std::string> dispatch_tool_call(DatabaseContext& context, std::string_view name,
                                               const json& arguments) {
  const Tool* tool = find_tool(name);
  // Must come before any use of `tool`, and an unknown name thus ends the call before a pool is
  // opened or a project looked up.
  if (tool == nullptr) return unexpected(fmt::format("未知工具：{}（tools/list 查看可用工具）", name));
  // A write tool takes only what its schema declares, of the declared type: a misspelt key or a
  // value of another type would otherwise read as absent and its default be used (every platform for
  // "qwen", three samples for "1", an enabled task for "false").
  if (is_write_tool(name)) {
    // Refusing here, ahead of the pool and the project, means a badly formed write call opens no
    // write pool.
    if (auto refusal = argument_refusal(name, arguments)) return unexpected(std::move(*refusal));
  }
  // A local copy, so that replacing it below changes the pool for this call only and leaves
  // context.read_pool as it was.
  db::DbPool pool = context.read_pool;
  // A separate question from is_write_tool above: that one decides how strictly arguments are
  // checked, this one which pool is used. The project is then resolved over the same pool that the
  // body receives in Call.
  if (needs_write_switch(name)) {
    auto write = open_write_pool(context);
    if (!write) return unexpected(write.error());
    pool = *write;
  }
  // Only a JSON string is a query: a number or null selects as if none was given.
  std::optional<std::string> query = arg_text(arguments, "project");

  // Covers None as well as ArgsFirst. The order decides which error wins when both the argument
  // and the project are at fault: get_audit (ArgsFirst) reports the missing auditId, whereas a
  // ProjectFirst row reports the project.
  if (tool->selection != Selection::ProjectFirst) {
    if (auto missing = tool->missing(arguments)) return unexpected(std::move(*missing));
  }
  std::optional<ProjectRef> project;
  if (tool->selection != Selection::None) {
    // An empty query is passed on as it is; resolve_project then chooses a project or returns the
    // text that explains why it cannot.
    auto selected = resolve_project(pool, query);
    if (!selected) return unexpected(selected.error());
    project = std::move(*selected);
  }
  if (tool->selection == Selection::ProjectFirst) {
    if (auto missing = tool->missing(arguments)) return unexpected(std::move(*missing));
  }
  // `project` has to outlive the body, since Call holds only its address; an empty optional
  // becomes a null pointer.
  Call call{context, pool, arguments, project ? &*project : nullptr};
  return tool->body(call);
}

}  // namespace veltora::cli
