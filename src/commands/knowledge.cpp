// Brand knowledge commands: the entries and the AI knowledge generator. Thin: decode, call the
// domain code, encode.

#include <memory>
#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "core/clock.h"
#include "database/repos/brand_knowledge.h"
#include "knowledge/entries.h"
#include "knowledge/generation.h"
#include "shell/ai_tasks.h"

namespace veltora {

namespace {

using nlohmann::json;

json entry_json(const db::BrandKnowledgeRow& row) {
  json out = json::object();
  out["id"] = row.id;
  out["category"] = row.category;
  out["title"] = row.title;
  out["content"] = row.content;
  out["sortOrder"] = row.sort_order;
  return out;
}

json list_knowledge(CommandContext& ctx, const CommandArgs& args) {
  json out = json::array();
  for (const auto& row : db::list_brand_knowledge(ctx.pool(), args.text("projectId"))) out.push_back(entry_json(row));
  return out;
}

json add_knowledge(CommandContext& ctx, const CommandArgs& args) {
  return entry_json(knowledge::add_knowledge(ctx.pool(), args.text("projectId"), args.text("category"),
                                             args.text("title"), args.text("content")));
}

json update_knowledge(CommandContext& ctx, const CommandArgs& args) {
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
  auto token = std::make_shared<AiCancelToken>();
  AiTaskEntry entry(args.text("taskId"), token);
  return knowledge::generate_knowledge(ctx.pool(), req, *token);
}

const CommandEntry kKnowledgeCommands[] = {
    {"add_knowledge",
     RunMode::Task,
     Managed::State,
     add_knowledge,
     {{"projectId", ArgKind::Text}, {"category", ArgKind::Text}, {"title", ArgKind::Text}, {"content", ArgKind::Text}}},
    {"ai_generate_knowledge",
     RunMode::Task,
     Managed::State,
     ai_generate_knowledge,
     {{"projectId", ArgKind::Text},
      {"categories", ArgKind::Texts},
      {"docPath", ArgKind::OptText},
      {"taskId", ArgKind::Text}}},
    {"delete_knowledge", RunMode::Task, Managed::State, delete_knowledge, {{"id", ArgKind::Text}}},
    {"list_knowledge", RunMode::Task, Managed::State, list_knowledge, {{"projectId", ArgKind::Text}}},
    {"update_knowledge",
     RunMode::Task,
     Managed::State,
     update_knowledge,
     {{"id", ArgKind::Text}, {"category", ArgKind::Text}, {"title", ArgKind::Text}, {"content", ArgKind::Text}}},
};

}  // namespace

std::span<const CommandEntry> knowledge_commands() { return kKnowledgeCommands; }

}  // namespace veltora
