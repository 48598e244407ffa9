#pragma once
// The verdict on one stored AI answer, from the point of view of one brand: the string heuristic
// and the mapping of the parser model's JSON reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltora::db {
class DbPool;
}
namespace veltora::http {
class Client;
}

namespace veltora::analysis {

// One name found by the heuristic: "brand:NAME" or "competitor:NAME" and the byte offset of its
// first occurrence.
struct FirstSeen {
  std::string tag;
  uint64_t pos = 0;
};

struct AnswerVerdict {
  bool mentioned = false;
  std::optional<int64_t> rank;
  std::string sentiment = "neutral";
  std::vector<std::string> cited_urls;
  // Compact JSON text of the aspects value (any JSON value when the model sent it).
  std::string aspects_json;
  // "llm" or "heuristic"; the fields below belong to one method or the other.
  std::string method;
  std::string parser;                    // llm
  std::string evidence;                  // llm
  std::vector<std::string> competitors;  // llm
  std::vector<FirstSeen> first_seen;     // heuristic
};

// {"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"}
const std::string& default_aspects_json();

// Mention and rank from the first occurrence of each name (exact, case-sensitive byte search).
// Names that are empty or only white space are skipped: an empty name would match everywhere.
AnswerVerdict heuristic_verdict(std::string_view answer, std::string_view brand_name,
                                const std::vector<std::string>& aliases,
                                const std::vector<std::string>& competitors);

// The prompt that asks the parser model for a verdict: brand label, competitors and the first
// 3000 characters of the answer.
std::string verdict_prompt(std::string_view answer, std::string_view brand_label,
                           const std::vector<std::string>& competitors);

// Outcome of reading the model's reply: a verdict, no verdict (no {...} span), or an error text
// (the span is not valid JSON).
struct NoVerdict {};
struct VerdictError {
  std::string message;
};
using ModelVerdictOutcome = std::variant<AnswerVerdict, NoVerdict, VerdictError>;

// Maps the reply of the parser platform `parser` onto a verdict; cited URLs come from `answer`.
ModelVerdictOutcome verdict_from_model_reply(std::string_view reply, std::string_view answer,
                                             std::string_view parser);

// Asks the parser model for the verdict on `answer` (temperature 0.2, at most 400 tokens). A failed
// call or unreadable JSON is a VerdictError; no text or no JSON object is NoVerdict.
ModelVerdictOutcome judge_answer_with_model(db::DbPool& pool, const http::Client& client, std::string_view provider,
                                            std::string_view api_key, std::string_view answer,
                                            std::string_view brand_label, const std::vector<std::string>& competitors);

// The model verdict, keeping the heuristic rank when the model gave none.
AnswerVerdict merge_model_verdict(AnswerVerdict model, const AnswerVerdict& heuristic);

// The stored `details_json`: compact, keys in byte order, `aspects` included.
std::string stored_details_json(const AnswerVerdict& verdict);

// The stored `cited_urls`: compact JSON array of strings.
std::string cited_urls_json(const AnswerVerdict& verdict);

}  // namespace veltora::analysis
