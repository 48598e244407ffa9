// The variant probe's two commands over the stored credentials, the parser model and a probe round.

#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "analysis/analysis_pass.h"
#include "analysis/texts.h"
#include "analysis/variant_probe.h"
#include "analysis/verdict.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "database/settings.h"
#include "platforms/catalog.h"
#include "probe/adapter.h"
#include "probe/cost.h"
#include "probe/round.h"
#include "probe/round_lock.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

constexpr const char* kLogTarget = "veltora_lib::analysis::variant";
// Upper limit handed to the analysis pass that follows a round.
constexpr int64_t kVariantAnalyzeLimit = 200;
constexpr float kRewriteTemperature = 0.4f;
constexpr uint32_t kRewriteMaxTokens = 400;

// Prices one sample per text, the same sample count that probe_round_for requests. Both commands
// use this sum, so the price shown beforehand and the one checked against the budget follow the
// same rule.
double estimate(const std::vector<VariantPlatform>& platforms, uint64_t questions) {
  double sum = 0;
  for (const auto& p : platforms) sum += probe::estimate_platform_cost(*p.platform, questions, 1).est_cost;
  return sum;
}

// The newest stored answer of the platform to exactly this question text in the project.
std::optional<std::string> latest_answer(db::DbPool& pool, const std::string& project_id, const std::string& provider,
                                         const std::string& text) {
  auto conn = pool.acquire();
  // The run supplies project and provider, the question pool supplies the wording. The match is on
  // the full text, so the caller must pass the wording exactly as it was probed. The query does
  // not filter by run: the newest row wins across all runs of that project and provider.
  auto st = conn->prepare(
      "SELECT s.content FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
      "JOIN question_pool qp ON qp.id = s.question_id WHERE pr.project_id = ?1 AND pr.provider = ?2 "
      "AND qp.question = ?3 ORDER BY s.created_at DESC LIMIT 1");
  st.bind_all(project_id, provider, text);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

}  // namespace

std::vector<VariantPlatform> variant_probe_platforms(const std::map<std::string, ai::StoredCredential>& credentials) {
  std::vector<VariantPlatform> out;
  for (const auto& [id, cred] : credentials) {
    if (cred.api_key.empty() || id == "deepseek") continue;
    // An id the catalogue does not know is skipped silently. The entry keeps the catalogue's
    // pointer, so the spec must outlive the list, while key and model are stored in the entry
    // itself.
    if (const platforms::PlatformSpec* platform = platforms::platform_by_id(id)) {
      out.push_back({platform, cred.api_key, cred.model});
    }
  }
  return out;
}

json prepare_variant_probe(db::DbPool& pool, const VariantPrepareRequest& req) {
  std::string question(trim_ws(req.question));
  if (question.empty()) throw Refusal(texts::kVariantErrNoQuestion);
  int64_t n = variant_count(req.variant_count);
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (!setup.provider) throw Refusal(texts::kVariantErrNoParser);
  auto key = setup.trimmed_key();
  if (!key) throw Refusal(texts::kVariantErrParserConfig);

  // Question, parser and key have been checked by now, so those refusals happen without a model
  // call.
  http::Client client;
  ai::ModelReply reply = ai::call_parser_model(pool, client, *setup.provider, *key, variant_prompt(n, question),
                                       kRewriteTemperature, kRewriteMaxTokens);
  // The error case comes first because value then holds the error text, which must not be parsed
  // as a reply.
  if (reply.is_error()) throw Refusal(reply.value);
  if (!reply.is_text()) throw Refusal(texts::kVariantErrNoReply);
  auto variants = variants_from_reply(reply.value);
  if (!variants) throw Refusal(variants.error());

  auto platforms = variant_probe_platforms(setup.credentials);
  if (platforms.empty()) throw Refusal(texts::kVariantErrNoPlatforms);
  // The original question is probed too: three rewrites make four texts, each priced on every
  // platform.
  auto total = static_cast<int64_t>(variants->size()) + 1;
  json names = json::array();
  for (const auto& p : platforms) names.push_back(std::string(p.platform->name));

  json out = json::object();
  out["original"] = question;
  out["variants"] = *variants;
  out["platforms"] = std::move(names);
  out["totalQuestions"] = total;
  out["estCost"] = rounded_yuan(estimate(platforms, static_cast<uint64_t>(total)));
  return out;
}

VariantRound probe_round_for(db::DbPool& pool, const std::string& project_id) {
  // The pool is captured by reference, so the returned function must not outlive it; the project
  // id is copied.
  return [&pool, project_id](const std::vector<std::string>& texts, const std::vector<VariantPlatform>& platforms) {
    // The platform list starts empty and is filled below, in step with the key map, so each
    // requested platform has its key and model under its id.
    probe::ProbeRoundRequest request{texts, {}, 1};
    probe::PlatformKeyMap keys;
    for (const auto& p : platforms) {
      request.platforms.push_back(p.platform);
      keys[std::string(p.platform->id)] = {p.api_key, p.model};
    }
    const std::string task_id = new_uuid_v4();
    db::require_project(pool, project_id);
    // The named local lives until the lambda returns, so it covers the whole round. An unnamed
    // temporary would be destroyed at the end of this statement, before the round starts.
    const probe::RoundLock joined = probe::join_project_round(pool, project_id, probe::RoundStarter::Variant, task_id);
    auto adapter = std::make_shared<probe::HttpProbeAdapter>(http::build_http_client());
    double cost = 0;
    for (const auto& stats : probe::run_probe_round(task_id, pool, project_id, request, keys, adapter, {})) {
      cost += stats.est_cost;
    }
    return cost;
  };
}

json run_variant_probe(db::DbPool& pool, const VariantRunRequest& req, const VariantRound& round) {
  std::vector<std::string> texts = variant_texts(req.question, req.variants);
  auto platforms = variant_probe_platforms(ai::load_credentials(pool));
  if (platforms.empty()) throw Refusal(texts::kVariantErrNoPlatforms);

  double est = estimate(platforms, texts.size());
  const auto budget = scheduler::check_automation_budget(pool, "变体探测", est);
  // Refusing here, before the round, means that a run over budget sends no probes.
  if (auto refusal = variant_budget_refusal(budget)) throw Refusal(*refusal);

  double cost = 0;
  try {
    cost = round(texts, platforms);
  } catch (const Refusal&) {
    // A Refusal already carries the user's text, so it passes on without the failure prefix added
    // below.
    throw;
  } catch (const std::runtime_error& e) {
    throw Refusal(std::string(texts::kVariantProbeFailed) + e.what());
  }
  // A failure here is only logged. The report does not need this pass, since the verdicts below
  // are computed directly from the stored answers.
  try {
    analyze_pending_snapshots(pool, kVariantAnalyzeLimit);
  } catch (const std::exception& e) {
    VLOG_WARN(kLogTarget, "[Analysis] {}", e.what());
  }

  db::ProjectProfile profile = db::get_project_profile(pool, req.project_id);
  std::vector<std::string> competitors = db::parse_name_list(profile.competitors);
  std::vector<VariantPlatformVerdicts> verdicts;
  for (const auto& p : platforms) {
    VariantPlatformVerdicts v{std::string(p.platform->name), {}};
    for (const auto& text : texts) {
      std::optional<std::string> answer;
      // A failed read ends like a missing answer: nullopt is stored, and variant_report then
      // leaves the whole platform out. One unreadable answer therefore does not abort the report
      // for the others.
      try {
        answer = latest_answer(pool, req.project_id, std::string(p.platform->id), text);
      } catch (const db::DbError& e) {
        VLOG_WARN(kLogTarget, "[Analysis] 变体探测读取 {} 的回答失败，按未提及: {}", p.platform->id, e.what());
        answer.reset();
      }
      if (answer) {
        // Only the mention flag is used. No aliases are passed, so the brand name itself must
        // occur in the answer; competitors can change the rank but not this flag.
        v.mentioned.push_back(heuristic_verdict(*answer, profile.brand_name, {}, competitors).mentioned);
      } else {
        // The gap must be stored, not skipped, to keep the verdicts aligned with the texts by
        // index.
        v.mentioned.push_back(std::nullopt);
      }
    }
    verdicts.push_back(std::move(v));
  }
  // Reports the cost returned by the round, not the estimate used for the budget check.
  return variant_report(req.question, texts, verdicts, cost);
}

}  // namespace veltora::analysis
