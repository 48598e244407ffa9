/*
 * Turns a prompt into a chat completion request, sends it to a platform and sorts the outcome into
 * text, no text or an error. A call first resolves the endpoint from the catalogue and the
 * provider_keys table, then builds the JSON body, sends it, and hands the status and body to the
 * response reader. The remaining helpers work on the text the model wrote: one cuts out the braced
 * part, another parses it as JSON. Nothing is cached between calls, so a changed stored row takes
 * effect on the next one.
 */
#include "ai/model_client.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "database/pool.h"
#include "platforms/catalog.h"

namespace veltora::ai {

using nlohmann::json;

namespace {

constexpr std::string_view kLlmHttpPrefix = "llm http: ";
constexpr std::string_view kLlmJsonPrefix = "llm json: ";
constexpr std::string_view kParseOutputPrefix = "解析输出异常：";

}  // namespace

ParserEndpoint parser_endpoint(std::string_view catalogue_base, std::string_view catalogue_model,
                               std::string_view stored_base, std::string_view stored_model) {
  // Each field falls back on its own: a stored base with an empty stored model is paired with the
  // catalogue's model.
  return {std::string(stored_base.empty() ? catalogue_base : stored_base),
          std::string(stored_model.empty() ? catalogue_model : stored_model)};
}

double temperature_value(float temperature) {
  // A plain widening of 0.2f gives about 0.200000003 as a double. Printing the float yields "0.2",
  // and reading that back gives the double nearest 0.2, which the JSON writer prints as 0.2.
  std::string shortest = fmt::format("{}", temperature);
  // from_chars leaves its target unchanged when it cannot parse, so the widened value is the
  // fallback.
  double value = static_cast<double>(temperature);
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), value);
  return value;
}

std::string parser_request_body(std::string_view model, std::string_view prompt, float temperature,
                                uint32_t max_tokens, std::string_view system) {
  auto message = [](const char* role, std::string_view content) {
    json m = json::object();
    m["role"] = role;
    m["content"] = std::string(content);
    return m;
  };
  json messages = json::array();
  if (!system.empty()) messages.push_back(message("system", system));
  messages.push_back(message("user", prompt));
  json body = json::object();
  body["model"] = std::string(model);
  body["messages"] = std::move(messages);
  body["max_tokens"] = max_tokens;
  body["temperature"] = temperature_value(temperature);
  return dump_compact(body);
}

ModelReply parser_reply_from_response(long status, std::string_view body) {
  // The status is checked before the body is parsed, so an HTML page sent with a 502 ends as no
  // text and not as a JSON error.
  if (status < 200 || status > 299) return ModelReply::no_text();
  json doc;
  try {
    doc = json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return ModelReply::error(std::string(kLlmJsonPrefix) + e.what());
  }
  static const json::json_pointer kContent("/choices/0/message/content");
  const json* content = nullptr;
  try {
    if (doc.contains(kContent)) content = &doc.at(kContent);
  } catch (const json::exception&) {
    content = nullptr;  // a path through a non-container ("choices" is a string, ...)
  }
  // The type test must come first because get_ref throws on a value that is not a string. A null
  // or empty content falls through to no text.
  if (content && content->is_string() && !content->get_ref<const std::string&>().empty()) {
    return ModelReply::text(content->get<std::string>());
  }
  return ModelReply::no_text();
}

namespace {

struct StoredEndpoint {
  std::string base_url;
  std::string model;
};

// Every stored row, read afresh on each call; a failed read counts as an empty table.
std::map<std::string, StoredEndpoint> stored_endpoints(db::DbPool& pool) {
  std::map<std::string, StoredEndpoint> rows;
  try {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT provider, base_url, model FROM provider_keys");
    while (st.step()) rows[st.text(0)] = {st.text(1), st.text(2)};
  } catch (const db::DbError& e) {
    VLOG_WARN("veltora_lib::ai", "[Analysis] 平台地址与模型读取失败，按未配置: {}", e.what());
    // The read can fail after some rows were stored; dropping them keeps the result all or
    // nothing.
    rows.clear();
  }
  return rows;
}

}  // namespace

std::optional<ParserEndpoint> parser_endpoint_for(db::DbPool& pool, std::string_view provider) {
  // The catalogue is asked first, so an unknown id returns without touching the database.
  const platforms::PlatformSpec* platform = platforms::platform_by_id(provider);
  if (!platform) return std::nullopt;
  auto rows = stored_endpoints(pool);
  StoredEndpoint stored;
  // Without a row both stored fields stay empty, which parser_endpoint takes as "use the
  // catalogue".
  if (auto it = rows.find(std::string(provider)); it != rows.end()) stored = it->second;
  return parser_endpoint(platform->base_url, platform->default_model, stored.base_url, stored.model);
}

ModelReply call_parser_model(db::DbPool& pool, const http::Client& client, std::string_view provider,
                             std::string_view api_key, std::string_view prompt, float temperature,
                             uint32_t max_tokens, const CallOptions& options) {
  auto found = parser_endpoint_for(pool, provider);
  if (!found) return ModelReply::no_text();
  const ParserEndpoint& endpoint = *found;

  // The path is appended as it stands, so the base URL is expected without a trailing slash.
  http::Request request = http::Request::post_json(endpoint.base_url + "/chat/completions",
                                                   parser_request_body(endpoint.model, prompt, temperature, max_tokens, options.system));
  request.bearer_key = std::string(api_key);
  request.timeout = options.timeout;
  http::Result result = client.send(request);
  // Only a failed exchange becomes an "llm http: " error; a completed one with a bad status goes
  // on to the reader below.
  if (!result.ok()) return ModelReply::error(std::string(kLlmHttpPrefix) + result.error().message);
  return parser_reply_from_response(result.value().status, result.value().body);
}

std::string map_parse_output_error(std::string_view reader_message) {
  return std::string(kParseOutputPrefix) + std::string(reader_message);
}

std::optional<std::string_view> braced_span(std::string_view reply) {
  auto open = reply.find('{');
  auto close = reply.rfind('}');
  // The order test rejects text such as "} {", where the last closing brace precedes the first
  // opening one.
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  // In `ok {"a":1} end` the braces sit at 3 and 9, so 7 characters are kept. The view points into
  // the caller's buffer and must not outlive it.
  return reply.substr(open, close - open + 1);
}

Expected<json, std::string> parse_model_output(std::string_view text) {
  try {
    // The whole text has to be one JSON value; prose around it makes the parse fail, so such
    // replies need braced_span first.
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return unexpected(map_parse_output_error(e.what()));
  }
}

}  // namespace veltora::ai
