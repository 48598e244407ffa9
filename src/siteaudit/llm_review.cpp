/*
 * Asks a language model to rate how well a site's text can be quoted and turns the free-form
 * answer into a checked review. The prompt dictates a JSON shape, and the reply is accepted only
 * after its braces are found, parsed and range-checked. A failed call or broken JSON is an error,
 * while a readable reply without usable content is an empty result, so callers must test both
 * levels.
 */
#include "siteaudit/llm_review.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::siteaudit {
namespace {

using nlohmann::json;

// The first `limit` string elements of the array under `key`; other elements are skipped.
std::vector<std::string> strings_under(const json& object, std::string_view key, size_t limit) {
  std::vector<std::string> out;
  const json* list = json_member(object, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const json& element : *list) {
    // The limit counts strings kept, not elements seen: ["a", 5, "b"] with limit 2 gives "a" and
    // "b".
    if (out.size() >= limit) break;
    if (auto text = json_str(element)) out.emplace_back(*text);
  }
  return out;
}

}  // namespace

std::string review_prompt(std::string_view brand, std::string_view site_text) {
  // Doubled braces are fmt's escape for literal ones. Brand and excerpt go in as arguments, so
  // braces inside them are not read as format fields. The keys named here must match those read in
  // review_from_reply.
  return fmt::format(
      "你是 GEO（生成引擎优化）顾问。以下是「{}」官网的正文摘录。请评估它对 AI 引用的友好度，只输出 JSON（不要多余文字）："
      "{{\"score\": 0-100 的整数, \"strengths\": [内容最容易被 AI 引用的 2-3 个优点], \"fixes\": [最值得改的 3-5 "
      "条具体建议,每条不超过 50 字]}}。\n【硬性约束】只能基于摘录中实际出现的内容评价，禁止编造摘录里没有的页面或事实；"
      "建议要具体到内容写法，不要泛泛而谈。\n\n正文摘录：\n{}",
      brand, take_scalars(site_text, kReviewExcerptChars));
}

ReviewOutcome review_from_reply(const ai::ModelReply& reply) {
  if (reply.is_error()) return unexpected(reply.value);
  if (!reply.is_text()) return std::optional<AiReview>();
  // Drops any words the model put around the object despite being told to send JSON alone.
  const std::optional<std::string_view> span = ai::braced_span(reply.value);
  if (!span) return std::optional<AiReview>();
  auto parsed = ai::parse_model_output(*span);
  if (!parsed) return unexpected(parsed.error());
  const json& value = *parsed;
  if (!value.is_object() || value.empty()) return std::optional<AiReview>();
  const json* score_value = json_member(value, "score");
  const std::optional<int64_t> score = score_value ? json_i64(*score_value) : std::nullopt;
  // Both ends are valid scores. A missing or out-of-range score discards the whole review; it is
  // not clamped.
  if (!score || *score < 0 || *score > 100) return std::optional<AiReview>();
  AiReview review{*score, strings_under(value, "strengths", kMaxStrengths), strings_under(value, "fixes", kMaxFixes)};
  // One non-empty list is enough; a bare score is not kept.
  if (review.strengths.empty() && review.fixes.empty()) return std::optional<AiReview>();
  return std::optional<AiReview>(std::move(review));
}

ReviewOutcome llm_review_site(db::DbPool& pool, const http::Client& client, std::string_view provider,
                              std::string_view api_key, std::string_view brand, std::string_view site_text) {
  const std::string prompt = review_prompt(brand, site_text);
  return review_from_reply(
      ai::call_parser_model(pool, client, provider, api_key, prompt, kReviewTemperature, kReviewMaxTokens));
}

json ai_review_value(const AiReview& review) {
  // nlohmann's default object sorts its keys, so the order of these assignments does not affect
  // the stored text.
  json out = json::object();
  out["score"] = review.score;
  out["strengths"] = review.strengths;
  out["fixes"] = review.fixes;
  return out;
}

std::string ai_review_text(const AiReview& review) { return dump_compact(ai_review_value(review)); }

}  // namespace veltora::siteaudit
