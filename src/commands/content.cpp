// Content-tracking commands: the citation registry, the register of the user's own articles, and
// the model's review and rewrite of an article draft.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "database/pool.h"
#include "sources/citation_registry.h"
#include "sources/content_items.h"
#include "sources/content_review.h"
#include "sources/texts.h"

namespace veltora {

namespace {

using nlohmann::json;

// Both the add and the list command build their result here, so the two give the same shape.
// `lastStatus` is a fixed text and `lastCheckedAt` is null for every item, since neither is read
// from the item.
json item_json(const sources::ContentItem& item) {
  return {{"id", item.id},
          {"url", item.url},
          {"title", item.title},
          {"note", item.note},
          {"domain", item.domain},
          {"citationsMatched", item.citations_matched},
          {"lastStatus", sources::texts::kRegisteredStatus},
          {"lastCheckedAt", nullptr},
          {"addedAt", item.added_at}};
}

// An absent `sinceTs` is passed on as an empty optional, not turned into zero here.
json get_citation_registry(CommandContext& ctx, const CommandArgs& args) {
  return sources::citation_registry(ctx.pool(), args.text("projectId"), args.opt_integer("sinceTs"));
}

// The reply is built from the item the domain call returns, so it carries an id and an added time
// the caller did not send.
json add_content_item(CommandContext& ctx, const CommandArgs& args) {
  return item_json(sources::add_content_item(ctx.pool(), args.text("projectId"), args.text("url"),
                                             args.opt_text("title"), args.text("note")));
}

json list_content_items(CommandContext& ctx, const CommandArgs& args) {
  // Starting from an explicit array makes a project with no items answer `[]`; a default-built
  // json value would go out as null.
  json items = json::array();
  for (const sources::ContentItem& item : sources::list_content_items(ctx.pool(), args.text("projectId"))) {
    items.push_back(item_json(item));
  }
  return items;
}

// The item is named by its id alone, with no project id, and success is reported as JSON null.
json remove_content_item(CommandContext& ctx, const CommandArgs& args) {
  sources::remove_content_item(ctx.pool(), args.text("itemId"));
  return nullptr;
}

json review_content(CommandContext& ctx, const CommandArgs& args) {
  return sources::review_content(ctx.pool(), args.text("text"));
}

json rewrite_content(CommandContext& ctx, const CommandArgs& args) {
  return sources::rewrite_content(ctx.pool(), args.text("text"), args.texts("fixes"));
}

// Argument names and kinds here must agree with what the handlers read, such as `OptText` for
// `opt_text("title")`.
const CommandEntry kContentCommands[] = {
    {"add_content_item",
     RunMode::Task,
     Managed::State,
     add_content_item,
     {{"projectId", ArgKind::Text}, {"url", ArgKind::Text}, {"title", ArgKind::OptText}, {"note", ArgKind::Text}}},
    {"get_citation_registry",
     RunMode::Task,
     Managed::State,
     get_citation_registry,
     {{"projectId", ArgKind::Text}, {"sinceTs", ArgKind::OptInteger}}},
    {"list_content_items", RunMode::Task, Managed::State, list_content_items, {{"projectId", ArgKind::Text}}},
    {"remove_content_item", RunMode::Task, Managed::State, remove_content_item, {{"itemId", ArgKind::Text}}},
    {"review_content", RunMode::Task, Managed::State, review_content, {{"text", ArgKind::Text}}, BodySize::Large},
    {"rewrite_content",
     RunMode::Task,
     Managed::State,
     rewrite_content,
     {{"text", ArgKind::Text}, {"fixes", ArgKind::Texts}}, BodySize::Large},
};

}  // namespace

// The array has static storage, so the span stays valid after the call returns.
std::span<const CommandEntry> content_commands() { return kContentCommands; }

}  // namespace veltora
