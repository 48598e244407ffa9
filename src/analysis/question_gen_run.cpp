// The generation run: profile, parser platform, one request, then the pool.

#include <map>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "analysis/gen_request.h"
#include "analysis/question_gen.h"
#include "analysis/texts.h"
#include "analysis/verdict.h"
#include "core/json_util.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/question_type.h"
#include "database/repos/brand_knowledge.h"
#include "database/repos/projects.h"
#include "database/repos/question_pool.h"
#include "platforms/catalog.h"
#include "process/ai_tasks.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

// Every wait of the run starts here: a cancelled run stops before it waits.
void check(const AiCancelToken& token) {
  if (token.cancelled()) throw Refusal(texts::kGenCancelled);
}

// The counts object gets a key just for types that occur in the batch, so a reader must take a
// missing type as zero.
json result_document(const std::string& provider, const platforms::PlatformSpec& platform, const std::string& model,
                     const std::vector<GenCandidate>& inserted, const std::vector<std::string>& warnings) {
  json questions = json::array();
  json counts = json::object();
  for (const auto& q : inserted) {
    json item = json::object();
    item["question"] = q.question;
    item["type"] = q.type;
    questions.push_back(std::move(item));
    // A type not yet seen reads as 0, so three brand questions store 1, 2 and then 3 under
    // "brand".
    counts[q.type] = counts.value(q.type, 0) + 1;
  }
  json out = json::object();
  out["provider"] = provider;
  out["providerName"] = std::string(platform.name);
  out["model"] = model;
  out["questions"] = std::move(questions);
  out["counts"] = std::move(counts);
  out["warnings"] = warnings;
  return out;
}

}  // namespace

// Refusals that need no model come first: brand name, allocation, parser key and platform. Then
// one request is sent, its reply is read, and the pool is written last, so a failure before that
// point leaves the pool as it was.
json generate_questions(db::DbPool& pool, const QuestionGenRequest& req, AiCancelToken& token) {
  check(token);
  db::ProjectProfile stored = db::get_project_profile(pool, req.project_id);
  GenProfile profile{stored.brand_name, db::parse_name_list(stored.aliases), db::parse_name_list(stored.competitors),
                     stored.website, stored.description};
  // A name of nothing but whitespace counts as missing. The trimmed copy serves this test alone;
  // the profile keeps the name as stored.
  if (trim_ws(profile.brand_name).empty()) throw Refusal(texts::kGenErrNoBrand);

  std::optional<std::vector<GenTypeCount>> requested;
  // An absent list stays nullopt, while a given but empty list becomes an engaged, empty vector.
  // allocate_questions is told the two apart, and it expects canonical types, hence the mapping
  // here.
  if (req.type_counts) {
    requested.emplace();
    for (const auto& item : *req.type_counts) {
      requested->push_back({db::normalize_question_type(item.type), item.count});
    }
  }
  std::string error;
  auto allocation = allocate_questions(requested, !profile.competitors.empty(), error);
  if (!allocation) throw Refusal(error);

  check(token);
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (!setup.provider) throw Refusal(texts::kGenErrNoKey);
  const platforms::PlatformSpec* platform = platforms::platform_by_id(*setup.provider);
  if (!platform) throw Refusal(texts::kGenErrPlatform);
  // Unlike the other parser-model calls, generation always asks the catalogue's base URL; a custom
  // base URL stored for the platform is not used here. The stored model still applies.
  auto credential = setup.credentials.find(*setup.provider);
  // Stays empty when the platform has no stored credential entry.
  const std::string stored_model = credential == setup.credentials.end() ? "" : credential->second.model;
  const ai::ParserEndpoint endpoint = ai::parser_endpoint(platform->base_url, platform->default_model, {}, stored_model);

  check(token);
  std::string knowledge = db::load_brand_fact_block(pool, req.project_id, kGenKnowledgeCap);
  std::string user_prompt = question_gen_user_prompt(profile, knowledge, req.avoid, *allocation);
  // The cancel text travels with the token, so a cancel during the request can be reported in the
  // same words as one caught by check.
  std::string body = send_generation_request(endpoint, *setup.provider, setup.trimmed_key().value_or(""),
                                             question_gen_request_body(endpoint.model, user_prompt),
                                             std::chrono::seconds(kGenTimeoutSeconds),
                                             {texts::kGenErrTimeout, texts::kGenCancelled}, token);

  auto items = question_gen_items(body, error);
  if (!items) throw Refusal(error);

  // Last point at which a cancel is noticed. One that arrives during the insertion below no longer
  // stops the run, and the stored batch is returned as usual.
  check(token);
  // Judged against the pool inside the transaction that stores the batch, so a question another
  // writer adds meanwhile is not stored twice; the batch is stored whole or not at all.
  GenAcceptance accepted;
  const std::string group = req.group.value_or("");
  // The callback hands its verdict out through the captured variable, because the misfit count and
  // accepted list are needed after the call. It assigns instead of appending, so a repeated call
  // would replace the earlier verdict.
  const auto added =
      db::insert_questions_picked(pool, req.project_id, [&](const std::unordered_set<std::string>& texts) {
        std::vector<std::string> existing;
        existing.reserve(texts.size());
        // The pool's texts are turned into the same keys that accept_generated computes for new
        // questions; comparing raw text with keys would let repeats through.
        for (const auto& text : texts) existing.push_back(alnum_key(text));
        accepted = accept_generated(*items, profile, existing, alnum_key, lower_full, [](std::string_view t) {
          return std::string(db::normalize_question_type(t));
        });
        std::vector<db::NewQuestion> picked;
        for (const auto& q : accepted.accepted) picked.push_back({q.question, q.type, group});
        return picked;
      });
  // Tested before the empty batch, since a missing project could also leave nothing accepted and
  // would then be reported with the wrong text.
  if (!added) throw Refusal(texts::kGenErrNoProject);
  // Moves out the list alone; the misfit count stays readable for the warnings below.
  std::vector<GenCandidate> inserted = std::move(accepted.accepted);
  if (inserted.empty()) throw Refusal(texts::kGenErrNothing);
  // Allocation warnings keep their place at the front, and the outcome warnings are appended after
  // them.
  std::vector<std::string> warnings = std::move(allocation->warnings);
  append_outcome_warnings(inserted, accepted.misfits, warnings);
  return result_document(*setup.provider, *platform, endpoint.model, inserted, warnings);
}

}  // namespace veltora::analysis
