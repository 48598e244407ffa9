#pragma once
// The JSON-level steps of the adapter, for the adapter itself, its tests and benchmarks.

#include <nlohmann/json.hpp>

#include <stop_token>
#include <string_view>

#include "core/expected.h"
#include "probe/adapter.h"

namespace veltora::probe {

using JsonResult = Expected<nlohmann::json, AdapterError>;

// POSTs the body with the key as bearer token; the parsed answer for a status below 400, else
// the classified error. A body that is not JSON is Http(status, "non-json body: …") whatever the
// status; a transport failure is Network.
JsonResult post_json(const http::Client& client, const std::string& url, std::string_view api_key,
                     const nlohmann::json& body, std::stop_token stop = {});

// {"model", "messages": [{"role": "user", "content": question}]}, plus "max_tokens" when capped.
nlohmann::json base_chat_body(std::string_view model, std::string_view question, bool capped);

// Adds the platform's web-search variant to a chat body; false when it has none for chat.
bool apply_web_variant(nlohmann::json& body, const platforms::PlatformSpec& platform);

// Answer text, cited URLs (text and structured fields) and usage of a chat-completions answer.
ProbeAnswer parse_chat_answer(const nlohmann::json& answer);

// Cited URLs of a responses-API answer: every URL in its compact text, images dropped.
std::vector<std::string> responses_citations(const nlohmann::json& answer);

}  // namespace veltora::probe
