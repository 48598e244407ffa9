/*
 * Sends one small prompt to a provider and judges the reply, as two steps the caller joins.
 * send_test_request returns either an answer or an error text; evaluate_test_answer turns an
 * answer, with the latency and notes the caller supplies, into a verdict. Neither step keeps state
 * between calls. The private helpers read the JSON reply tolerantly, so a missing or malformed
 * part leads to a failed verdict or a fallback text.
 */
#include "probe/connection_test.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::probe {
namespace {

using nlohmann::json;

constexpr uint64_t kChatTestMaxTokens = 512;
constexpr uint64_t kResponsesTestMaxTokens = 2048;

// Each step passes a null pointer on when its level is absent, so an unparsed body, a missing
// outer member and a missing inner one all end in nullopt.
std::optional<std::string> string_at(const std::optional<json>& root, std::string_view outer, std::string_view inner) {
  const json* holder = root ? json_member(*root, outer) : nullptr;
  const json* value = holder ? json_member(*holder, inner) : nullptr;
  auto text = value ? json_str(*value) : std::nullopt;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool has_chat_content(const std::optional<json>& root) {
  const json* choices = root ? json_member(*root, "choices") : nullptr;
  const json* first = nullptr;
  if (choices && choices->is_array() && !choices->empty()) first = &(*choices)[0];
  // Accepts choices given as an object keyed "0" besides the usual array; other shapes leave first
  // null and the check fails.
  if (choices && choices->is_object()) first = json_member(*choices, "0");  // what a JSON pointer would reach
  const json* message = first ? json_member(*first, "message") : nullptr;
  return message && json_member(*message, "content") != nullptr;
}

bool structure_ok(const PlatformSpec& platform, const std::string& body) {
  const std::optional<json> root = parse_json(body);
  // The two request modes answer in different shapes: a non-empty output list here, choices with a
  // message in the chat mode.
  if (platform.request_mode == RequestMode::ResponsesWebSearch) {
    const json* output = root ? json_member(*root, "output") : nullptr;
    return output && output->is_array() && !output->empty();
  }
  return has_chat_content(root);
}

std::string note_suffix(const std::vector<std::string>& notes) {
  return notes.empty() ? "" : fmt::format("（{}）", fmt::join(notes, "；"));
}

std::string status_line(int status, std::string_view model, const std::string& detail,
                        const std::optional<std::string>& code) {
  // Without a code the key itself is blamed; "invalid_model" shifts the blame to the model,
  // although the HTTP status is the same.
  if (status == 401 || status == 403) {
    if (!code) return fmt::format("✗ Key 无效或无权限（HTTP {}）", status);
    if (*code == "invalid_model") return fmt::format("✗ Key 有效但模型不可用：{}（模型不存在或未在平台控制台开通）", model);
    return fmt::format("✗ Key 未被平台认可（HTTP {}：{}）——检查 key 是否在正确控制台创建、服务是否已开通", status, *code);
  }
  if (status == 404) return fmt::format("✗ 模型不存在或未开通：{}（HTTP 404）", model);
  if (status == 429) return "⚠ Key 有效但触发限速（429），稍后重试";
  return fmt::format("✗ HTTP {}: {}", status, take_scalars(detail, 100));
}

std::string ark_hint(const PlatformSpec& platform, const std::string& detail, const std::optional<std::string>& code) {
  if (platform.id != "ark") return "";
  // Lowering the detail lets "Web_Search" match "web_search"; the Chinese words are searched in
  // the same lowered text.
  const std::string lower = lower_full(detail);
  auto mentions = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Comparing with an optional lets an absent code simply be unequal, with no separate null check.
  const bool model_not_open =
      code == std::optional<std::string>("ModelNotOpen") || mentions("not activated the model") || mentions("modelnotopen");
  if (model_not_open) return "。模型服务未开通——到方舟控制台「开通管理→模型」开通该模型（点「开通指引」看步骤）";
  for (std::string_view word : {"web_search", "web search", "plugin", "组件", "插件", "联网"}) {
    if (mentions(word)) {
      return "。联网搜索被平台拒绝——到方舟控制台「开通管理→应用组件」开通「联网内容插件」后重试（点「开通指引」看步骤）";
    }
  }
  return "";
}

}  // namespace

// The string alternative means that no HTTP response arrived. Error statuses come back as a
// TestAnswer, so callers must check which alternative is held before evaluating.
std::variant<TestAnswer, std::string> send_test_request(const http::Client& client, const PlatformSpec& platform,
                                                        std::string_view base_url, std::string_view api_key,
                                                        std::string_view model) {
  std::string url(base_url);
  json body;
  // The mode decides the path, the prompt field and the name of the token limit together: input
  // with max_output_tokens, or messages with max_tokens. Change them as a set.
  if (platform.request_mode == RequestMode::ResponsesWebSearch) {
    url += "/responses";
    body = {{"model", model},
            {"input", kTestPrompt},
            {"tools", json::array({{{"type", "web_search"}}})},
            {"max_output_tokens", kResponsesTestMaxTokens}};
  } else {
    url += "/chat/completions";
    body = {{"model", model},
            {"messages", json::array({{{"role", "user"}, {"content", kTestPrompt}}})},
            {"max_tokens", kChatTestMaxTokens}};
  }
  http::Request request = http::Request::post_json(std::move(url), dump_compact(body));
  request.bearer_key = std::string(api_key);
  http::Result result = client.send(request);
  if (!result.ok()) return fmt::format("网络错误: {}（检查网络/代理）", result.error().message);
  return TestAnswer{result.response().status, std::move(result.response().body)};
}

TestVerdict evaluate_test_answer(const PlatformSpec& platform, std::string_view model, const TestAnswer& answer,
                                 uint64_t latency_ms, const std::vector<std::string>& notes) {
  // Built once, since the success, structure and error messages all end with it.
  const std::string suffix = note_suffix(notes);
  if (answer.status < 400) {
    if (structure_ok(platform, answer.body)) {
      return {true, fmt::format("✓ 连接正常：{} 响应 {}ms{}", model, latency_ms, suffix)};
    }
    return {false, fmt::format("⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID{}", suffix)};
  }
  const std::optional<json> root = parse_json(answer.body);
  // With the body "bad gateway" there is no error.message, so the detail becomes that text; a long
  // body is cut to 120 scalars.
  const std::string detail = string_at(root, "error", "message").value_or(std::string(take_scalars(answer.body, 120)));
  const std::optional<std::string> code = string_at(root, "error", "code");
  // The hint receives the detail before status_line shortens it to 100 scalars, so a keyword near
  // the end can still trigger it.
  return {false, status_line(answer.status, model, detail, code) + ark_hint(platform, detail, code) + suffix};
}

std::optional<std::string> normalize_base_url_arg(const std::optional<std::string>& base_url) {
  if (!base_url) return std::nullopt;
  std::string_view trimmed = trim_ws(*base_url);
  // A blank argument is treated like an absent one, so callers have a single "not given" case to
  // handle.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace veltora::probe
