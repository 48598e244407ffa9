/*
 * Compares what AI platforms say about a brand with the project's own description and knowledge
 * entries. prepare_fact_check has the parser model write questions and returns them with a cost
 * estimate; run_fact_check takes its questions as an argument, so each step rebuilds the fact
 * source and the platform list from the database. A run passes the budget check, then the probe
 * round, reads the stored answers back by run id, has them judged in one call and reduces the
 * model's JSON to known fields. Both model calls go through run_parser_prompt and
 * parse_model_json, which turn bad setup or bad output into a Refusal.
 */
#include "knowledge/fact_check.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "auth/vault.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/numfmt.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/repos/brand_knowledge.h"
#include "database/repos/projects.h"
#include "knowledge/texts.h"
#include "probe/adapter.h"
#include "probe/cost.h"
#include "probe/round_inputs.h"
#include "probe/round_lock.h"
#include "scheduler/runs.h"

namespace veltora::knowledge {

using nlohmann::json;

namespace {

constexpr uint32_t kQuestionMaxTokens = 400;
constexpr float kQuestionTemperature = 0.3f;
constexpr uint32_t kJudgeMaxTokens = 1200;
constexpr float kJudgeTemperature = 0.2f;

// Yuan to 3 decimals, half away from zero; null when not finite.
json yuan_3(double x) {
  const double rounded = round_half_away(x, 3);
  return std::isfinite(rounded) ? json(rounded) : json(nullptr);
}

// Planning and running both load their keys here, so the platforms priced in the plan are picked
// by the same rule as those probed.
probe::PlatformKeyMap probe_keys(db::DbPool& pool) {
  return probe::load_probe_platform_keys(pool, auth::existing_master_key());
}

// Reads back only the answers of the given runs, so snapshots from earlier rounds of the project
// never mix in. The join supplies the provider, which is taken from the run's row.
std::vector<FactAnswerRow> answer_rows(db::DbPool& pool, const std::vector<std::string>& run_ids) {
  std::vector<FactAnswerRow> rows;
  if (run_ids.empty()) return rows;
  std::string sql =
      "SELECT pr.provider, s.question_text, s.content FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
      "WHERE s.run_id IN (";
  // Only placeholders enter the SQL text: three ids give "?,?,?". The ids are bound below, where
  // parameters count from 1, hence i + 1.
  for (std::size_t i = 0; i < run_ids.size(); ++i) sql += i ? ",?" : "?";
  // The rowid settles ties between equal times, so the judging prompt keeps a stable order.
  sql += ") ORDER BY s.created_at, s.rowid";
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  for (std::size_t i = 0; i < run_ids.size(); ++i) st.bind(static_cast<int>(i) + 1, run_ids[i]);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2)});
  return rows;
}

// An integer that fits a signed 64-bit value, else 0.
int64_t correct_count(const json& value) {
  auto it = value.is_object() ? value.find("correct_count") : value.end();
  if (!value.is_object() || it == value.end()) return 0;
  // The unsigned case must come first, because is_number_integer() is also true for unsigned
  // values and get<int64_t>() would wrap a large one. 9223372036854775808 gives 0 here. A float
  // such as 5.0 or a text "5" falls through to 0, while a negative integer is returned as it is.
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

// The model's list as the page can show it: a value that is not a list becomes an empty one, and an
// item stays only as an object with a claim or a quotation; of its fields only the texts are kept, in
// the order the prompt names them.
nlohmann::ordered_json well_formed_discrepancies(const json& verdict) {
  // The ordered type keeps keys in insertion order; plain json would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const auto it = verdict.is_object() ? verdict.find("discrepancies") : verdict.end();
  if (!verdict.is_object() || it == verdict.end() || !it->is_array()) return out;
  for (const json& item : *it) {
    if (!item.is_object()) continue;
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    for (const char* key : {"platform", "question", "claim", "evidence", "correction"}) {
      // A field of another type is dropped, not converted: {"claim":"x","platform":3} is kept as
      // {"claim":"x"}.
      const auto field = item.find(key);
      if (field != item.end() && field->is_string()) kept[key] = *field;
    }
    // contains() has to be tested first: on this non-const object kept[key] would insert a null
    // member, and get_ref would then throw. An empty text counts as not said.
    const auto said = [&](const char* key) { return kept.contains(key) && !kept[key].get_ref<const std::string&>().empty(); };
    if (said("claim") || said("evidence")) out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace

// A description alone is returned without the heading; with both parts the text is description,
// blank line, heading, block. With both empty the result is still the heading and a line break, so
// whether there is a source has to be tested on the inputs, as prepare_fact_check does.
std::string build_fact_source(std::string_view description, std::string_view knowledge_block) {
  const std::string_view d = trim_ws(description);
  const std::string_view k = trim_ws(knowledge_block);
  std::string out;
  if (!d.empty() && k.empty()) return std::string(d);
  if (!d.empty()) out.append(d).append("\n\n");
  out.append(texts::kFactSourceHeading).append("\n").append(k);
  return out;
}

// Walks the catalogue and not the key map, which gives the catalogue order. An entry with an empty
// api_key counts as no key. The pointers refer to the catalogue's own entries and must not outlive
// them.
std::vector<const platforms::PlatformSpec*> keyed_platforms(const probe::PlatformKeyMap& keys) {
  std::vector<const platforms::PlatformSpec*> out;
  for (const auto& platform : platforms::platform_catalog()) {
    auto it = keys.find(std::string(platform.id));
    if (it != keys.end() && !it->second.api_key.empty()) out.push_back(&platform);
  }
  return out;
}

// The 1 is the sample count and must match the 1 given to run_probe_round, or the budget check
// would price a different round from the one that runs. The sum stays unrounded because the budget
// check uses it too.
double estimate_fact_check_cost(const std::vector<const platforms::PlatformSpec*>& platforms, uint64_t questions) {
  double sum = 0;
  for (const auto* p : platforms) sum += probe::estimate_platform_cost(*p, questions, 1).est_cost;
  return sum;
}

// Provider and key are checked before the client is built, so a setup problem costs no request.
// The provider travels back with the text because generate_geo_assets reports it to its caller.
ParserAnswer run_parser_prompt(db::DbPool& pool, std::string_view prompt, const ParserPromptOptions& options) {
  const ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (!setup.provider) throw Refusal(options.no_parser);
  const std::optional<std::string> key = setup.trimmed_key();
  if (!key) throw Refusal(texts::kParserConfig);
  const http::Client client;
  const ai::ModelReply reply =
      ai::call_parser_model(pool, client, *setup.provider, *key, prompt, options.temperature, options.max_tokens);
  // For an error reply the value holds the failure text, so this test has to come before the value
  // is used as an answer.
  if (reply.is_error()) throw Refusal(reply.value);
  if (!reply.is_text()) throw Refusal(texts::kParserNoAnswer);
  return {*setup.provider, reply.value};
}

// Prose around the object is cut away: from `Result: {"a":1} done` only `{"a":1}` reaches the
// parser.
json parse_model_json(std::string_view answer) {
  const std::optional<std::string_view> span = ai::braced_span(answer);
  if (!span) throw Refusal(texts::kNotJson);
  auto value = ai::parse_model_output(*span);
  if (!value) throw Refusal(value.error());
  return std::move(*value);
}

std::optional<std::vector<std::string>> read_fact_questions(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("questions");
  if (it == value.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string()) continue;
    out.push_back(element.get<std::string>());
    // Only strings are counted, so other elements use up no place: [1,"a","b"] gives "a" and "b".
    // The cap also bounds the cost of the plan, which is priced on this list.
    if (out.size() == kMaxFactQuestions) break;
  }
  return out;
}

std::string fact_question_prompt(std::string_view brand_name, std::string_view fact_source) {
  std::string s;
  s.append(texts::kFactQuestionPrompt0).append(texts::kFactQuestionPrompt1).append(texts::kFactQuestionPrompt2);
  s.append("\n\n").append(texts::kFactBrand).append(brand_name).append("\n").append(texts::kFactSource).append(fact_source);
  return s;
}

std::string fact_answers_text(const std::vector<FactAnswerRow>& rows) {
  std::string s;
  for (const auto& row : rows) {
    const platforms::PlatformSpec* platform = platforms::platform_by_id(row.provider);
    s.append("【").append(platform ? platform->name : std::string_view(row.provider)).append("｜");
    // The cut counts characters, not bytes, so a multi-byte character is never split.
    s.append(row.question).append("】\n").append(take_scalars(row.content, kAnswerChars)).append("\n\n");
  }
  return s;
}

std::string judging_prompt(std::string_view brand_name, std::string_view fact_source, std::string_view answers_text) {
  std::string s;
  s.append(texts::kJudge0).append(brand_name).append(texts::kJudge1).append(texts::kJudge2).append(texts::kJudge3);
  s.append("\n\n").append(texts::kJudgeSource).append(fact_source).append("\n\n").append(texts::kJudgeAnswers);
  s.append("\n").append(answers_text);
  return s;
}

// Amounts are printed with three decimals and the budget with two: estimate 0.5, spent 1.25 and
// budget 1.5 appear as 0.500, 1.250 and 1.50.
std::optional<std::string> fact_budget_refusal(const scheduler::BudgetCheck& budget) {
  if (!budget.over()) return std::nullopt;
  return fmt::format("{}{:.3f}{}{:.3f}{}{:.2f}", texts::kFactBudget0, budget.estimate, texts::kFactBudget1,
                     budget.spent, texts::kFactBudget2, budget.budget);
}

json prepare_fact_check(db::DbPool& pool, const std::string& project_id) {
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  const std::string block = db::load_brand_fact_block(pool, project_id, kFactBlockCap);
  if (trim_ws(profile.description).empty() && trim_ws(block).empty()) throw Refusal(texts::kFactNoSource);
  const std::string source = build_fact_source(profile.description, block);
  // Paused platforms are left out: they are neither planned nor probed.
  const auto platforms = keyed_platforms(probe_keys(pool));
  // Tested before the parser call, so no model request is spent on a plan that no platform could
  // carry out.
  if (platforms.empty()) throw Refusal(texts::kFactNoPlatformsPlan);

  const ParserAnswer answer = run_parser_prompt(pool, fact_question_prompt(profile.brand_name, source),
                                                {kQuestionMaxTokens, kQuestionTemperature, texts::kFactNoParserPlan});
  const auto questions = read_fact_questions(parse_model_json(answer.text));
  if (!questions || questions->empty()) throw Refusal(texts::kFactNoQuestions);

  json names = json::array();
  for (const auto* p : platforms) names.push_back(std::string(p->name));
  json out = json::object();
  out["questions"] = *questions;
  // Priced on the questions actually read: 8 questions on 3 platforms are estimated as 24 answers.
  out["estCost"] = yuan_3(estimate_fact_check_cost(platforms, questions->size()));
  out["platforms"] = std::move(names);
  return out;
}

nlohmann::ordered_json run_fact_check(db::DbPool& pool, const std::string& project_id,
                                      const std::vector<std::string>& questions) {
  if (questions.empty()) throw Refusal(texts::kFactEmptyQuestions);
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  const std::string source = build_fact_source(profile.description, db::load_brand_fact_block(pool, project_id, kFactBlockCap));
  const probe::PlatformKeyMap keys = probe_keys(pool);
  const auto platforms = keyed_platforms(keys);
  if (platforms.empty()) throw Refusal(texts::kFactNoPlatformsRun);

  // Computed afresh, since the list passed in need not be the planned one and the keys may have
  // changed since.
  const double estimate = estimate_fact_check_cost(platforms, questions.size());
  const auto budget = scheduler::check_automation_budget(pool, "事实核查", estimate);
  if (auto refusal = fact_budget_refusal(budget)) throw Refusal(*refusal);
  // Stands outside the try block, so its error keeps its own type and text instead of becoming the
  // probe failure text.
  db::require_project(pool, project_id);

  std::vector<probe::PlatformRunStats> stats;
  try {
    const std::string task_id = new_uuid_v4();
    // The lock object lives to the end of the try block: it spans the round but not the judging
    // call that follows.
    const probe::RoundLock joined = probe::join_project_round(pool, project_id, probe::RoundStarter::FactCheck, task_id);
    stats = probe::run_probe_round(task_id, pool, project_id, {questions, platforms, 1}, keys,
                                   std::make_shared<probe::HttpProbeAdapter>(http::build_http_client()), {});
  } catch (const std::exception& e) {
    throw Refusal(std::string(texts::kFactProbeFailed) + e.what());
  }
  // Adds up the round's platform costs only; the judging call is not part of it.
  double cost = 0;
  std::vector<std::string> run_ids;
  for (const auto& s : stats) {
    cost += s.est_cost;
    run_ids.push_back(s.run_id);
  }
  const std::vector<FactAnswerRow> rows = answer_rows(pool, run_ids);
  const ParserAnswer answer = run_parser_prompt(pool, judging_prompt(profile.brand_name, source, fact_answers_text(rows)),
                                                {kJudgeMaxTokens, kJudgeTemperature, texts::kFactNoParserRun});
  const json verdict = parse_model_json(answer.text);

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["discrepancies"] = well_formed_discrepancies(verdict);
  out["correctCount"] = correct_count(verdict);
  // The rows that went into the judging prompt; a "【" inside an answer is no answer of its own.
  out["totalAnswers"] = static_cast<int64_t>(rows.size());
  // Rounded once, after adding up: three costs of 0.0004 give 0.001, where rounding each first
  // would give 0.
  out["cost"] = yuan_3(cost);
  return out;
}

}  // namespace veltora::knowledge
