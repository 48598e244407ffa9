// Source authority: one parser-model call over the most cited domains and its cached answer.

#include "sources/source_authority.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "database/pool.h"
#include "database/repos/citations.h"
#include "database/settings.h"
#include "sources/model_call.h"
#include "sources/texts.h"

namespace veltora::sources {

namespace {

constexpr const char* kLogTarget = "veltora_lib::sources::source_authority";
constexpr float kTemperature = 0.2f;
constexpr uint32_t kMaxTokens = 600;

}  // namespace

nlohmann::json get_source_authority(db::DbPool& pool, const std::string& project_id) {
  std::optional<std::string> stored = db::get_setting(pool, db::setting_keys::source_authority_key(project_id));
  if (!stored) return nullptr;
  return parse_json(*stored).value_or(nullptr);
}

std::string authority_prompt(std::vector<db::ProviderDomainCount> rows) {
  // Sorting comes before the cut, so the rows dropped are the least cited. Counts are not summed
  // per host: a host listed for two platforms takes two of the places. Equal counts keep the order
  // the caller gave.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  if (rows.size() > kAuthorityDomainLimit) rows.resize(kAuthorityDomainLimit);
  std::string prompt(texts::kAuthorityPrompt);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The separator goes before every entry except the first, so the list handed to the model has
    // no trailing one.
    if (i) prompt += texts::kListSeparator;
    prompt += rows[i].domain;
  }
  return prompt;
}

nlohmann::json score_source_authority(db::DbPool& pool, const std::string& project_id) {
  std::vector<db::ProviderDomainCount> rows = db::citations_by_provider(pool, project_id);
  // Refused before a prompt is built, so a project without citations never costs a model call.
  if (rows.empty()) throw Refusal(texts::kNoCitations);
  const std::string prompt = authority_prompt(std::move(rows));
  const std::string reply = ask_parser_model(pool, {prompt, kTemperature, kMaxTokens, texts::kAuthorityNoParser});
  // The reply is parsed before anything is stored: one that fails here leaves by exception and the
  // earlier entry stays in the settings.
  nlohmann::json scores = braced_object(reply, texts::kAuthorityNotJson);
  try {
    // Stored as text under the same key that get_source_authority reads and parses back.
    db::set_setting(pool, db::setting_keys::source_authority_key(project_id), dump_compact(scores));
  } catch (const std::exception& e) {
    // The scoring is still shown; the page simply finds the older entry next time.
    VLOG_WARN(kLogTarget, texts::kLogAuthorityStoreFailed, e.what());
  }
  return scores;
}

}  // namespace veltora::sources
