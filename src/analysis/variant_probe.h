#pragma once
// Variant probe: does a platform reach the same mention verdict when one question is asked in
// other words? Rewrites come from the parser model; verdicts from the string heuristic.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "scheduler/runs.h"

namespace veltora::db {
class DbPool;
}
namespace veltora::platforms {
struct PlatformSpec;
}

namespace veltora::ai {
struct StoredCredential;
}

namespace veltora::analysis {

// Rewrites asked for: 3 when absent, else 1..5.
int64_t variant_count(std::optional<int64_t> requested);

std::string variant_prompt(int64_t n, std::string_view question);

// The rewrites in the model's reply, or an error text (no JSON span, bad JSON, no rewrite).
Expected<std::vector<std::string>, std::string> variants_from_reply(std::string_view reply);

// The probed texts: the trimmed question, then the trimmed non-empty variants, without
// repeats of the text directly before.
std::vector<std::string> variant_texts(std::string_view question, const std::vector<std::string>& variants);

// "已跳过：预估 ¥…" when the run does not fit the budget; nothing when it fits.
std::optional<std::string> variant_budget_refusal(const scheduler::BudgetCheck& budget);

// One platform's verdicts: its display name and, per probed text, whether the brand was
// mentioned in its latest answer (nullopt: no answer to that text).
struct VariantPlatformVerdicts {
  std::string name;
  std::vector<std::optional<bool>> mentioned;
};

// The report. A platform without an answer to some text is left out: counting its missing
// answers as "not mentioned" would make it agree by default.
nlohmann::json variant_report(std::string_view question, const std::vector<std::string>& texts,
                              const std::vector<VariantPlatformVerdicts>& platforms, double cost);

// x rounded to three decimals; non-finite values give JSON null.
nlohmann::json rounded_yuan(double x);

// The platforms a variant probe asks: every credential with a key except deepseek's, limited to
// the platforms the catalogue knows (in credential order).
struct VariantPlatform {
  const platforms::PlatformSpec* platform = nullptr;
  std::string api_key;
  std::string model;
};
std::vector<VariantPlatform> variant_probe_platforms(const std::map<std::string, ai::StoredCredential>& credentials);

struct VariantPrepareRequest {
  std::string question;
  std::optional<int64_t> variant_count;
};

// Asks the parser model for rewrites and prices probing them. Throws Refusal with the user's
// text, or the database error.
nlohmann::json prepare_variant_probe(db::DbPool& pool, const VariantPrepareRequest& request);

// Probes the texts once on every variant platform and returns the summed estimated cost of the
// round; throws with the round's error text when it fails.
using VariantRound = std::function<double(const std::vector<std::string>& texts,
                                          const std::vector<VariantPlatform>& platforms)>;

// The production round: one sample per text on every platform through the HTTP adapter, under a
// task id of its own that nobody is told (so it cannot be cancelled), without progress events.
VariantRound probe_round_for(db::DbPool& pool, const std::string& project_id);

struct VariantRunRequest {
  std::string project_id;
  std::string question;
  std::vector<std::string> variants;
};

// Checks the monthly budget, runs the round, analyses what it stored and reports per platform
// whether the mention verdict held across the wordings. Throws Refusal with the user's text, or
// the database error.
nlohmann::json run_variant_probe(db::DbPool& pool, const VariantRunRequest& request, const VariantRound& round);

}  // namespace veltora::analysis
