#pragma once
// Which API endpoint accepts a key (yuanbao keys belong to its own API or to the vendor's model
// hub), and the model to use on a freshly detected endpoint.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/catalog.h"

namespace veltora::probe {

struct EndpointModels {
  std::string base_url;
  std::vector<std::string> ids;  // as listed, duplicates kept; may be empty
};

// The bases worth trying, in order: the catalogue base, and for yuanbao also the model hub.
std::vector<std::string> candidate_base_urls(const platforms::PlatformSpec& platform);

// The first candidate whose GET {base}/models answers 2xx with this key, with the ids it lists;
// nothing when none does. Never fails, logs nothing (8 s per request, no user agent).
std::optional<EndpointModels> list_endpoint_models(const platforms::PlatformSpec& platform, std::string_view api_key);

// The model ids of a model-list answer: the string "id" of each object in the top-level "data".
std::vector<std::string> model_ids_of(std::string_view body);

// The preferred model when listed (hy4-preview on yuanbao's hub, else the catalogue default), else
// the first id that is not an embedding, rerank, vision, speech, ... model; else nothing.
std::optional<std::string> pick_chat_model(const platforms::PlatformSpec& platform, std::string_view base_url,
                                           const std::vector<std::string>& ids);

}  // namespace veltora::probe
