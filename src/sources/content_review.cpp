// Content review and rewrite through the parser model.

#include "sources/content_review.h"

#include <nlohmann/json.hpp>

#include "core/refusal.h"
#include "core/unicode.h"
#include "sources/model_call.h"
#include "sources/texts.h"

namespace veltora::sources {

namespace {

// Both entry points follow one path: measure the trimmed draft, build a prompt from fixed pieces
// and the capped draft, then send it through ask_parser_model. The review reads the reply as JSON
// with braced_object, while the rewrite wraps it as plain text. No state is kept between calls,
// and a Refusal from any step passes straight to the caller.
constexpr float kReviewTemperature = 0.2f;
constexpr uint32_t kReviewMaxTokens = 800;
constexpr float kRewriteTemperature = 0.3f;
constexpr uint32_t kRewriteMaxTokens = 2000;

// Trimming comes first, so white space around a short draft cannot lift it over the minimum;
// exactly min_chars characters pass.
void require_length(std::string_view text, size_t min_chars, std::string_view too_short) {
  if (scalar_len(trim_ws(text)) < min_chars) throw Refusal(too_short);
}

}  // namespace

std::string review_prompt(std::string_view text) {
  std::string prompt(texts::kReviewPrompt);
  prompt.append(take_scalars(trim_ws(text), kArticleMaxChars));
  return prompt;
}

std::string rewrite_prompt(std::string_view text, const std::vector<std::string>& fixes) {
  std::string prompt(texts::kRewritePromptHead);
  for (size_t i = 0; i < fixes.size(); ++i) {
    // The newline goes between entries only: fixes a and b give "- a", a newline, "- b", and an
    // empty list adds nothing.
    if (i) prompt += '\n';
    prompt.append("- ").append(fixes[i]);
  }
  prompt.append(texts::kRewritePromptMiddle).append(take_scalars(trim_ws(text), kArticleMaxChars));
  prompt.append(texts::kRewritePromptTail);
  return prompt;
}

nlohmann::json review_content(db::DbPool& pool, std::string_view text) {
  require_length(text, kReviewMinChars, texts::kReviewTooShort);
  const std::string prompt = review_prompt(text);
  const std::string reply = ask_parser_model(pool, {prompt, kReviewTemperature, kReviewMaxTokens, texts::kReviewNoParser});
  return braced_object(reply, texts::kReviewNotJson);
}

nlohmann::json rewrite_content(db::DbPool& pool, std::string_view text, const std::vector<std::string>& fixes) {
  require_length(text, kRewriteMinChars, texts::kRewriteTooShort);
  const std::string prompt = rewrite_prompt(text, fixes);
  std::string reply = ask_parser_model(pool, {prompt, kRewriteTemperature, kRewriteMaxTokens, texts::kRewriteNoParser});
  return {{"rewritten", std::move(reply)}};
}

}  // namespace veltora::sources
