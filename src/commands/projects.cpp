// Project, question-pool, group, import and template commands of the project page.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/data_dir.h"
#include "core/json_text.h"
#include "projects/projects.h"
#include "projects/question_pool.h"
#include "projects/question_template.h"
#include "router/app_state.h"
#include "scheduler/scheduler.h"

namespace veltora {

namespace {

using nlohmann::json;

// Sends three fields per project; the aliases, competitors, website and description come from
// get_project. Without projects the answer is an empty array, not null.
json list_projects(CommandContext& ctx, const CommandArgs&) {
  json out = json::array();
  for (const auto& p : projects::list_projects(ctx.pool())) {
    out.push_back({{"id", p.id}, {"name", p.name}, {"brandName", p.brand_name}});
  }
  return out;
}

json get_project(CommandContext& ctx, const CommandArgs& args) {
  auto p = projects::get_project(ctx.pool(), args.text("projectId"));
  return {{"id", p.id},           {"name", p.name},         {"brandName", p.brand_name},
          {"aliases", p.aliases}, {"competitors", p.competitors}, {"website", p.website},
          {"description", p.description}};
}

json create_project(CommandContext& ctx, const CommandArgs& args) {
  auto created = projects::create_project(ctx.pool(), args.text("name"), args.text("brandName"));
  // Both parts may be missing: creation may yield no probe task, and the app may have no
  // scheduler. The project exists in either case and its id is still returned; only the
  // registration is skipped.
  if (created.probe_task && ctx.state().scheduler) {
    scheduler::register_automation_task(ctx.state().scheduler, ctx.pool(), created.probe_task->id,
                                        created.probe_task->cron);
  }
  return created.id;
}

// Takes the full set of fields, each one required, so the page has to send unchanged values too.
// They are filled by position, and swapping two texts such as name and brandName would still
// compile.
json update_project(CommandContext& ctx, const CommandArgs& args) {
  projects::update_project(ctx.pool(), {args.text("projectId"), args.text("name"), args.text("brandName"),
                                        args.texts("aliases"), args.texts("competitors"), args.text("website"),
                                        args.text("description")});
  return nullptr;
}

json delete_project(CommandContext& ctx, const CommandArgs& args) {
  projects::delete_project(ctx.pool(), args.text("projectId"));
  return nullptr;
}

// A pool may hold thousands of questions: its text is written directly, members in the order the
// value's writer sorts them, instead of building a value per question first.
json list_questions(CommandContext& ctx, const CommandArgs& args) {
  const auto rows = projects::list_questions(ctx.pool(), args.text("projectId"));
  std::string out;
  // Two bytes for the brackets plus a guess of 192 per question: 1000 rows reserve 192002 bytes.
  // Longer rows are still correct and merely make the string grow.
  out.reserve(2 + rows.size() * 192);
  out += '[';
  for (const auto& q : rows) {
    // The opening bracket alone has size 1, so the first question gets no comma and each later one
    // does.
    if (out.size() > 1) out += ',';
    // Exactly 1 counts as enabled; another stored number is sent as false.
    out += q.enabled == 1 ? R"({"enabled":true,"group":)" : R"({"enabled":false,"group":)";
    // The category field goes out under the name group. The literals around these calls hold no
    // quotes for the values, so append_json_string has to supply them along with the escaping.
    append_json_string(out, q.category);
    out += R"(,"id":)";
    append_json_string(out, q.id);
    out += R"(,"question":)";
    append_json_string(out, q.question);
    out += R"(,"questionType":)";
    append_json_string(out, q.question_type);
    out += '}';
  }
  out += ']';
  // Wrapped as finished JSON: returned as a plain string, the array would reach the page as quoted
  // text. With no questions the text is "[]".
  return encoded_json(std::move(out));
}

// Type and group may be absent and are passed on as such, so no default is chosen here.
json add_question(CommandContext& ctx, const CommandArgs& args) {
  projects::add_question(ctx.pool(), args.text("projectId"), args.text("question"), args.opt_text("questionType"),
                         args.opt_text("group"));
  return nullptr;
}

// Addresses the question by its own id, without a project id, as do the other commands that change
// or delete a single question.
json rename_question(CommandContext& ctx, const CommandArgs& args) {
  projects::rename_question(ctx.pool(), args.text("id"), args.text("question"));
  return nullptr;
}

json set_question_type(CommandContext& ctx, const CommandArgs& args) {
  projects::set_question_type(ctx.pool(), args.text("id"), args.text("questionType"));
  return nullptr;
}

// The group is a required text here, unlike in add_question, so a caller can't leave it out to
// mean no group.
json set_question_group(CommandContext& ctx, const CommandArgs& args) {
  projects::set_question_group(ctx.pool(), args.text("id"), args.text("group"));
  return nullptr;
}

json set_question_enabled(CommandContext& ctx, const CommandArgs& args) {
  projects::set_question_enabled(ctx.pool(), args.text("id"), args.flag("enabled"));
  return nullptr;
}

json delete_question(CommandContext& ctx, const CommandArgs& args) {
  projects::delete_question(ctx.pool(), args.text("id"));
  return nullptr;
}

// Passes on the result of the call instead of null, as the group commands below do too, so the
// page can use the answer.
json clear_questions(CommandContext& ctx, const CommandArgs& args) {
  return projects::clear_questions(ctx.pool(), args.text("projectId"));
}

json list_question_groups(CommandContext& ctx, const CommandArgs& args) {
  return projects::list_question_groups(ctx.pool(), args.text("projectId"));
}

json add_question_group(CommandContext& ctx, const CommandArgs& args) {
  return projects::add_question_group(ctx.pool(), args.text("projectId"), args.text("name"));
}

// The group is optional, and its absence is handed down as an empty optional, kept apart from a
// group with an empty name.
json set_question_group_enabled(CommandContext& ctx, const CommandArgs& args) {
  return projects::set_question_group_enabled(ctx.pool(), args.text("projectId"), args.opt_text("group"),
                                              args.flag("enabled"));
}

json import_questions(CommandContext& ctx, const CommandArgs& args) {
  return projects::import_questions(ctx.pool(), args.text("projectId"), args.text("text"),
                                    args.opt_text("questionType"), args.opt_text("group"));
}

// Rows that were not imported don't make the command fail: they come back with their row and
// reason beside the imported count.
json import_questions_excel(CommandContext& ctx, const CommandArgs& args) {
  auto result = projects::import_questions_excel(ctx.pool(), args.text("projectId"), args.text("filePath"));
  json skipped = json::array();
  // The reason is moved out of the result, which is local and has no further use for it.
  for (auto& row : result.skipped) skipped.push_back(json::object({{"row", row.row}, {"reason", std::move(row.reason)}}));
  // skippedCount comes from its own field and not from the length of the list, so keep reading it
  // from there instead of counting the array.
  return json::object(
      {{"imported", result.imported}, {"skipped", std::move(skipped)}, {"skippedCount", result.skipped_count}});
}

json generate_question_template(CommandContext&, const CommandArgs& args) {
  // The data folder is passed as a function, so it is resolved only if question_template_target
  // calls it. A failed resolution becomes a CommandError that leaves through that call, before
  // anything is written.
  auto path = projects::question_template_target(args.opt_text("savePath"), [] {
    DataDirResult dir = resolve_data_dir();
    if (!dir.ok()) throw CommandError(dir.error());
    return *dir;
  });
  projects::write_question_template(path);
  // Returns the path that was chosen, which the page can't know beforehand when it sent no
  // savePath.
  return path.string();
}

// These two names shorten the table rows. generate_question_template is the one entry that spells
// out Managed::None, since it ignores the context.
constexpr auto S = Managed::State;
constexpr auto T = RunMode::Task;

// import_questions is marked BodySize::Large because the questions travel as text inside the
// request, while the Excel import sends just a file path. Argument names are looked up as strings,
// so renaming one means changing both its entry and its handler.
const CommandEntry kProjectCommands[] = {
    {"add_question", T, S, add_question,
     {{"projectId", ArgKind::Text}, {"question", ArgKind::Text}, {"questionType", ArgKind::OptText},
      {"group", ArgKind::OptText}}},
    {"add_question_group", T, S, add_question_group, {{"projectId", ArgKind::Text}, {"name", ArgKind::Text}}},
    {"clear_questions", T, S, clear_questions, {{"projectId", ArgKind::Text}}},
    {"create_project", T, S, create_project, {{"name", ArgKind::Text}, {"brandName", ArgKind::Text}}},
    {"delete_project", T, S, delete_project, {{"projectId", ArgKind::Text}}},
    {"delete_question", T, S, delete_question, {{"id", ArgKind::Text}}},
    {"generate_question_template", T, Managed::None, generate_question_template, {{"savePath", ArgKind::OptText}}},
    {"get_project", T, S, get_project, {{"projectId", ArgKind::Text}}},
    {"import_questions", T, S, import_questions,
     {{"projectId", ArgKind::Text}, {"text", ArgKind::Text}, {"questionType", ArgKind::OptText},
      {"group", ArgKind::OptText}}, BodySize::Large},
    {"import_questions_excel", T, S, import_questions_excel,
     {{"projectId", ArgKind::Text}, {"filePath", ArgKind::Text}}},
    {"list_projects", T, S, list_projects, {}},
    {"list_question_groups", T, S, list_question_groups, {{"projectId", ArgKind::Text}}},
    {"list_questions", T, S, list_questions, {{"projectId", ArgKind::Text}}},
    {"rename_question", T, S, rename_question, {{"id", ArgKind::Text}, {"question", ArgKind::Text}}},
    {"set_question_enabled", T, S, set_question_enabled, {{"id", ArgKind::Text}, {"enabled", ArgKind::Flag}}},
    {"set_question_group", T, S, set_question_group, {{"id", ArgKind::Text}, {"group", ArgKind::Text}}},
    {"set_question_group_enabled", T, S, set_question_group_enabled,
     {{"projectId", ArgKind::Text}, {"group", ArgKind::OptText}, {"enabled", ArgKind::Flag}}},
    {"set_question_type", T, S, set_question_type, {{"id", ArgKind::Text}, {"questionType", ArgKind::Text}}},
    {"update_project", T, S, update_project,
     {{"projectId", ArgKind::Text}, {"name", ArgKind::Text}, {"brandName", ArgKind::Text},
      {"aliases", ArgKind::Texts}, {"competitors", ArgKind::Texts}, {"website", ArgKind::Text},
      {"description", ArgKind::Text}}},
};

}  // namespace

std::span<const CommandEntry> project_commands() { return kProjectCommands; }

}  // namespace veltora
