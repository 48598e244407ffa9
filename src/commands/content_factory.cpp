// Content-factory commands: the rule-pack store, import, export and conversion; the article lint;
// drafts and the lint history; the brand profile and the writing assets; material picking; tones;
// topics, pool additions and the before/after comparison; the Markdown, text and Word exports.

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "content_factory/article_file.h"
#include "content_factory/asset_store.h"
#include "content_factory/drafts.h"
#include "content_factory/export.h"
#include "content_factory/lint.h"
#include "content_factory/lint_turn.h"
#include "content_factory/material_pick.h"
#include "content_factory/rule_pack_store.h"
#include "content_factory/topics.h"
#include "core/json_util.h"
#include "router/app_state.h"

namespace veltora {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace cf = content_factory;

// Records go out with their members in declared order.
json ordered_result(const ordered_json& value) { return encoded_json(dump_compact(value)); }

// Turns a vector of records into a JSON array, calling `to_value` once per item and keeping the
// vector's order. An empty vector gives `[]`, not null, because the output starts as an array. The
// converter may be a lambda, as for drafts, or a plain function such as `cf::material_to_value`.
template <class T, class ToValue>
json record_list(const std::vector<T>& items, ToValue to_value) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(to_value(item));
  return ordered_result(out);
}

// The compact writer's text as it is, so the members keep their declared order.
json pack_result(const cf::RulePack& pack) { return encoded_json(cf::write_rule_pack_json(pack)); }

// Decodes the `pack` argument for the handlers that accept a whole rule pack. A pack that cannot
// be read throws an error tied to that argument's name, so callers receive a decoded pack or do
// not continue at all.
cf::RulePack pack_arg(CommandContext& ctx, const CommandArgs& args) {
  auto pack = cf::read_rule_pack_json(args.structured("pack"));
  if (!pack) throw ctx.invalid_args("pack", pack.error());
  return std::move(*pack);
}

// Gives the pack currently in force, whereas `cf_default_rulepack` gives the official one whatever
// has been saved.
json cf_get_rulepack(CommandContext& ctx, const CommandArgs&) {
  return pack_result(cf::load_current_rule_pack(ctx.pool()));
}

json cf_save_rulepack(CommandContext& ctx, const CommandArgs& args) {
  // Arguments are evaluated before the call, so an unreadable pack throws before the store is
  // touched and the earlier saved pack stays.
  cf::save_custom_rule_pack(ctx.pool(), pack_arg(ctx, args));
  return nullptr;
}

// Once the custom pack is cleared, the official pack is returned directly, so the caller gets a
// pack to show without asking again.
json cf_reset_rulepack(CommandContext& ctx, const CommandArgs&) {
  cf::reset_custom_rule_pack(ctx.pool());
  return pack_result(cf::official_rule_pack());
}

json cf_default_rulepack(CommandContext&, const CommandArgs&) { return pack_result(cf::official_rule_pack()); }

// No pool is involved: the pack read from the file is only returned. To put it in force the caller
// has to send it back through `cf_save_rulepack`.
json cf_rulepack_import(CommandContext&, const CommandArgs& args) {
  return pack_result(cf::import_rule_pack(args.text("path")));
}

// Exports the pack sent by the caller, not the stored one, so edits that were never saved can be
// exported too. An unreadable pack throws before the export begins.
json cf_rulepack_export(CommandContext& ctx, const CommandArgs& args) {
  cf::export_rule_pack(pack_arg(ctx, args), args.text("path"));
  return nullptr;
}

json cf_rulepack_from_json(CommandContext&, const CommandArgs& args) {
  auto pack = cf::parse_rule_pack(args.text("json"));
  // Here the argument is ordinary text and decodes as such, so a failure inside it is reported as
  // a command error, not as an invalid argument as in `pack_arg`.
  if (!pack) throw CommandError(pack.error());
  return pack_result(*pack);
}

// The pack passes through `pack_arg` first, so the output is written from the decoded pack and is
// not an echo of the JSON that came in.
json cf_rulepack_to_json(CommandContext& ctx, const CommandArgs& args) {
  return cf::pretty_rule_pack(pack_arg(ctx, args));
}

// The report's compact text (as the lint history keeps it) as a JSON string, written straight from
// the findings. The pack is resolved afresh every time, so a saved pack with a bad pattern fails
// every lint until it is fixed or reset. A large text takes its turn in the line of large lints,
// with the place the bridge took for it from the request's headers when it did.
json lint_result(CommandContext& ctx, std::string_view text) {
  // The claim is null when no place was taken beforehand; the turn then gets a null pointer and
  // has no earlier place to use.
  const auto* held = ctx.claim<std::shared_ptr<WaitPlace>>();
  // The turn is a named local, so it lasts until the function returns or throws. Pack resolution,
  // linting and report writing all run within its lifetime; a temporary would end before any of
  // them.
  const cf::LintTurn turn(text.size(), held != nullptr ? *held : nullptr);
  cf::CurrentRulePack current = cf::resolve_current_rule_pack(ctx.pool());
  auto report = cf::lint_article(text, current.pack);
  if (!report) throw CommandError(report.error());
  // The note explains the pack that was resolved, which the linter itself is not told about, so it
  // is added to the report afterwards. It is moved out of `current` and must not be read from
  // there again.
  report->rule_pack_note = std::move(current.fallback_note);
  return encoded_json(cf::write_lint_report_json_string(*report));
}

json cf_lint_text(CommandContext& ctx, const CommandArgs& args) { return lint_result(ctx, args.text("body")); }

// The file is read before `lint_result` starts, so the turn is sized by the text found in the file
// and not by the request, which carries only a path. `text` owns the characters that the string
// view refers to and must outlive the call.
json cf_lint_file(CommandContext& ctx, const CommandArgs& args) {
  auto text = cf::read_article_file(args.text("path"));
  if (!text) throw CommandError(text.error());
  return lint_result(ctx, *text);
}

json cf_save_draft(CommandContext& ctx, const CommandArgs& args) {
  // The braces fill the draft's fields by position, so this order has to follow the struct's
  // declaration; swapping two of the text values would still compile. The lint report and the word
  // count are passed on as the caller sent them and are not worked out again from the body.
  return cf::insert_draft(ctx.pool(), {args.text("projectId"), args.text("topicTitle"), args.text("topicKind"),
                                       args.text("providerId"), args.text("body"), args.text("lintJson"),
                                       args.integer("wordCount")});
}

json cf_list_drafts(CommandContext& ctx, const CommandArgs& args) {
  // A missing limit becomes 20. A limit that is given goes through unchanged, so 5 asks for 5 and
  // no bounds are applied here.
  const auto rows = cf::list_drafts(ctx.pool(), args.text("projectId"), args.opt_integer("limit").value_or(20));
  // The listing sends neither the body nor the lint report of a draft, only what a list row shows.
  return record_list(rows, [](const cf::DraftListing& d) {
    ordered_json item = ordered_json::object();
    item["id"] = d.id;
    item["topicTitle"] = d.topic_title;
    item["topicKind"] = d.topic_kind;
    item["providerId"] = d.provider_id;
    item["wordCount"] = d.word_count;
    item["createdAt"] = d.created_at;
    return item;
  });
}

json cf_list_lint_history(CommandContext& ctx, const CommandArgs& args) {
  // The default here is 50, against 20 for drafts; as there, a given limit is not clamped.
  const auto rows = cf::list_lint_history(ctx.pool(), args.text("projectId"), args.opt_integer("limit").value_or(50));
  return record_list(rows, [](const cf::LintHistoryRow& r) {
    // The counts are worked out from each row's stored report on every listing, so a change to
    // `count_lint_findings` also changes what is shown for old entries.
    const cf::FindingCounts counts = cf::count_lint_findings(r.lint_report);
    ordered_json item = ordered_json::object();
    item["id"] = r.id;
    item["title"] = r.title;
    item["hardCount"] = counts.hard;
    item["warnCount"] = counts.warn;
    item["wordCount"] = r.word_count;
    item["createdAt"] = r.created_at;
    return item;
  });
}

json cf_get_lint_history(CommandContext& ctx, const CommandArgs& args) {
  const std::string id = args.text("id");
  const auto entry = cf::get_lint_history(ctx.pool(), args.text("projectId"), id);
  // An entry that is not found answers null instead of raising an error, so the caller must check
  // for it.
  if (!entry) return nullptr;
  // A stored report that is not JSON reads as an empty object; the member order of a stored report
  // is kept as written.
  ordered_json lint = ordered_json::object();
  // The strict check comes first because `ordered_json::parse` throws on malformed text, which
  // would make the whole entry unreadable. The text is then parsed a second time into the ordered
  // type, since the check's own result is not used.
  if (parse_json_strict(entry->lint_report)) lint = ordered_json::parse(entry->lint_report);
  ordered_json out = ordered_json::object();
  // The id is the one asked for, since it is taken from the argument and not from the entry.
  out["id"] = id;
  out["title"] = entry->title;
  out["body"] = entry->body;
  out["lint"] = std::move(lint);
  out["wordCount"] = entry->word_count;
  out["createdAt"] = entry->created_at;
  return ordered_result(out);
}

json cf_delete_lint_history(CommandContext& ctx, const CommandArgs& args) {
  cf::delete_lint_history(ctx.pool(), args.text("projectId"), args.text("id"));
  return nullptr;
}

json cf_save_brand_profile(CommandContext& ctx, const CommandArgs& args) {
  const std::string project_id = args.text("projectId");
  auto profile = cf::read_brand_profile_json(args.structured("profile"));
  // A profile that cannot be read stops the command here, before the upsert, so the stored profile
  // is left as it was.
  if (!profile) throw ctx.invalid_args("profile", profile.error());
  cf::upsert_brand_profile(ctx.pool(), project_id, *profile);
  return nullptr;
}

json cf_get_brand_profile(CommandContext& ctx, const CommandArgs& args) {
  const auto profile = cf::get_brand_profile(ctx.pool(), args.text("projectId"));
  // Null tells the caller that the project has no profile, which is different from a profile whose
  // fields are empty.
  if (!profile) return nullptr;
  return ordered_result(cf::brand_profile_to_value(*profile));
}

json cf_list_materials(CommandContext& ctx, const CommandArgs& args) {
  return record_list(cf::list_materials(ctx.pool(), args.text("projectId")), cf::material_to_value);
}

json cf_add_material(CommandContext& ctx, const CommandArgs& args) {
  // The material's three values are given by position: content, source, then the verified flag.
  // Content and source are both text, so the compiler would not notice them being swapped.
  cf::insert_material(ctx.pool(), args.text("projectId"),
                      {args.text("content"), args.text("source"), args.flag("verified")});
  return nullptr;
}

// A material is identified by its full content within the project, not by an id; the caller has to
// send the text back as it was listed.
json cf_delete_material(CommandContext& ctx, const CommandArgs& args) {
  cf::delete_material(ctx.pool(), args.text("projectId"), args.text("content"));
  return nullptr;
}

json cf_list_internal_links(CommandContext& ctx, const CommandArgs& args) {
  return record_list(cf::list_internal_links(ctx.pool(), args.text("projectId")), cf::internal_link_to_value);
}

// The link arrives as one structured value and is decoded before anything is inserted. A failure
// names the `link` argument.
json cf_add_internal_link(CommandContext& ctx, const CommandArgs& args) {
  const std::string project_id = args.text("projectId");
  auto link = cf::read_internal_link_json(args.structured("link"));
  if (!link) throw ctx.invalid_args("link", link.error());
  cf::insert_internal_link(ctx.pool(), project_id, *link);
  return nullptr;
}

// Links are removed by project and path, so no link id is needed.
json cf_delete_internal_link(CommandContext& ctx, const CommandArgs& args) {
  cf::delete_internal_link(ctx.pool(), args.text("projectId"), args.text("path"));
  return nullptr;
}

json cf_list_concept_cards(CommandContext& ctx, const CommandArgs& args) {
  return record_list(cf::list_concept_cards(ctx.pool(), args.text("projectId")), cf::concept_card_to_value);
}

// The term is the card's key within the project: the delete command below passes the same term to
// find it.
json cf_upsert_concept_card(CommandContext& ctx, const CommandArgs& args) {
  cf::upsert_concept_card(ctx.pool(), args.text("projectId"), {args.text("term"), args.text("definition")});
  return nullptr;
}

json cf_delete_concept_card(CommandContext& ctx, const CommandArgs& args) {
  cf::delete_concept_card(ctx.pool(), args.text("projectId"), args.text("term"));
  return nullptr;
}

// `projectId` is declared so a call without it is refused like every other, and otherwise unused.
json cf_pick_materials(CommandContext&, const CommandArgs& args) {
  // The assets come from the caller as four JSON texts instead of being loaded from the store,
  // which is why this command can run without a pool. The texts go by position, in the order
  // brand, links, materials, cards.
  auto assets = cf::read_writing_assets(args.text("brandJson"), args.text("internalLinksJson"),
                                        args.text("materialsJson"), args.text("conceptCardsJson"));
  if (!assets) throw CommandError(assets.error());
  const cf::MaterialPick pick = cf::pick_materials(*assets, args.texts("keywords"));
  ordered_json out = ordered_json::object();
  // The block and both counts come from the pick, not from the full lists. If 10 materials are
  // sent and 3 are picked, `materialCount` is 3.
  out["promptBlock"] = cf::format_material_block(pick.materials, pick.concept_cards);
  out["materialCount"] = pick.materials.size();
  out["conceptCount"] = pick.concept_cards.size();
  return ordered_result(out);
}

json cf_platform_tones(CommandContext&, const CommandArgs&) {
  struct Tone {
    const char* id;
    const char* label;
  };
  static constexpr Tone kTones[] = {{"zhihu", "知乎体"}, {"csdn", "CSDN 技术体"}, {"baijiahao", "百家号资讯体"}};
  ordered_json out = ordered_json::array();
  // A braced list whose elements are all pairs starting with a string becomes an object, so each
  // tone goes out as an object with `id` and `label`, in that order.
  for (const Tone& tone : kTones) out.push_back(ordered_json{{"id", tone.id}, {"label", tone.label}});
  return ordered_result(out);
}

// Shared by the three topic commands. The caller chooses the name of the form member because the
// commands do not agree on it: two use `suggested_form` and one uses `suggestedForm`. Clients
// depend on the spelling, so the names cannot be merged on this side alone.
json topics_result(const std::vector<cf::TopicSuggestion>& topics, const char* form_key) {
  ordered_json out = ordered_json::array();
  for (const auto& t : topics) {
    ordered_json item = ordered_json::object();
    item["question"] = t.question;
    item["reason"] = t.reason;
    item[form_key] = t.suggested_form;
    out.push_back(std::move(item));
  }
  return ordered_result(out);
}

json cf_topic_suggestions_for_project(CommandContext& ctx, const CommandArgs& args) {
  return topics_result(cf::project_topic_suggestions(ctx.pool(), args.text("projectId")), "suggested_form");
}

// Works only on the two question lists sent by the caller. The variant for a project takes its
// input through the pool instead.
json cf_topic_suggestions(CommandContext&, const CommandArgs& args) {
  return topics_result(cf::given_topic_suggestions(args.texts("missingQuestions"), args.texts("hijackedQuestions")),
                       "suggested_form");
}

// The one topic list whose form key is camel case.
json cf_gap_topics(CommandContext& ctx, const CommandArgs& args) {
  return topics_result(cf::gap_topics(ctx.pool(), args.text("projectId")), "suggestedForm");
}

json cf_add_topics_to_pool(CommandContext& ctx, const CommandArgs& args) {
  const cf::PoolAddition result = cf::add_topics_to_pool(ctx.pool(), args.text("projectId"), args.texts("questions"));
  // A plain json object sorts its members by name; `added` already comes before `total`, so the
  // ordered writer is not needed to keep this order.
  return {{"added", result.added}, {"total", result.total}};
}

json cf_before_after_compare(CommandContext& ctx, const CommandArgs& args) {
  ordered_json out = ordered_json::array();
  for (const auto& q : cf::before_after_compare(ctx.pool(), args.text("projectId"), args.texts("questions"))) {
    // A fresh array for each question keeps its points apart from the others. A question without
    // rounds still appears, with an empty `rounds` list, so the caller can tell it was looked up.
    ordered_json rounds = ordered_json::array();
    for (const auto& p : q.rounds) {
      ordered_json point = ordered_json::object();
      point["runDate"] = p.run_date;
      point["mentionRate"] = p.mention_rate;
      rounds.push_back(std::move(point));
    }
    ordered_json item = ordered_json::object();
    item["question"] = q.question;
    item["rounds"] = std::move(rounds);
    out.push_back(std::move(item));
  }
  return ordered_result(out);
}

// Gives the three export commands one result shape. `size_bytes` is in snake case, unlike the
// camel case names of most results in this group, and clients have to read it that way.
json export_result(const cf::ExportResult& r) {
  ordered_json out = ordered_json::object();
  out["path"] = r.path;
  out["format"] = r.format;
  out["size_bytes"] = r.size_bytes;
  return ordered_result(out);
}

json cf_export_markdown(CommandContext&, const CommandArgs& args) {
  return export_result(cf::export_markdown(args.text("title"), args.text("body"), args.text("outputPath")));
}

json cf_export_plain_text(CommandContext&, const CommandArgs& args) {
  return export_result(cf::export_plain_text(args.text("title"), args.text("body"), args.text("outputPath")));
}

// Word export goes through `build_docx` but takes the same three arguments and returns the same
// result type as the other two, so callers can treat the formats alike.
json cf_export_docx(CommandContext&, const CommandArgs& args) {
  return export_result(cf::build_docx(args.text("title"), args.text("body"), args.text("outputPath")));
}

// Rows marked with this are the ones whose handlers use `ctx.pool()`. A handler that starts using
// the pool must be moved from `N` to `P`.
constexpr auto P = Managed::Pool;
constexpr auto N = Managed::None;  // never touches the database
constexpr auto T = RunMode::Task;

// These specs are shared by many rows, so a name is spelled once in the table. The handlers still
// ask for it by string, so renaming one means changing both places.
constexpr auto Project = ArgSpec{"projectId", ArgKind::Text};
constexpr auto Title = ArgSpec{"title", ArgKind::Text};
constexpr auto Body = ArgSpec{"body", ArgKind::Text};
constexpr auto OutputPath = ArgSpec{"outputPath", ArgKind::Text};

// Rows are sorted by command name, though nothing here enforces it. Each row ties a name to its
// handler and the arguments that handler reads, and an argument read in the code should be
// declared here with the matching kind: `limit` is `OptInteger` because the handlers call
// `opt_integer`. `BodySize::Large` is set row by row; `cf_lint_text` has it because the article
// travels in the request, while `cf_lint_file` sends only a path.
const CommandEntry kContentFactoryCommands[] = {
    {"cf_add_internal_link", T, P, cf_add_internal_link, {Project, {"link", ArgKind::Structured}}},
    {"cf_add_material",
     T,
     P,
     cf_add_material,
     {Project, {"content", ArgKind::Text}, {"source", ArgKind::Text}, {"verified", ArgKind::Flag}}, BodySize::Large},
    {"cf_add_topics_to_pool", T, P, cf_add_topics_to_pool, {Project, {"questions", ArgKind::Texts}}},
    {"cf_before_after_compare", T, P, cf_before_after_compare, {Project, {"questions", ArgKind::Texts}}},
    {"cf_default_rulepack", T, N, cf_default_rulepack, {}},
    {"cf_delete_concept_card", T, P, cf_delete_concept_card, {Project, {"term", ArgKind::Text}}},
    {"cf_delete_internal_link", T, P, cf_delete_internal_link, {Project, {"path", ArgKind::Text}}},
    {"cf_delete_lint_history", T, P, cf_delete_lint_history, {Project, {"id", ArgKind::Text}}},
    {"cf_delete_material", T, P, cf_delete_material, {Project, {"content", ArgKind::Text}}},
    {"cf_export_docx", T, N, cf_export_docx, {Title, Body, OutputPath}},
    {"cf_export_markdown", T, N, cf_export_markdown, {Title, Body, OutputPath}},
    {"cf_export_plain_text", T, N, cf_export_plain_text, {Title, Body, OutputPath}},
    {"cf_gap_topics", T, P, cf_gap_topics, {Project}},
    {"cf_get_brand_profile", T, P, cf_get_brand_profile, {Project}},
    {"cf_get_lint_history", T, P, cf_get_lint_history, {Project, {"id", ArgKind::Text}}},
    {"cf_get_rulepack", T, P, cf_get_rulepack, {}},
    {"cf_lint_file", T, P, cf_lint_file, {{"path", ArgKind::Text}}},
    {"cf_lint_text", T, P, cf_lint_text, {{"body", ArgKind::Text}}, BodySize::Large},
    {"cf_list_concept_cards", T, P, cf_list_concept_cards, {Project}},
    {"cf_list_drafts", T, P, cf_list_drafts, {Project, {"limit", ArgKind::OptInteger}}},
    {"cf_list_internal_links", T, P, cf_list_internal_links, {Project}},
    {"cf_list_lint_history", T, P, cf_list_lint_history, {Project, {"limit", ArgKind::OptInteger}}},
    {"cf_list_materials", T, P, cf_list_materials, {Project}},
    {"cf_pick_materials",
     T,
     N,
     cf_pick_materials,
     {Project,
      {"keywords", ArgKind::Texts},
      {"brandJson", ArgKind::Text},
      {"internalLinksJson", ArgKind::Text},
      {"materialsJson", ArgKind::Text},
      {"conceptCardsJson", ArgKind::Text}}},
    {"cf_platform_tones", T, N, cf_platform_tones, {}},
    {"cf_reset_rulepack", T, P, cf_reset_rulepack, {}},
    {"cf_rulepack_export", T, N, cf_rulepack_export, {{"pack", ArgKind::Structured}, {"path", ArgKind::Text}},
     BodySize::Large},
    {"cf_rulepack_from_json", T, N, cf_rulepack_from_json, {{"json", ArgKind::Text}}, BodySize::Large},
    {"cf_rulepack_import", T, N, cf_rulepack_import, {{"path", ArgKind::Text}}},
    {"cf_rulepack_to_json", T, N, cf_rulepack_to_json, {{"pack", ArgKind::Structured}}, BodySize::Large},
    {"cf_save_brand_profile", T, P, cf_save_brand_profile, {Project, {"profile", ArgKind::Structured}}},
    {"cf_save_draft",
     T,
     P,
     cf_save_draft,
     {Project,
      {"topicTitle", ArgKind::Text},
      {"topicKind", ArgKind::Text},
      {"providerId", ArgKind::Text},
      {"body", ArgKind::Text},
      {"lintJson", ArgKind::Text},
      {"wordCount", ArgKind::Integer}}, BodySize::Large},
    {"cf_save_rulepack", T, P, cf_save_rulepack, {{"pack", ArgKind::Structured}}, BodySize::Large},
    {"cf_topic_suggestions",
     T,
     N,
     cf_topic_suggestions,
     {{"missingQuestions", ArgKind::Texts}, {"hijackedQuestions", ArgKind::Texts}}},
    {"cf_topic_suggestions_for_project", T, P, cf_topic_suggestions_for_project, {Project}},
    {"cf_upsert_concept_card",
     T,
     P,
     cf_upsert_concept_card,
     {Project, {"term", ArgKind::Text}, {"definition", ArgKind::Text}}, BodySize::Large},
};

}  // namespace

// The table has internal linkage, so this function is the only way to reach it from outside.
std::span<const CommandEntry> content_factory_commands() { return kContentFactoryCommands; }

}  // namespace veltora
