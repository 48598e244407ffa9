// Brand knowledge commands: the entries and the AI knowledge generator. Thin: decode, call the
// domain code, encode.

#include <memory>
#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/json_util.h"
#include "database/repos/brand_knowledge.h"
#include "knowledge/entries.h"
#include "knowledge/fact_check.h"
#include "knowledge/generation.h"
#include "knowledge/geo_assets.h"
#include "process/ai_tasks.h"

namespace veltora {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sent as written so the members keep their declared order.
json ordered_result(const ordered_json& value) { return encoded_json(dump_compact(value)); }

// The one place that sets an entry's members and their order; the list and the add command both
// use it, so an added entry looks just like a listed one.
ordered_json entry_json(const db::BrandKnowledgeRow& row) {
  ordered_json out = ordered_json::object();
  out["id"] = row.id;
  out["category"] = row.category;
  out["title"] = row.title;
  out["content"] = row.content;
  out["sortOrder"] = row.sort_order;
  return out;
}

json list_knowledge(CommandContext& ctx, const CommandArgs& args) {
  // Starts as an array so that a project without entries answers `[]` and not null.
  ordered_json out = ordered_json::array();
  for (const auto& row : db::list_brand_knowledge(ctx.pool(), args.text("projectId"))) out.push_back(entry_json(row));
  return ordered_result(out);
}

json add_knowledge(CommandContext& ctx, const CommandArgs& args) {
  // The reply is built from the row the domain call returns, so the caller learns the new entry's
  // id and sort order.
  return ordered_result(entry_json(knowledge::add_knowledge(ctx.pool(), args.text("projectId"), args.text("category"),
                                                            args.text("title"), args.text("content"))));
}

json update_knowledge(CommandContext& ctx, const CommandArgs& args) {
  // Category, title and content are all sent on every update, so a caller changing one has to
  // repeat the others. The entry is found by id alone, and the current time is passed in along
  // with the new values.
  db::update_brand_knowledge(ctx.pool(), args.text("id"), args.text("category"), args.text("title"),
                             args.text("content"), unix_now());
  return nullptr;
}

json delete_knowledge(CommandContext& ctx, const CommandArgs& args) {
  db::delete_brand_knowledge(ctx.pool(), args.text("id"));
  return nullptr;
}

json ai_generate_knowledge(CommandContext& ctx, const CommandArgs& args) {
  knowledge::KnowledgeGenRequest req{args.text("projectId"), args.texts("categories"), args.opt_text("docPath")};
  // The task entry and the generator work with the same token, so a cancel made through the entry
  // is visible to the running generation.
  auto token = std::make_shared<AiCancelToken>();
  // This must be a named local created before the generation starts. It then lives until the
  // generator returns or throws, while an unnamed temporary would be destroyed at the end of this
  // statement.
  AiTaskEntry entry(args.text("taskId"), token);
  return knowledge::generate_knowledge(ctx.pool(), req, *token);
}

json prepare_fact_check(CommandContext& ctx, const CommandArgs& args) {
  return knowledge::prepare_fact_check(ctx.pool(), args.text("projectId"));
}

json run_fact_check(CommandContext& ctx, const CommandArgs& args) {
  // Goes through `ordered_result` to keep the member order of the answer, unlike
  // `prepare_fact_check`, whose value is returned as it is.
  return ordered_result(knowledge::run_fact_check(ctx.pool(), args.text("projectId"), args.texts("questions")));
}

json generate_geo_assets(CommandContext& ctx, const CommandArgs& args) {
  return knowledge::generate_geo_assets(ctx.pool(), args.text("projectId"));
}

json save_geo_assets(CommandContext& ctx, const CommandArgs& args) {
  const std::string project_id = args.text("projectId");
  const std::string llms = args.text("llmsTxt");
  const std::string faq = args.text("faqJsonld");
  // The texts come from the caller and not from a fresh `generate_geo_assets` run, so edits made
  // after generation are what gets saved. The folder and the time are passed in, and the reply
  // tells where the two files are.
  const knowledge::GeoFiles files = knowledge::save_geo_assets(ctx.pool(), project_id, reports_dir(), llms, faq, unix_now());
  return {{"llmsPath", files.llms.string()}, {"faqPath", files.faq.string()}};
}

json save_policy_assets(CommandContext&, const CommandArgs& args) {
  json paths = json::array();
  // Both texts are optional and an absent one is passed on as such. The reply therefore holds a
  // list of paths instead of two fixed members, and callers should not assume how many there are.
  for (const auto& p : knowledge::save_policy_assets(reports_dir(), args.text("url"), args.opt_text("robotsTxt"),
                                                     args.opt_text("llmsTxt"), unix_now())) {
    paths.push_back(p.string());
  }
  return {{"paths", std::move(paths)}};
}

// Text kinds follow the handlers: `docPath`, `robotsTxt` and, for `save_policy_assets`, `llmsTxt`
// may be left out, but `save_geo_assets` requires its `llmsTxt`. Several rows that carry whole
// texts are marked `BodySize::Large`.
const CommandEntry kKnowledgeCommands[] = {
    {"add_knowledge",
     RunMode::Task,
     Managed::State,
     add_knowledge,
     {{"projectId", ArgKind::Text}, {"category", ArgKind::Text}, {"title", ArgKind::Text}, {"content", ArgKind::Text}},
     BodySize::Large},
    {"ai_generate_knowledge",
     RunMode::Task,
     Managed::State,
     ai_generate_knowledge,
     {{"projectId", ArgKind::Text},
      {"categories", ArgKind::Texts},
      {"docPath", ArgKind::OptText},
      {"taskId", ArgKind::Text}}},
    {"delete_knowledge", RunMode::Task, Managed::State, delete_knowledge, {{"id", ArgKind::Text}}},
    {"generate_geo_assets", RunMode::Task, Managed::State, generate_geo_assets, {{"projectId", ArgKind::Text}}},
    {"list_knowledge", RunMode::Task, Managed::State, list_knowledge, {{"projectId", ArgKind::Text}}},
    {"prepare_fact_check", RunMode::Task, Managed::State, prepare_fact_check, {{"projectId", ArgKind::Text}}},
    {"run_fact_check",
     RunMode::Task,
     Managed::State,
     run_fact_check,
     {{"projectId", ArgKind::Text}, {"questions", ArgKind::Texts}}},
    {"save_geo_assets",
     RunMode::Task,
     Managed::State,
     save_geo_assets,
     {{"projectId", ArgKind::Text}, {"llmsTxt", ArgKind::Text}, {"faqJsonld", ArgKind::Text}}, BodySize::Large},
    {"save_policy_assets",
     RunMode::Task,
     Managed::State,
     save_policy_assets,
     {{"url", ArgKind::Text}, {"robotsTxt", ArgKind::OptText}, {"llmsTxt", ArgKind::OptText}}, BodySize::Large},
    {"update_knowledge",
     RunMode::Task,
     Managed::State,
     update_knowledge,
     {{"id", ArgKind::Text}, {"category", ArgKind::Text}, {"title", ArgKind::Text}, {"content", ArgKind::Text}},
     BodySize::Large},
};

}  // namespace

// The entries stay in the static table above; callers get a read-only view of them.
std::span<const CommandEntry> knowledge_commands() { return kKnowledgeCommands; }

}  // namespace veltora
