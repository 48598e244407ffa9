/*
 * Turns one question into HTTP calls and their JSON replies into text, citations and token counts.
 * Control runs from ask_platform through ask_once to one of three mode functions, and these share
 * post_json for transport and error classification. Two kinds of fallback are layered: inside a
 * mode, a refused web switch or a failed search drops to a plain chat; around the mode, an empty
 * answer that used up the output limit is asked again without the limit. The only state shared
 * between calls is the set of models known to need no limit, which is guarded by a mutex.
 */
#include "probe/adapter.h"

#include <fmt/format.h>

#include "core/json_util.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/unicode.h"
#include "probe/adapter_json.h"
#include "probe/citations.h"

namespace veltora::probe {
namespace {

using nlohmann::json;

constexpr const char* kLog = "veltora_lib::probe::adapter";
// Number of hits asked for. read_hits keeps whatever the reply holds, so the prompt may carry more
// or fewer.
constexpr int kSearchCount = 8;
constexpr const char* kSearchSystemPrompt =
    "你是联网搜索助手。请依据用户提供的搜索结果回答其问题；引用信息时在句末标注对应来源链接；搜索结果未覆盖的部分可如实说明。";

// One usable search result. read_hits guarantees a non-empty url; title and snippet may be empty.
struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// A missing or unreadable counter reads as 0, so 0 means "unknown" as well as "none". ask_platform
// relies on this when it judges whether the limit was reached.
uint64_t usage_field(const json& answer, std::string_view field) {
  const json* usage = json_member(answer, "usage");
  const json* value = usage ? json_member(*usage, field) : nullptr;
  return value ? json_u64(*value).value_or(0) : 0;
}

void read_usage(const json& answer, ProbeAnswer& out) {
  out.prompt_tokens = usage_field(answer, "prompt_tokens");
  out.completion_tokens = usage_field(answer, "completion_tokens");
}

// The string `key` of each object element of the array `array_key` of `holder`.
void collect_strings(const json* holder, std::string_view array_key, std::string_view key,
                     std::vector<std::string>& out) {
  // A null holder is accepted so that callers can pass the result of json_member straight in, as
  // structured_urls does for "search_info".
  const json* array = holder ? json_member(*holder, array_key) : nullptr;
  if (array == nullptr || !array->is_array()) return;
  for (const auto& element : *array) {
    const json* value = json_member(element, key);
    if (auto text = value ? json_str(*value) : std::nullopt) out.emplace_back(*text);
  }
}

// Platforms report their sources in different places, so each known shape is tried and absent ones
// add nothing. Every choice is searched, although the answer text comes from the first one only.
// The result is sorted, without empties or duplicates.
std::vector<std::string> structured_urls(const json& answer) {
  std::vector<std::string> urls;
  if (!answer.is_object()) return urls;
  collect_strings(&answer, "search_results", "url", urls);
  if (const json* choices = json_member(answer, "choices"); choices && choices->is_array()) {
    for (const auto& choice : *choices) {
      collect_strings(&choice, "search_result", "url", urls);
      collect_strings(&choice, "search_results", "url", urls);
      collect_strings(&choice, "web_search", "link", urls);
      collect_strings(json_member(choice, "search_info"), "search_results", "url", urls);
    }
  }
  std::erase_if(urls, [](const std::string& url) { return url.empty(); });
  sort_unique(urls);
  return urls;
}

// Compares bytes exactly: two addresses that differ only by a final slash count as different.
bool already_listed(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

// Plain concatenation: the base must not end in a slash and the path must start with one, or the
// slash is doubled or lost.
std::string join_url(std::string_view base, std::string_view path) { return std::string(base) + std::string(path); }

AskResult chat_mode(const http::Client& client, const platforms::PlatformSpec& platform, std::string_view base_url,
                    std::string_view key, std::string_view model, std::string_view question, bool capped,
                    const std::stop_token& stop) {
  json body = base_chat_body(model, question, capped);
  // False when the platform's variant has no chat form, as for deepseek when its search step falls
  // back to here. The body is then already the plain one, and a retry would only repeat the same
  // request.
  const bool variant_applied = apply_web_variant(body, platform);
  const std::string url = join_url(base_url, "/chat/completions");
  JsonResult result = post_json(client, url, key, body, stop);
  if (!result) {
    const AdapterError& error = result.error();
    // Only a 400 is read as "the web switch was refused". Bad keys, unknown models, rate limits
    // and transport errors have other causes that dropping the switch would not cure, so they go
    // straight back to the caller.
    if (error.kind != AdapterError::Kind::Http || error.status != 400 || !variant_applied) return unexpected(error);
    VLOG_WARN(kLog, "[Probe] {} 联网变体 \"{}\" 被平台拒绝（400），自动降级为无联网基线重试", platform.name,
              platform.web_variant);
    // The body is built afresh instead of removing fields, so nothing the variant added can
    // remain. The limit stays as it was, and a second failure is final.
    result = post_json(client, url, key, base_chat_body(model, question, capped), stop);
    if (!result) return unexpected(result.error());
  }
  return parse_chat_answer(*result);
}

// Always the platform's own responses endpoint: a custom base URL does not move an ark question.
AskResult responses_mode(const http::Client& client, const platforms::PlatformSpec& platform, std::string_view key,
                         std::string_view model, std::string_view question, bool capped,
                         const std::stop_token& stop) {
  // The brace depth is significant: with one level less, the tool would become an array of two
  // strings instead of an object with a "type" member.
  json body = {{"model", model}, {"input", question}, {"tools", json::array({{{"type", "web_search"}}})}};
  // This API names the limit differently from chat completions, which take "max_tokens".
  if (capped) body["max_output_tokens"] = kOutputLimit;
  JsonResult result = post_json(client, join_url(platform.base_url, "/responses"), key, body, stop);
  if (!result) return unexpected(result.error());
  const json& answer = *result;

  ProbeAnswer out;
  if (const json* output = json_member(answer, "output"); output && output->is_array()) {
    // Output also lists items that are not messages; only messages give text. Their parts are
    // joined without a separator, in the order received.
    for (const auto& item : *output) {
      const json* type = json_member(item, "type");
      auto type_text = type ? json_str(*type) : std::nullopt;
      if (!type_text || *type_text != "message") continue;
      const json* parts = json_member(item, "content");
      if (parts == nullptr || !parts->is_array()) continue;
      for (const auto& part : *parts) {
        const json* text = json_member(part, "text");
        if (auto t = text ? json_str(*text) : std::nullopt) out.content += *t;
      }
    }
  }
  // Citations are taken from the whole answer, including the items skipped above, so a source can
  // be listed even when the text does not show it.
  out.citations = responses_citations(answer);
  read_usage(answer, out);
  return out;
}

// Reads the search reply leniently: a wrong shape gives an empty list, which the caller treats as
// zero results. An element without a url is dropped because it could be neither cited nor listed
// as a source.
std::vector<SearchHit> read_hits(const json& answer) {
  std::vector<SearchHit> hits;
  const json* results = json_member(answer, "results");
  if (results == nullptr || !results->is_array()) return hits;
  auto text_of = [](const json* value) { return std::string(value ? json_str(*value).value_or("") : ""); };
  for (const auto& element : *results) {
    std::string url = text_of(json_member(element, "url"));
    if (url.empty()) continue;
    const json* snippet = json_member(element, "summary");
    // "summary" is preferred; "snippet" is consulted only when there is no summary member.
    if (snippet == nullptr) snippet = json_member(element, "snippet");
    hits.push_back({text_of(json_member(element, "title")), std::move(url), text_of(snippet)});
  }
  return hits;
}

// Makes two requests: a search, then a chat whose prompt contains the hits. If the search gives
// nothing to work with, the question goes to chat_mode instead, so the caller sees that call's
// result and not the search error. Once hits exist, a failure of the chat call is returned without
// another fallback.
AskResult search_then_chat_mode(const http::Client& client, const platforms::PlatformSpec& platform, std::string_view base_url,
                                std::string_view key, std::string_view model, std::string_view question,
                                bool capped, const std::stop_token& stop) {
  json search = {{"query", question}, {"count", kSearchCount}, {"need_content", true}};
  JsonResult found = post_json(client, join_url(base_url, "/v1/tools/search"), key, search, stop);
  if (!found) {
    VLOG_WARN(kLog, "[Probe] {} 搜索步失败（{}），降级为无联网基线重试", platform.name, found.error().text());
    return chat_mode(client, platform, base_url, key, model, question, capped, stop);
  }
  const std::vector<SearchHit> hits = read_hits(*found);
  if (hits.empty()) {
    VLOG_WARN(kLog, "[Probe] {} 搜索步零结果，降级为无联网基线重试", platform.name);
    return chat_mode(client, platform, base_url, key, model, question, capped, stop);
  }

  std::string context;
  // Numbering starts at 1, so the first hit reads "[1] title（url）snippet" on a line of its own.
  for (size_t i = 0; i < hits.size(); ++i) {
    context += fmt::format("[{}] {}（{}）{}\n", i + 1, hits[i].title, hits[i].url, hits[i].snippet);
  }
  json body = {{"model", model},
               {"messages", json::array({{{"role", "system"}, {"content", kSearchSystemPrompt}},
                                         {{"role", "user"},
                                          {"content", fmt::format("问题：{}\n\n搜索结果：\n{}", question, context)}}})}};
  if (capped) body["max_tokens"] = kOutputLimit;
  JsonResult result = post_json(client, join_url(base_url, "/chat/completions"), key, body, stop);
  if (!result) return unexpected(result.error());

  ProbeAnswer answer = parse_chat_answer(*result);
  // All hits count as citations, whether or not the text mentions them, since the model was given
  // them as its sources. The check against the growing list also removes repeats among the hits.
  for (const auto& hit : hits) {
    if (already_listed(answer.citations, hit.url) || is_image_url(hit.url)) continue;
    answer.citations.push_back(hit.url);
  }
  // Appending broke the ascending order that ProbeAnswer promises. Uniqueness already holds, so
  // sorting is enough.
  std::sort(answer.citations.begin(), answer.citations.end());
  return answer;
}

// One attempt in the platform's own mode, with the limit on or off as told. responses_mode is not
// given base_url, because it uses the catalogue's endpoint.
AskResult ask_once(const http::Client& client, const platforms::PlatformSpec& platform, std::string_view base_url,
                   std::string_view key, std::string_view model, std::string_view question, bool capped,
                   const std::stop_token& stop) {
  switch (platform.request_mode) {
    case platforms::RequestMode::SearchThenChat:
      return search_then_chat_mode(client, platform, base_url, key, model, question, capped, stop);
    case platforms::RequestMode::ResponsesWebSearch:
      return responses_mode(client, platform, key, model, question, capped, stop);
    case platforms::RequestMode::ChatCompletions:
      break;
  }
  return chat_mode(client, platform, base_url, key, model, question, capped, stop);
}

}  // namespace

// Each factory fills only the fields its kind uses and leaves the others empty or 0, which text()
// depends on.
AdapterError AdapterError::rate_limited() { return AdapterError{Kind::RateLimited, "", 0, ""}; }
AdapterError AdapterError::auth_failed(std::string message) { return {Kind::AuthFailed, std::move(message), 0, ""}; }
AdapterError AdapterError::not_found(std::string message) { return {Kind::NotFound, std::move(message), 0, ""}; }
AdapterError AdapterError::http(uint16_t status, std::string body) { return {Kind::Http, "", status, std::move(body)}; }
AdapterError AdapterError::network(std::string message) { return {Kind::Network, std::move(message), 0, ""}; }

std::string AdapterError::text() const {
  switch (kind) {
    case Kind::RateLimited: return "rate limited";
    case Kind::AuthFailed: return "auth failed: " + message;
    case Kind::NotFound: return "not found: " + message;
    case Kind::Http: return fmt::format("http {}: {}", status, body);
    case Kind::Network: return "network: " + message;
  }
  return "network: " + message;
}

// For the Http kind the message is stored in `body`, not in `message`. A 429 discards it.
AdapterError adapter_error_from_status(uint16_t status, std::string message) {
  if (status == 401 || status == 403) return AdapterError::auth_failed(std::move(message));
  if (status == 404) return AdapterError::not_found(std::move(message));
  if (status == 429) return AdapterError::rate_limited();
  return AdapterError::http(status, std::move(message));
}

// Asking and inserting are separate locked steps, so two tasks may both find the same model
// missing and both retry it. That costs one extra request and no more, since inserting a key twice
// changes nothing.
bool UncappedModels::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

void UncappedModels::insert(std::string key) {
  std::lock_guard lock(mutex_);
  keys_.insert(std::move(key));
}

UncappedModels& uncapped_models() {
  return process_singleton<UncappedModels>();
}

JsonResult post_json(const http::Client& client, const std::string& url, std::string_view api_key,
                     const json& body, std::stop_token stop) {
  http::Request request = http::Request::post_json(url, dump_compact(body));
  request.bearer_key = std::string(api_key);
  request.stop = std::move(stop);
  http::Result sent = client.send(request);
  // Covers only requests that got no reply. A reply with an error status passes here and is sorted
  // out by the status checks below.
  if (!sent.ok()) return unexpected(AdapterError::network(sent.error().message));

  const auto status = static_cast<uint16_t>(sent.value().status);
  std::string& text = sent.value().body;
  json answer;
  try {
    // Parsing comes before the status check because error replies are read as JSON too. It leaves
    // `text` intact, so the raw body is still available as the error detail at the end.
    answer = json::parse(text);
  } catch (const json::exception& e) {
    return unexpected(AdapterError::http(status, std::string("non-json body: ") + e.what()));
  }
  if (status < 400) return answer;

  const json* error = json_member(answer, "error");
  const json* message = error ? json_member(*error, "message") : nullptr;
  auto detail = message ? json_str(*message) : std::nullopt;
  // Prefers the platform's own error.message. Without one, the raw body is used, so an unfamiliar
  // error format is still visible to the caller.
  return unexpected(adapter_error_from_status(status, detail ? std::string(*detail) : std::move(text)));
}

json base_chat_body(std::string_view model, std::string_view question, bool capped) {
  json body = {{"model", model}, {"messages", json::array({{{"role", "user"}, {"content", question}}})}};
  if (capped) body["max_tokens"] = kOutputLimit;
  return body;
}

// Chooses by the variant string, not by platform id, and the match must be exact. The return value
// tells chat_mode whether there is anything to drop after a 400, so a new branch must reach the
// final `return true`.
bool apply_web_variant(json& body, const platforms::PlatformSpec& platform) {
  const std::string_view variant = platform.web_variant;
  if (variant == "enable_search=true") {
    body["enable_search"] = true;
  } else if (variant == "web_search:qianfan") {
    body["web_search"] = {{"enable", true}, {"enable_citation", true}, {"enable_trace", true}};
  } else if (variant == "builtin:$web_search") {
    body["tools"] = json::array({{{"type", "builtin_function"}, {"function", {{"name", "$web_search"}}}}});
    body["tool_choice"] = "auto";
  } else if (variant == "tool:web_search(zhipu)") {
    body["tools"] = json::array({{{"type", "web_search"}, {"web_search", {{"enable", true}}}}});
  } else if (variant == "enable_enhancement=true") {
    body["enable_enhancement"] = true;
  } else {
    return false;
  }
  return true;
}

// Never fails: missing choices, message or content give empty text, which ask_platform then
// examines. Addresses found in the text come first, and those from structured fields are added
// when new and not images.
ProbeAnswer parse_chat_answer(const json& answer) {
  ProbeAnswer out;
  const json* choices = json_member(answer, "choices");
  if (choices && choices->is_array() && !choices->empty()) {
    const json* message = json_member((*choices)[0], "message");
    const json* content = message ? json_member(*message, "content") : nullptr;
    out.content = std::string(content ? json_str(*content).value_or("") : "");
  }
  std::vector<std::string> found = normalize_cited_url(out.content);
  for (auto& url : structured_urls(answer)) {
    if (already_listed(found, url) || is_image_url(url)) continue;
    found.push_back(std::move(url));
  }
  sort_unique(found);
  out.citations = std::move(found);
  read_usage(answer, out);
  return out;
}

// Searching the serialised answer avoids depending on where the API puts its source annotations.
std::vector<std::string> responses_citations(const json& answer) {
  std::vector<std::string> urls = normalize_cited_url(dump_compact(answer));
  std::erase_if(urls, [](const std::string& url) { return is_image_url(url); });
  sort_unique(urls);
  return urls;
}

// Asks once, and a second time only when a capped answer came back blank with the limit apparently
// used up. Errors are returned as they are, and so is any answer to a question already sent
// without a limit, so there is no loop.
AskResult ask_platform(const http::Client& client, const platforms::PlatformSpec& platform, std::string_view base_url,
                       std::string_view api_key, std::string_view model, std::string_view question,
                       std::stop_token stop, UncappedModels& uncapped) {
  // The model is part of the key, for example "zhipu/glm-5", so another model on the same platform
  // still starts with the limit.
  std::string key = fmt::format("{}/{}", platform.id, model);
  const bool capped = !uncapped.contains(key);
  AskResult first = ask_once(client, platform, base_url, api_key, model, question, capped, stop);
  if (!first.ok() || !capped) return first;

  const ProbeAnswer& answer = first.value();
  // A count of 0 may just mean that usage was not reported, so it is treated as possibly at the
  // limit. A blank answer with 2048 tokens is retried; one with 500 is returned as it is. Text
  // that is not blank is kept even at 2048.
  const bool hit_limit = answer.completion_tokens == 0 || answer.completion_tokens >= kOutputLimit;
  if (!trim_ws(answer.content).empty() || !hit_limit) return first;

  VLOG_WARN(kLog, "[Probe] {}（{}）正文为空且输出撞顶（completion={}）——判定为思考模型，自动改为「不传输出上限」重试并记住",
            platform.name, model, answer.completion_tokens);
  // Recorded before the retry, so later questions skip the capped attempt even if this retry
  // fails. The key is moved from here and must not be used afterwards.
  uncapped.insert(std::move(key));
  // This result replaces the first one entirely, errors included. Tokens spent on the blank
  // attempt are not added to its counts.
  return ask_once(client, platform, base_url, api_key, model, question, false, stop);
}

// Leaves the last argument at its default, so all adapter instances share the process-wide set and
// learn from each other's retries.
AskResult HttpProbeAdapter::ask(const platforms::PlatformSpec& platform, std::string_view base_url, std::string_view api_key,
                                std::string_view model, std::string_view question, std::stop_token stop) {
  return ask_platform(client_, platform, base_url, api_key, model, question, std::move(stop));
}

}  // namespace veltora::probe
