#pragma once
// AI question generation: the per-type allocation of one batch, the prompt, reading the model's
// list, and the checks a proposed question must pass before it joins the pool.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {
class AiCancelToken;
}
namespace veltora::db {
class DbPool;
}

namespace veltora::analysis {

inline constexpr uint64_t kGenBatchTotal = 30;
inline constexpr uint64_t kGenPerTypeMax = 15;
inline constexpr std::size_t kGenKnowledgeCap = 3500;
inline constexpr uint32_t kGenMaxTokens = 3200;
inline constexpr float kGenTemperature = 0.8f;
inline constexpr long kGenTimeoutSeconds = 300;

// One requested or allocated (canonical type, count) pair; types are "brand", "category",
// "competitor".
struct GenTypeCount {
  std::string type;
  uint64_t count = 0;
};

struct GenAllocation {
  std::vector<GenTypeCount> pairs;
  std::vector<std::string> warnings;
  uint64_t total = 0;
};

// The allocation for the requested counts, types already canonical (nullopt: none given). Fails
// (nullopt, `error` set) when nothing is allocated.
std::optional<GenAllocation> allocate_questions(const std::optional<std::vector<GenTypeCount>>& requested,
                                                bool has_competitors, std::string& error);

// Recommendation and consultation questions of a category section of n questions.
struct CategorySplit {
  uint64_t recommend = 0;
  uint64_t consult = 0;
};
CategorySplit split_category(uint64_t n);

struct GenProfile {
  std::string brand_name;
  std::vector<std::string> aliases;
  std::vector<std::string> competitors;
  std::string website;
  std::string description;
};

// The user message: profile, optional blocks and one section per allocation pair.
std::string question_gen_user_prompt(const GenProfile& profile, std::string_view knowledge,
                                     const std::optional<std::vector<std::string>>& avoid,
                                     const GenAllocation& allocation);

// The request body: system and user message, max_tokens 3200, temperature 0.8.
std::string question_gen_request_body(std::string_view model, std::string_view user_prompt);

// Reads a successful reply body into the proposed items, or fails with the error text.
std::optional<nlohmann::json> question_gen_items(std::string_view body, std::string& error);

// Full Unicode lower-casing of the whole text.
using LowerFn = std::function<std::string(std::string_view)>;
// The letters-and-digits key that decides whether two questions are the same.
using KeyFn = std::function<std::string(std::string_view)>;
// The canonical type of a free-text type.
using TypeFn = std::function<std::string(std::string_view)>;

struct GenCandidate {
  std::string question;  // trimmed
  std::string type;      // canonical
};

// Walks the proposed items in order: drops non-questions, repeats (of the pool or of this batch)
// and type misfits; stops at 30 accepted.
struct GenAcceptance {
  std::vector<GenCandidate> accepted;
  uint64_t misfits = 0;
};
GenAcceptance accept_generated(const nlohmann::json& items, const GenProfile& profile,
                               const std::vector<std::string>& existing_keys, const KeyFn& key,
                               const LowerFn& lower, const TypeFn& type_of);

// Warnings after insertion: misfits, then a missing recommendation intent among >= 4 category
// questions.
void append_outcome_warnings(const std::vector<GenCandidate>& inserted, uint64_t misfits,
                             std::vector<std::string>& warnings);

struct QuestionGenRequest {
  std::string project_id;
  std::optional<std::vector<GenTypeCount>> type_counts;  // types as the caller wrote them
  std::optional<std::vector<std::string>> avoid;
  std::optional<std::string> group;
};

// Drafts questions with the parser model and adds the acceptable ones to the pool. Stops with
// "已取消生成" at the next wait once `token` is cancelled. Throws Refusal with the user's text,
// or the database error.
nlohmann::json generate_questions(db::DbPool& pool, const QuestionGenRequest& request, AiCancelToken& token);

}  // namespace veltora::analysis
