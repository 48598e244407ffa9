#pragma once
// The one way every subsystem sends a prompt to the parser model: a chat completion (one user
// message, after an optional system message) on the chosen platform's OpenAI-compatible endpoint,
// and the reading of what the model wrote.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}
namespace veltora::http {
class Client;
}

namespace veltora::ai {

// Text (the reply content, untrimmed and non-empty), no text, or an error message.
struct ModelReply {
  enum class Kind { Text, NoText, Error };
  Kind kind = Kind::NoText;
  std::string value;  // the text, or the error message

  static ModelReply text(std::string t) { return {Kind::Text, std::move(t)}; }
  static ModelReply no_text() { return {Kind::NoText, {}}; }
  static ModelReply error(std::string m) { return {Kind::Error, std::move(m)}; }
  bool is_text() const { return kind == Kind::Text; }
  bool is_error() const { return kind == Kind::Error; }
};

// Endpoint base and model: the stored values when not empty, else the catalogue's.
struct ParserEndpoint {
  std::string base_url;
  std::string model;
};
ParserEndpoint parser_endpoint(std::string_view catalogue_base, std::string_view catalogue_model,
                               std::string_view stored_base, std::string_view stored_model);

// The endpoint of a catalogue platform with the stored base URL and model applied; nullopt for an
// id the catalogue does not know. Reads every stored row afresh; a failed read counts as none.
std::optional<ParserEndpoint> parser_endpoint_for(db::DbPool& pool, std::string_view provider);

// The request body: model, messages, max_tokens and temperature, always all four. The messages are
// the system message when `system` is not empty, then the prompt as the user message.
std::string parser_request_body(std::string_view model, std::string_view prompt, float temperature,
                                uint32_t max_tokens, std::string_view system = {});

// Reads a completed exchange: a status outside 200-299 is no text; a body that is not JSON an
// error "llm json: ..."; a non-empty string at /choices/0/message/content the text.
ModelReply parser_reply_from_response(long status, std::string_view body);

// "解析输出异常：" + the JSON reader's description of the failure.
std::string map_parse_output_error(std::string_view reader_message);

// Parses model output as JSON; on failure the text of map_parse_output_error.
Expected<nlohmann::json, std::string> parse_model_output(std::string_view text);

// Models wrap their JSON in prose or code fences: the text from the first "{" to the last "}", both
// included, or nothing when there is no such pair.
std::optional<std::string_view> braced_span(std::string_view reply);

inline constexpr long kParserCallTimeoutSeconds = 60;

// What a caller may change about one call.
struct CallOptions {
  std::string_view system;  // sent as a system message before the prompt when not empty
  std::chrono::seconds timeout{kParserCallTimeoutSeconds};
};

// Sends `prompt` as one user message to `provider` (a catalogue platform id) with the bearer key,
// at the stored base URL and model of that platform when set, else the catalogue's. An unknown
// platform gives no text without a request. Blocking; safe from many threads at once.
ModelReply call_parser_model(db::DbPool& pool, const http::Client& client, std::string_view provider,
                             std::string_view api_key, std::string_view prompt, float temperature,
                             uint32_t max_tokens, const CallOptions& options = {});

// Temperatures travel as the shortest decimal of the 32-bit value (0.2f is sent as 0.2).
double temperature_value(float temperature);

}  // namespace veltora::ai
