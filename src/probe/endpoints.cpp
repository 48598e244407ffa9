/*
 * Finds out which address accepts a key by asking each candidate for its model list, then chooses
 * a model from the ids returned. Candidates are tried in order and the first success ends the
 * search. Listing and choosing are separate steps, so the caller can keep its own model when it is
 * listed.
 */
#include "probe/endpoints.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::probe {
namespace {

constexpr auto kDetectTimeout = std::chrono::seconds(8);

constexpr std::string_view kNonChatWords[] = {"embed", "rerank", "ranker", "bge",   "vision", "video",
                                              "image", "-3d",    "asr",    "tts",   "music",  "speech",
                                              "ocr",   "role",   "world",  "scene"};

bool looks_like_chat_model(std::string_view id) {
  // The words are lower-case substrings, so "BGE-M3" is rejected through "bge"; a new word must be
  // lower case and will match inside longer names too.
  const std::string lower = lower_full(id);
  return std::none_of(std::begin(kNonChatWords), std::end(kNonChatWords),
                      [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

std::vector<std::string> candidate_base_urls(const platforms::PlatformSpec& platform) {
  std::vector<std::string> bases = {std::string(platform.base_url)};
  if (platform.id == "yuanbao") bases.emplace_back(platforms::kYuanbaoHubBaseUrl);
  return bases;
}

std::vector<std::string> model_ids_of(std::string_view body) {
  std::vector<std::string> ids;
  auto parsed = parse_json(body);
  const nlohmann::json* data = parsed ? json_member(*parsed, "data") : nullptr;
  if (data == nullptr || !data->is_array()) return ids;
  for (const auto& element : *data) {
    const nlohmann::json* id = json_member(element, "id");
    // Elements without a usable id are passed over, and the rest of the list still counts.
    if (auto text = id ? json_str(*id) : std::nullopt) ids.emplace_back(*text);
  }
  return ids;
}

std::optional<EndpointModels> list_endpoint_models(const platforms::PlatformSpec& platform, std::string_view api_key) {
  const http::Client client = http::client_with_timeout(kDetectTimeout);
  for (const auto& base : candidate_base_urls(platform)) {
    http::Request request = http::Request::get(base + "/models");
    request.bearer_key = std::string(api_key);
    http::Result result = client.send(request);
    // A transport error and a refused key are treated alike: on to the next candidate.
    if (!result.ok() || result.value().status < 200 || result.value().status > 299) continue;
    // A 2xx answer settles the endpoint even if its body lists no ids.
    return EndpointModels{base, model_ids_of(result.value().body)};
  }
  return std::nullopt;
}

std::optional<std::string> pick_chat_model(const platforms::PlatformSpec& platform, std::string_view base_url,
                                           const std::vector<std::string>& ids) {
  const std::string_view preferred =
      platform.id == "yuanbao" && base_url.find("tokenhub") != std::string_view::npos ? "hy4-preview"
                                                                                       : platform.default_model;
  // The preferred id is taken without the word filter. Otherwise listing order decides: from
  // "bge-large" and "chat-a" the result is "chat-a".
  if (std::find(ids.begin(), ids.end(), preferred) != ids.end()) return std::string(preferred);
  for (const auto& id : ids) {
    if (looks_like_chat_model(id)) return id;
  }
  return std::nullopt;
}

}  // namespace veltora::probe
