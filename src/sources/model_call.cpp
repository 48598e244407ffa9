// Parser-model calls of the source commands.

#include "sources/model_call.h"

#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/http_client.h"
#include "core/refusal.h"
#include "sources/texts.h"

namespace veltora::sources {

// Turns a prompt into a reply text or a Refusal, and reads a JSON object out of such a reply.
// ask_parser_model checks the provider and then the key before it creates the HTTP client, so an
// incomplete setup refuses without a model call. braced_object works on text alone and shares no
// state with it.
std::string ask_parser_model(db::DbPool& pool, const ModelAsk& ask) {
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (!setup.provider) throw Refusal(ask.no_parser_text);
  std::optional<std::string> key = setup.trimmed_key();
  if (!key) throw Refusal(texts::kParserConfigBroken);
  http::Client client;
  ai::ModelReply reply =
      ai::call_parser_model(pool, client, *setup.provider, *key, ask.prompt, ask.temperature, ask.max_tokens);
  if (reply.is_error()) throw Refusal(reply.value);
  if (!reply.is_text()) throw Refusal(texts::kParserNoReply);
  return std::move(reply.value);
}

nlohmann::json braced_object(std::string_view reply, std::string_view no_span_text) {
  // Prose around the object is ignored: from Sure: {"a":1} done, only {"a":1} is parsed.
  std::optional<std::string_view> span = ai::braced_span(reply);
  if (!span) throw Refusal(no_span_text);
  auto parsed = ai::parse_model_output(*span);
  if (!parsed) throw Refusal(parsed.error());
  return std::move(*parsed);
}

}  // namespace veltora::sources
