#pragma once
// Model ids for the settings page's drop-down: ark merges a published list with built-in ids, the
// other platforms ask their OpenAI-compatible endpoint.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::probe {

inline constexpr std::array<std::string_view, 8> kArkBuiltinModels = {
    "doubao-seed-2-1-pro-260628", "doubao-seed-2-1-turbo-260628", "doubao-seed-2-1-lite-260915",
    "doubao-seed-2-0-lite-260428", "doubao-seed-2-0-pro-260215",  "doubao-seed-2-0-mini-260428",
    "doubao-seed-1-8-251228",      "doubao-seed-1-6-250615"};

// The published ark model list on the product's static file host.
inline constexpr std::string_view kArkModelListUrl = "https://static.veltora.app/models/ark.json";

// The remote ids (non-empty strings under "models", first occurrence kept) followed by the built-in
// ids not yet listed. A body that is absent or unusable contributes nothing.
std::vector<std::string> merge_ark_models(const std::optional<std::string>& remote_body);

// Fetches the published list (5 s, no key, a cache-busting "t" parameter) and merges it. Never fails.
std::vector<std::string> ark_model_list();

// GET {base}/models with the key (20 s), one retry after 1.5 s on a 429; the ids sorted by bytes.
// Throws std::runtime_error with the page's text on any failure.
std::vector<std::string> list_models_at(std::string_view base_url, std::string_view api_key);

// The drop-down's ids for a platform: ark's merged list, else the endpoint's list (yuanbao detects
// its endpoint first when no custom base applies, and stores it when the key came from the store).
// Throws std::runtime_error with the page's text.
std::vector<std::string> discover_models(db::DbPool& pool, std::string_view provider,
                                         const std::optional<std::string>& api_key,
                                         const std::optional<std::string>& base_url);

}  // namespace veltora::probe
