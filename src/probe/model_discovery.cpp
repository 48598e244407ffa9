/*
 * Builds the model id list for one platform in one of two ways, chosen by the platform's request
 * mode. The first merges a downloaded list with built-in ids and treats a failed download as an
 * empty one; the second asks the platform's own endpoint and turns failures into a Refusal with
 * text for the page. Before the second way the key is resolved and a base URL chosen, possibly by
 * probing several candidates, and a detected address may be written back to the store.
 */
#include "probe/model_discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "database/pool.h"
#include "database/repos/provider_keys.h"
#include "platforms/catalog.h"
#include "probe/connection_check.h"
#include "probe/endpoints.h"

namespace veltora::probe {
namespace {

using nlohmann::json;

constexpr auto kArkListTimeout = std::chrono::seconds(5);
constexpr auto kListTimeout = std::chrono::seconds(20);
constexpr auto kRateLimitPause = std::chrono::milliseconds(1500);

// Skips empty ids and ids already present, and appends at the end, so the order of first
// appearance survives. The linear search suits short lists.
void append_new(std::vector<std::string>& list, std::string_view id) {
  if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) list.emplace_back(id);
}

[[noreturn]] void fail(std::string message) { throw Refusal(std::move(message)); }

// Prefers the code nested under "error" and falls back to a top-level "code":
// {"error":{"code":"bad_key"},"code":"x"} gives "bad_key". An unparseable body gives "", so the
// caller can still report the HTTP status.
std::string error_code_of(const std::string& body) {
  const std::optional<json> root = parse_json(body);
  if (!root) return "";
  const json* error = json_member(*root, "error");
  const json* nested = error ? json_member(*error, "code") : nullptr;
  if (auto code = nested ? json_str(*nested) : std::nullopt) return std::string(*code);
  const json* top = json_member(*root, "code");
  if (auto code = top ? json_str(*top) : std::nullopt) return std::string(*code);
  return "";
}

// Elements without a usable id are skipped, and the call fails only when none is left. Duplicates
// are kept, unlike in merge_ark_models.
std::vector<std::string> sorted_ids(const std::string& body) {
  json root;
  try {
    // The throwing parse is used here because the exception's text becomes part of the message.
    root = json::parse(body);
  } catch (const json::exception& e) {
    fail(fmt::format("模型列表解析失败：{}", e.what()));
  }
  std::vector<std::string> ids;
  const json* data = json_member(root, "data");
  if (data && data->is_array()) {
    for (const auto& element : *data) {
      const json* id = json_member(element, "id");
      if (auto text = id ? json_str(*id) : std::nullopt) ids.emplace_back(*text);
    }
  }
  if (ids.empty()) fail("列表为空（响应格式异常），可直接手填模型 ID");
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

std::vector<std::string> merge_ark_models(const std::optional<std::string>& remote_body) {
  std::vector<std::string> list;
  const std::optional<json> root = remote_body ? parse_json(*remote_body) : std::nullopt;
  const json* models = root ? json_member(*root, "models") : nullptr;
  if (models && models->is_array()) {
    for (const auto& element : *models) {
      if (auto id = json_str(element)) append_new(list, *id);
    }
  }
  // Built-in ids come last, so the remote order leads. Remote "x", "doubao-seed-1-8-251228", "x"
  // gives "x", that built-in id once, then the seven other built-ins: nine in all.
  for (auto id : kArkBuiltinModels) append_new(list, id);
  return list;
}

std::vector<std::string> ark_model_list() {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  http::Result result = http::client_with_timeout(kArkListTimeout)
                            .send(http::Request::get(fmt::format("{}?t={}", kArkModelListUrl, millis.count())));
  std::optional<std::string> body;
  // ok() does not vouch for the status, so that is tested as well; otherwise the body of an error
  // page would be passed on as the list.
  if (result.ok() && result.value().status >= 200 && result.value().status <= 299) {
    body = std::move(result.value().body);
  }
  return merge_ark_models(body);
}

std::vector<std::string> list_models_at(std::string_view base_url, std::string_view api_key) {
  const http::Client client = http::client_with_timeout(kListTimeout);
  http::Request request = http::Request::get(std::string(base_url) + "/models");
  request.bearer_key = std::string(api_key);

  http::Result result = client.send(request);
  // Only a 429 is retried, and only once, with the calling thread blocked during the pause. A
  // second 429 goes through the same checks below as any other answer and ends as an HTTP error.
  if (result.ok() && result.value().status == 429) {
    std::this_thread::sleep_for(kRateLimitPause);
    result = client.send(request);
  }
  if (!result.ok()) fail(fmt::format("网络错误: {}", result.error().message));
  const http::Response& answer = result.value();
  if (answer.status >= 200 && answer.status <= 299) return sorted_ids(answer.body);

  // The code is added only when one was found: status 401 with "bad_key" reads "HTTP 401：bad_key",
  // without a code just "HTTP 401".
  const std::string code = error_code_of(answer.body);
  fail(fmt::format("拉取失败 HTTP {}{}（key 无效或平台不支持列表，可直接手填模型 ID）", answer.status,
                   code.empty() ? "" : "：" + code));
}

std::vector<std::string> discover_models(db::DbPool& pool, std::string_view provider,
                                         const std::optional<std::string>& api_key,
                                         const std::optional<std::string>& base_url) {
  const platforms::PlatformSpec* platform = platforms::platform_by_id(provider);
  if (platform == nullptr) fail("未知平台");
  // Runs before the branch for the merged list, so an exception from here ends that path too,
  // although its download sends no key.
  const ResolvedKey resolved = resolve_api_key(pool, provider, api_key);
  if (platform->request_mode == platforms::RequestMode::ResponsesWebSearch) return ark_model_list();

  ChosenBase base = choose_base_url(pool, *platform, base_url);
  // Detection is worth its requests only when there is a choice: a custom base is taken as it is,
  // and a single candidate leaves nothing to detect. If detection finds nothing, the base chosen
  // above stays in use.
  if (!base.custom && candidate_base_urls(*platform).size() > 1) {
    if (auto detected = list_endpoint_models(*platform, resolved.key)) {
      base.url = detected->base_url;
      if (resolved.stored_model) {
        try {
          // The stored model is written back unchanged because model and base URL are saved
          // together; nullopt leaves the stored key alone.
          db::save_provider_config(pool, std::string(platform->id), *resolved.stored_model, base.url, std::nullopt);
        } catch (const std::exception& e) {
          // The list is still fetched from the detected base.
          VLOG_WARN("veltora_lib::probe", "[Probe] 平台 {} 探得的地址未能保存: {}", platform->id, e.what());
        }
      }
    }
  }
  return list_models_at(base.url, resolved.key);
}

}  // namespace veltora::probe
