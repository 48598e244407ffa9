/*
 * Sends one chat completion request that can be cancelled while it runs, and extracts a JSON list
 * from the answer. The sender reports failures by throwing Refusal with text ready for display,
 * while the reader returns a typed error so that its caller can choose the wording. The raw body
 * returned by the first function is the input the second one expects.
 */
#include "analysis/gen_request.h"

#include <nlohmann/json.hpp>
#include <stop_token>

#include "ai/model_client.h"
#include "core/http_client.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "process/ai_tasks.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

constexpr std::size_t kErrorExcerptChars = 120;

}  // namespace

std::string send_generation_request(const ai::ParserEndpoint& endpoint, std::string_view provider,
                                    std::string_view key, std::string body, std::chrono::seconds limit,
                                    const GenRequestTexts& texts, AiCancelToken& token) {
  http::Client client = http::client_with_timeout(limit);
  http::Request request = http::Request::post_json(endpoint.base_url + "/chat/completions", std::move(body));
  request.bearer_key = std::string(key);
  std::stop_source stop;
  request.stop = stop.get_token();
  // The lambda's copy of the stop source shares its state with the request's token, so a cancel
  // reaches the running send. A true return means the cancel came first, and nothing is sent.
  if (token.arm_waker([stop]() mutable { stop.request_stop(); })) throw Refusal(std::string(texts.cancelled));
  http::Result result = client.send(request);
  token.disarm_waker();
  // Checked before the result, so a cancelled generation is refused even if its answer arrived in
  // full.
  if (token.cancelled()) throw Refusal(std::string(texts.cancelled));
  if (!result.ok()) {
    const http::Error& e = result.error();
    if (e.kind == http::ErrorKind::Timeout) throw Refusal(std::string(texts.timeout));
    if (e.kind == http::ErrorKind::Cancelled) throw Refusal(std::string(texts.cancelled));
    throw Refusal("调用 " + std::string(provider) + " 失败: " + e.message);
  }
  const http::Response& r = result.value();
  if (r.status < 200 || r.status > 299) {
    throw Refusal("生成失败 HTTP " + std::to_string(r.status) + ": " +
                  sanitize_utf8(take_scalars(r.body, kErrorExcerptChars)));
  }
  return r.body;
}

Expected<json, GenListError> generation_list(std::string_view body) {
  json doc;
  try {
    doc = json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return unexpected(GenListError{GenListError::Kind::Body, e.what()});
  }
  // A missing path or a failed lookup gives null, so an answer of unexpected shape ends as NoList
  // rather than as an exception.
  auto at = [&](const char* pointer) -> const json* {
    try {
      json::json_pointer ptr(pointer);
      return doc.contains(ptr) ? &doc.at(ptr) : nullptr;
    } catch (const json::exception&) {
      return nullptr;
    }
  };
  if (const json* reason = at("/choices/0/finish_reason"); reason && reason->is_string() && *reason == "length") {
    return unexpected(GenListError{GenListError::Kind::Length, {}});
  }
  const json* content_value = at("/choices/0/message/content");
  const std::string content = content_value && content_value->is_string() ? content_value->get<std::string>() : "";
  const auto open = content.find('[');
  const auto close = content.rfind(']');
  // The outermost brackets drop any prose around the list: "ok [1,2] done" has open = 3 and close
  // = 7, giving "[1,2]". Prose with brackets of its own, as in "[1] see [2]", is sliced whole and
  // ends as a Parse error.
  if (open == std::string::npos || close == std::string::npos || open >= close) {
    return unexpected(GenListError{GenListError::Kind::NoList, {}});
  }
  try {
    return json::parse(content.begin() + static_cast<std::ptrdiff_t>(open),
                       content.begin() + static_cast<std::ptrdiff_t>(close) + 1);
  } catch (const json::exception& e) {
    return unexpected(GenListError{GenListError::Kind::Parse, e.what()});
  }
}

}  // namespace veltora::analysis
