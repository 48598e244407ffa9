/*
 * Runs a live test call against a provider and condenses the outcome into a verdict with a
 * message. Key, model and base address are settled first, with typed values taking precedence over
 * stored or catalogue ones. They then travel in a TestState, whose model and base the yuanbao
 * detection may rewrite before the request or before its single retry. A request that gets no
 * answer ends in an exception, while an HTTP error becomes a failed verdict. Trouble saving the
 * detected endpoint or recording the result is logged and leaves the verdict unchanged.
 */
#include "probe/connection_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "auth/vault.h"
#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/provider_keys.h"
#include "probe/endpoints.h"

namespace veltora::probe {
namespace {

using nlohmann::json;

constexpr auto kTestTimeout = std::chrono::seconds(45);
constexpr uint64_t kChatTestMaxTokens = 512;
constexpr uint64_t kResponsesTestMaxTokens = 2048;

// Looks up root[outer][inner] and gives nothing as soon as one level is missing or the value has
// no text form. The text is copied into a std::string, so the result does not depend on root
// staying alive.
std::optional<std::string> string_at(const std::optional<json>& root, std::string_view outer, std::string_view inner) {
  const json* holder = root ? json_member(*root, outer) : nullptr;
  const json* value = holder ? json_member(*holder, inner) : nullptr;
  auto text = value ? json_str(*value) : std::nullopt;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Tests that choices[0].message.content is present, not what it says, so an empty reply still
// counts as a working model.
bool has_chat_content(const std::optional<json>& root) {
  const json* choices = root ? json_member(*root, "choices") : nullptr;
  const json* first = nullptr;
  // The empty check must come before the index: reading past the end of a const json array is
  // undefined behaviour.
  if (choices && choices->is_array() && !choices->empty()) first = &(*choices)[0];
  if (choices && choices->is_object()) first = json_member(*choices, "0");  // what a JSON pointer would reach
  const json* message = first ? json_member(*first, "message") : nullptr;
  return message && json_member(*message, "content") != nullptr;
}

// A body that does not parse leaves root empty and fails in both modes. In the responses mode a
// non-empty output array is enough; its items are not inspected.
bool structure_ok(const platforms::PlatformSpec& platform, const std::string& body) {
  const std::optional<json> root = parse_json(body);
  if (platform.request_mode == platforms::RequestMode::ResponsesWebSearch) {
    const json* output = root ? json_member(*root, "output") : nullptr;
    return output && output->is_array() && !output->empty();
  }
  return has_chat_content(root);
}

// Two notes "a" and "b" become "（a；b）". Without notes the result is empty, so callers can append
// it unconditionally.
std::string note_suffix(const std::vector<std::string>& notes) {
  return notes.empty() ? "" : fmt::format("（{}）", fmt::join(notes, "；"));
}

std::string status_line(int status, std::string_view model, const std::string& detail,
                        const std::optional<std::string>& code) {
  // The error code separates a rejected key from a rejected model: 403 with "invalid_model"
  // reports the key as valid and names the model, another code is quoted as it came, and no code
  // gives the general key message.
  if (status == 401 || status == 403) {
    if (!code) return fmt::format("✗ Key 无效或无权限（HTTP {}）", status);
    if (*code == "invalid_model") return fmt::format("✗ Key 有效但模型不可用：{}（模型不存在或未在平台控制台开通）", model);
    return fmt::format("✗ Key 未被平台认可（HTTP {}：{}）——检查 key 是否在正确控制台创建、服务是否已开通", status, *code);
  }
  if (status == 404) return fmt::format("✗ 模型不存在或未开通：{}（HTTP 404）", model);
  if (status == 429) return "⚠ Key 有效但触发限速（429），稍后重试";
  // When the detail is a raw body it was already cut to 120 scalars; here the displayed part
  // shrinks to 100, while ark_hint still searches the longer text.
  return fmt::format("✗ HTTP {}: {}", status, take_scalars(detail, 100));
}

std::string ark_hint(const platforms::PlatformSpec& platform, const std::string& detail, const std::optional<std::string>& code) {
  if (platform.id != "ark") return "";
  const std::string lower = lower_full(detail);
  // The search words are lower case and must stay so, because they are compared with the lowered
  // detail. The code below is compared exactly, case included.
  auto mentions = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  const bool model_not_open =
      code == std::optional<std::string>("ModelNotOpen") || mentions("not activated the model") || mentions("modelnotopen");
  // The model check wins over the plugin words: code "ModelNotOpen" with a message that mentions
  // "plugin" yields the model hint.
  if (model_not_open) return "。模型服务未开通——到方舟控制台「开通管理→模型」开通该模型（点「开通指引」看步骤）";
  for (std::string_view word : {"web_search", "web search", "plugin", "组件", "插件", "联网"}) {
    if (mentions(word)) {
      return "。联网搜索被平台拒绝——到方舟控制台「开通管理→应用组件」开通「联网内容插件」后重试（点「开通指引」看步骤）";
    }
  }
  return "";
}

}  // namespace

// The path is appended to base_url as is, so the base should come without a trailing slash. Any
// HTTP status, 401 or 500 included, is returned as a TestAnswer; the error side is used only when
// the client has no response at all.
Expected<TestAnswer, std::string> send_test_request(const http::Client& client, const platforms::PlatformSpec& platform,
                                                    std::string_view base_url, std::string_view api_key,
                                                    std::string_view model) {
  std::string url(base_url);
  json body;
  if (platform.request_mode == platforms::RequestMode::ResponsesWebSearch) {
    url += "/responses";
    // nlohmann reads a braced list of string-keyed pairs as an object, which the inner braces rely
    // on; json::array keeps the single tool or message wrapped in an array.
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
  if (!result.ok()) return unexpected(fmt::format("网络错误: {}（检查网络/代理）", result.error().message));
  return TestAnswer{result.value().status, std::move(result.value().body)};
}

TestVerdict evaluate_test_answer(const platforms::PlatformSpec& platform, std::string_view model, const TestAnswer& answer,
                                 uint64_t latency_ms, const std::vector<std::string>& notes) {
  const std::string suffix = note_suffix(notes);
  // Statuses below 400 still have to pass the structure check, so a 200 carrying an HTML page is a
  // failure.
  if (answer.status < 400) {
    if (structure_ok(platform, answer.body)) {
      return {true, fmt::format("✓ 连接正常：{} 响应 {}ms{}", model, latency_ms, suffix)};
    }
    // The status as it came: a redirect (never followed with a key) must not read as a 200.
    return {false, fmt::format("⚠ 服务端 {} 但响应结构异常（模型可能不支持），建议换模型 ID{}", answer.status, suffix)};
  }
  const std::optional<json> root = parse_json(answer.body);
  // Falls back to the start of the raw body when there is no error.message, so a plain-text
  // gateway error still shows something useful.
  const std::string detail = string_at(root, "error", "message").value_or(std::string(take_scalars(answer.body, 120)));
  const std::optional<std::string> code = string_at(root, "error", "code");
  // The hint opens with a full stop, so it continues the status line as a new sentence; the notes
  // close the message.
  return {false, status_line(answer.status, model, detail, code) + ark_hint(platform, detail, code) + suffix};
}

std::optional<std::string> normalize_base_url_arg(const std::optional<std::string>& base_url) {
  if (!base_url) return std::nullopt;
  std::string_view trimmed = trim_ws(*base_url);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ResolvedKey resolve_api_key(db::DbPool& pool, std::string_view provider, const std::optional<std::string>& api_key) {
  if (api_key) {
    // A typed key is returned without a stored model, and the credential store is not read. A key
    // of blanks such as "  " falls through to the store.
    if (std::string_view typed = trim_ws(*api_key); !typed.empty()) return {std::string(typed), std::nullopt};
  }
  const auto credentials = db::list_provider_credentials(pool, auth::existing_master_key());
  // A stored entry with an empty key counts as no key and leads to the refusal below.
  if (auto it = credentials.find(std::string(provider)); it != credentials.end() && !it->second.api_key.empty()) {
    return {it->second.api_key, it->second.model};
  }
  throw Refusal(fmt::format("{} 尚未保存 API Key", provider));
}

// The typed base returns before the store is touched. A stored base is flagged custom too, which
// makes test_provider_connection skip its detection up front.
ChosenBase choose_base_url(db::DbPool& pool, const platforms::PlatformSpec& platform, const std::optional<std::string>& base_url) {
  if (auto typed = normalize_base_url_arg(base_url)) return {std::move(*typed), true};
  try {
    const auto stored = db::list_provider_base_urls(pool);
    if (auto it = stored.find(std::string(platform.id)); it != stored.end()) return {it->second, true};
  } catch (const std::exception& e) {
    // An unreadable store counts as no custom base.
    VLOG_WARN("veltora_lib::probe", "[Probe] 自定义地址读取失败，按官方地址: {}", e.what());
  }
  return {std::string(platform.base_url), false};
}

void record_test_result(db::DbPool& pool, std::string_view provider, bool ok) {
  db::record_provider_test(pool, provider, ok, unix_now());
}

namespace {

// The working values of one test run. The platform is held by reference and must outlive the
// state; notes collect in the order the changes happen.
struct TestState {
  const platforms::PlatformSpec& platform;
  std::string key;
  std::string model;
  std::string base;
  std::vector<std::string> notes;
};

// After a detection: the model when the endpoint lists ids that do not include it.
void correct_model(TestState& test, const std::vector<std::string>& ids) {
  // An empty list says nothing about which models exist, so the model is kept.
  if (ids.empty() || std::find(ids.begin(), ids.end(), test.model) != ids.end()) return;
  // test.base must already be the detected endpoint, because pick_chat_model bases its preferred
  // id on it.
  if (auto picked = pick_chat_model(test.platform, test.base, ids)) {
    // The note is written before the move, while both the old and the new name are still readable.
    test.notes.push_back(fmt::format("模型校正 {} → {}", test.model, *picked));
    test.model = std::move(*picked);
  }
}

// Call this after correct_model, so that the corrected model is stored together with the base it
// belongs to.
void save_detected(db::DbPool& pool, const TestState& test) {
  try {
    db::save_provider_config(pool, std::string(test.platform.id), test.model, test.base, std::nullopt);
  } catch (const std::exception& e) {
    // The test goes on with the detected endpoint; the next one detects again.
    VLOG_WARN("veltora_lib::probe", "[Probe] 平台 {} 探得的地址未能保存: {}", test.platform.id, e.what());
  }
}

// steady_clock never runs backwards, so the difference cannot be negative and the unsigned cast is
// sound.
uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

ConnectionTestResult test_provider_connection(db::DbPool& pool, const ConnectionTestArgs& args) {
  const platforms::PlatformSpec* platform = platforms::platform_by_id(args.provider);
  if (platform == nullptr) throw Refusal("未知平台");
  ResolvedKey resolved = resolve_api_key(pool, args.provider, args.api_key);
  std::string model(trim_ws(args.model));
  if (model.empty()) model = platform->default_model;
  const http::Client client = http::client_with_timeout(kTestTimeout);

  // Timing starts before the base is chosen, so without a retry the latency includes the store
  // read and any detection.
  auto start = std::chrono::steady_clock::now();
  ChosenBase chosen = choose_base_url(pool, *platform, args.base_url);
  // Only the url is moved out of chosen; its custom flag is still read below.
  TestState test{*platform, std::move(resolved.key), std::move(model), std::move(chosen.url), {}};
  const bool yuanbao = platform->id == "yuanbao";

  // Detection runs first only when no base was typed or stored. Even if it confirms the catalogue
  // base, the model is checked against the list and the configuration saved.
  if (yuanbao && !chosen.custom) {
    if (auto detected = list_endpoint_models(*platform, test.key)) {
      if (detected->base_url != test.base) {
        test.notes.push_back(fmt::format("端点自动识别为 {}", detected->base_url));
        test.base = detected->base_url;
      }
      correct_model(test, detected->ids);
      save_detected(pool, test);
    }
  }

  auto sent = send_test_request(client, *platform, test.base, test.key, test.model);
  // This applies to typed and stored bases as well. If detection finds nothing or the same base,
  // the first 401 or 403 stands; otherwise there is exactly one more request, with no loop.
  if (yuanbao && sent && (sent->status == 401 || sent->status == 403)) {
    auto detected = list_endpoint_models(*platform, test.key);
    if (detected && detected->base_url != test.base) {
      test.notes.push_back(fmt::format("已存端点失效，自动切换 {}", detected->base_url));
      test.base = detected->base_url;
      correct_model(test, detected->ids);
      save_detected(pool, test);
      // Restarting the clock makes the latency cover the retry alone, not the rejected request and
      // the detection.
      start = std::chrono::steady_clock::now();
      sent = send_test_request(client, *platform, test.base, test.key, test.model);
    }
  }
  // Thrown before the recording step, so a test without an answer leaves no stored result.
  if (!sent) throw Refusal(sent.error());
  const TestAnswer* answer = &*sent;

  const uint64_t latency = millis_since(start);
  TestVerdict verdict = evaluate_test_answer(*platform, test.model, *answer, latency, test.notes);
  try {
    record_test_result(pool, platform->id, verdict.ok);
  } catch (const std::exception& e) {
    // The result stands even when it cannot be recorded.
    VLOG_WARN("veltora_lib::probe", "[Probe] 平台 {} 的连接测试结果未能记录: {}", platform->id, e.what());
  }
  return {verdict.ok, latency, std::move(verdict.message)};
}

}  // namespace veltora::probe
