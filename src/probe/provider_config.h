#pragma once
// The per-platform settings of the settings page: API key (stored encrypted), model, custom base
// URL, pause switch and the last connection-test result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::probe {

struct ProviderConfigView {
  std::string provider;
  std::string masked_key;  // "" when there is no usable key
  bool has_key = false;
  std::string model;
  std::string base_url;
  bool paused = false;
  std::optional<int64_t> last_test_ok;
  bool key_unreadable = false;  // a key is stored but the master key to read it could not be loaded
};

// First four, "...", last four characters for keys of 16 characters or more; "****" for shorter
// keys (never most of a short key); "" for the empty key.
std::string mask_key(std::string_view key);

// Every stored row in the store's order; a key that cannot be decrypted counts as missing, and when
// the master key itself cannot be loaded every stored key is also marked unreadable.
std::vector<ProviderConfigView> get_provider_configs(db::DbPool& pool);

// Saves a key (trimmed) with model and base URL as passed; a blank key keeps the stored one and
// changes only model and base URL, and fails when none was ever saved. Refuses a key that a header
// cannot carry and a base URL that may not carry a key. Throws std::runtime_error.
void set_provider_key(db::DbPool& pool, std::string_view provider, std::string_view api_key, std::string_view model,
                      std::string_view base_url);

void set_provider_paused(db::DbPool& pool, std::string_view provider, bool paused);

// Forgets the platform; a parser setting that named it goes back to "auto".
void clear_provider_config(db::DbPool& pool, std::string_view provider);

}  // namespace veltora::probe
