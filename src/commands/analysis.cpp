// Answer analysis commands: the analysis pass, card readings, calibration, AI question drafts and
// the variant probe. Thin: decode, call the domain code, encode.

#include <memory>
#include <nlohmann/json.hpp>

#include "analysis/analysis_pass.h"
#include "analysis/calibration.h"
#include "analysis/metric_card.h"
#include "analysis/question_gen.h"
#include "analysis/variant_probe.h"
#include "commands/groups.h"
#include "database/repos/answer_snapshots.h"
#include "process/ai_tasks.h"
#include "projects/question_pool.h"

namespace veltora {

namespace {

using nlohmann::json;
namespace an = analysis;

// The type/count pairs of question generation travel under `spec`; `typeCounts` is read as well,
// for callers written against the other name.
constexpr const char* kTypeCountsKeys[] = {"spec", "typeCounts"};

db::DbPool& pool_of(CommandContext& ctx) { return ctx.pool(); }

// Stands in only when batchLimit is absent; a given number, 0 included, is passed on as it came.
constexpr int64_t kDefaultBatchLimit = 50;

json analyze_pending(CommandContext& ctx, const CommandArgs& args) {
  return an::analyze_pending_snapshots(pool_of(ctx), args.opt_integer("batchLimit").value_or(kDefaultBatchLimit));
}

json count_pending_analysis(CommandContext& ctx, const CommandArgs&) {
  return db::count_pending_snapshots(pool_of(ctx));
}

json analyze_metric_card(CommandContext& ctx, const CommandArgs& args) {
  // The request is filled by position and its first four members all come from texts, so swapping
  // two of them would still compile. dataJson is passed on as text without being parsed here, and
  // an absent refresh counts as false.
  an::MetricCardRequest req{args.text("projectId"), args.text("metricKey"), args.text("metricLabel"),
                            args.text("dataJson"), args.opt_flag("refresh").value_or(false)};
  return an::analyze_metric_card(pool_of(ctx), req);
}

json get_calibration_questions(CommandContext& ctx, const CommandArgs& args) {
  // An absent count stays an empty optional, leaving the choice of a default to the domain code,
  // unlike batchLimit above.
  return an::calibration_questions(pool_of(ctx), args.text("projectId"), args.opt_integer("count"));
}

json submit_calibration(CommandContext& ctx, const CommandArgs& args) {
  const json& entries = args.structured("entries");
  // Only the outer shape is checked here; the elements go to the domain code as they came. The
  // wording is fixed, so a text or a number in place of the list gets the same message as an
  // object.
  if (!entries.is_array()) throw ctx.invalid_args("entries", "invalid type: map, expected a sequence");
  return an::submit_calibration(pool_of(ctx), args.text("projectId"), args.text("provider"), entries);
}

json list_calibration(CommandContext& ctx, const CommandArgs& args) {
  return an::list_calibration(pool_of(ctx), args.text("projectId"));
}

// The requested type counts: {"type": text, "count": unsigned} or [type, count] per element.
std::optional<std::string> decode_type_counts(const json& requested, std::vector<an::GenTypeCount>& out) {
  // Returns nullopt on success, else a message without the argument's name, which the caller adds.
  // Elements decoded before a bad one stay in out, so a caller must drop out after a failure.
  if (!requested.is_array()) return "invalid type: map, expected a sequence";
  for (const auto& el : requested) {
    // Both point into requested instead of copying, so the object form and the pair form share the
    // type checks below.
    const json* type = nullptr;
    const json* count = nullptr;
    if (el.is_object()) {
      if (auto it = el.find("type"); it != el.end()) type = &*it;
      if (auto it = el.find("count"); it != el.end()) count = &*it;
      // Type is looked at first, so an object lacking both members is reported for `type`. Further
      // members are ignored.
      if (!type) return "missing field `type`";
      if (!count) return "missing field `count`";
    } else if (el.is_array() && el.size() == 2) {
      // The pair form goes by position: ["brand", 3] asks for 3 questions of type "brand". An
      // array of any other length falls to the refusal below.
      type = &el[0];
      count = &el[1];
    } else {
      return "invalid type, expected struct GenTypeSpec";
    }
    if (!type->is_string()) return "invalid type, expected a string";
    // The library may hold a non-negative integer as signed, for instance when it was built from
    // an int, hence the second test. So 3 passes in either form, while -1 and 3.0 are refused.
    if (!count->is_number_unsigned() && !(count->is_number_integer() && count->get<int64_t>() >= 0)) {
      return "invalid value, expected u64";
    }
    // Negative counts are gone by now, so the conversion to unsigned cannot wrap into a huge
    // number.
    out.push_back({type->get<std::string>(), count->get<uint64_t>()});
  }
  return std::nullopt;
}

json ai_generate_questions(CommandContext& ctx, const CommandArgs& args) {
  an::QuestionGenRequest req;
  req.project_id = args.text("projectId");
  req.avoid = args.opt_texts("avoid");
  // Without type counts the domain code uses its default allocation; the first name given wins.
  for (const char* key : kTypeCountsKeys) {
    const json* counts = args.opt_structured(key);
    if (!counts) continue;
    // Engaged before decoding, so an empty list reaches the domain code as a present but empty
    // allocation, distinct from no type counts at all.
    req.type_counts.emplace();
    // The refusal names the key the caller really used, `spec` or `typeCounts`.
    if (auto bad = decode_type_counts(*counts, *req.type_counts)) throw ctx.invalid_args(key, *bad);
    // Once `spec` is found, `typeCounts` is not even read, so a malformed value there goes
    // unreported.
    break;
  }
  req.group = args.opt_text("group");
  // Runs before the task entry is made, so a refused group name never gets that far.
  if (req.group) projects::check_group_name(*req.group);
  auto token = std::make_shared<AiCancelToken>();
  // The entry needs a name: a temporary would be destroyed at the end of this statement, before
  // the generation starts. As a local it lives until the call below returns or throws, and the
  // shared token stays valid just as long.
  AiTaskEntry entry(args.text("taskId"), token);
  return an::generate_questions(pool_of(ctx), req, *token);
}

json prepare_variant_probe(CommandContext& ctx, const CommandArgs& args) {
  return an::prepare_variant_probe(pool_of(ctx), {args.text("question"), args.opt_integer("variantCount")});
}

json run_variant_probe(CommandContext& ctx, const CommandArgs& args) {
  // variants is a required list: the caller sends the wordings to run, and nothing here prepares
  // them.
  an::VariantRunRequest req{args.text("projectId"), args.text("question"), args.texts("variants")};
  // The round is worked out from the request's own project before the run starts, so both refer to
  // the same project.
  return an::run_variant_probe(ctx.pool(), req, an::probe_round_for(ctx.pool(), req.project_id));
}

// Each row ties a command name to its handler and declares the arguments the handler reads. Name
// and kind must agree with the handler's calls: opt_integer("batchLimit") goes with OptInteger,
// text("projectId") with Text. A renamed argument has to change in both places. Rows are in name
// order.
const CommandEntry kAnalysisCommands[] = {
    {"ai_generate_questions",
     RunMode::Task,
     Managed::State,
     ai_generate_questions,
     {{"projectId", ArgKind::Text},
      {"avoid", ArgKind::OptTexts},
      {kTypeCountsKeys[0], ArgKind::OptStructured},
      {kTypeCountsKeys[1], ArgKind::OptStructured},
      {"group", ArgKind::OptText},
      {"taskId", ArgKind::Text}}},
    {"analyze_metric_card",
     RunMode::Task,
     Managed::State,
     analyze_metric_card,
     {{"projectId", ArgKind::Text},
      {"metricKey", ArgKind::Text},
      {"metricLabel", ArgKind::Text},
      {"dataJson", ArgKind::Text},
      {"refresh", ArgKind::OptFlag}}},
    {"analyze_pending", RunMode::Task, Managed::State, analyze_pending, {{"batchLimit", ArgKind::OptInteger}}},
    {"count_pending_analysis", RunMode::Task, Managed::State, count_pending_analysis, {}},
    {"get_calibration_questions",
     RunMode::Task,
     Managed::State,
     get_calibration_questions,
     {{"projectId", ArgKind::Text}, {"count", ArgKind::OptInteger}}},
    {"list_calibration", RunMode::Task, Managed::State, list_calibration, {{"projectId", ArgKind::Text}}},
    {"prepare_variant_probe",
     RunMode::Task,
     Managed::State,
     prepare_variant_probe,
     {{"projectId", ArgKind::Text}, {"question", ArgKind::Text}, {"variantCount", ArgKind::OptInteger}}},
    {"run_variant_probe",
     RunMode::Task,
     Managed::State,
     run_variant_probe,
     {{"projectId", ArgKind::Text}, {"question", ArgKind::Text}, {"variants", ArgKind::Texts}}},
    {"submit_calibration",
     RunMode::Task,
     Managed::State,
     submit_calibration,
     {{"projectId", ArgKind::Text}, {"provider", ArgKind::Text}, {"entries", ArgKind::Structured}}},
};

}  // namespace

// The span refers to an array of static storage, so it stays valid for as long as the program
// runs.
std::span<const CommandEntry> analysis_commands() { return kAnalysisCommands; }

}  // namespace veltora
