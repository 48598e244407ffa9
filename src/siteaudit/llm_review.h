#pragma once
// The parser model's judgement of how easily AI assistants can quote a site's home page: one call
// through ai::call_parser_model, the reply read into a score, a few strengths and a few fixes.
// Optional in every respect: no usable reply gives no review, and a failure is the caller's to drop.
//
//   auto review = siteaudit::llm_review_site(pool, client, provider, key, brand, home_text);
//   if (review && *review) store(siteaudit::ai_review_text(**review));

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}
namespace veltora::http {
class Client;
}
namespace veltora::ai {
struct ModelReply;
}

namespace veltora::siteaudit {

struct AiReview {
  int64_t score = 0;  // 0 to 100
  std::vector<std::string> strengths;  // at most kMaxStrengths, in the model's order
  std::vector<std::string> fixes;      // at most kMaxFixes
};

inline constexpr size_t kReviewExcerptChars = 3500;
inline constexpr float kReviewTemperature = 0.2f;
inline constexpr uint32_t kReviewMaxTokens = 700;
inline constexpr size_t kMaxStrengths = 3;
inline constexpr size_t kMaxFixes = 5;

// The one user message: the brand and the first kReviewExcerptChars characters of the text.
std::string review_prompt(std::string_view brand, std::string_view site_text);

// A review, none (no usable content), or an error: the call's own, or the JSON reader's for a
// brace span that does not parse.
using ReviewOutcome = Expected<std::optional<AiReview>, std::string>;

ReviewOutcome review_from_reply(const ai::ModelReply& reply);

// One model call; the call's own time-out bounds it. `provider` and `api_key` come from
// ai::load_parser_setup; `site_text` is html_to_text of the home page (empty without one).
ReviewOutcome llm_review_site(db::DbPool& pool, const http::Client& client, std::string_view provider,
                              std::string_view api_key, std::string_view brand, std::string_view site_text);

// {"fixes", "score", "strengths"} in that (sorted) order.
nlohmann::json ai_review_value(const AiReview& review);
std::string ai_review_text(const AiReview& review);

}  // namespace veltora::siteaudit
