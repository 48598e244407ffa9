#pragma once
// The configured AI platforms (table provider_keys): keys stored encrypted by the vault.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/crypto.h"
#include "database/pool.h"

namespace veltora::db {

struct ProviderCredential {
  std::string api_key;  // plain; empty when the stored key does not decrypt
  std::string model;    // empty: the platform's default model
};

// Every row, paused platforms included. A key that does not decrypt under `master_key` is logged
// and delivered as the empty key, so one bad row never fails the list; without a master key every
// key is empty.
std::map<std::string, ProviderCredential> list_provider_credentials(DbPool& pool,
                                                                    const std::optional<auth::MasterKey>& master_key);

// Platform id -> base URL, for the rows whose base URL is not the empty text.
std::map<std::string, std::string> list_provider_base_urls(DbPool& pool);

// Without a key: updates model and base URL of an existing row (false when there is none).
// With an encrypted key: inserts or replaces key, model and base URL; true. `paused` and the
// last connection test are never touched.
bool save_provider_config(DbPool& pool, const std::string& provider, const std::string& model,
                          const std::string& base_url, const std::optional<std::string>& encrypted_key);

// Pauses or resumes a platform; a platform without a row is left alone.
void set_provider_paused(DbPool& pool, std::string_view provider, bool paused);

// Removes the platform's row (nothing when there is none).
void delete_provider_config(DbPool& pool, std::string_view provider);

// Records the outcome of a connection test at `tested_at` (Unix seconds).
void record_provider_test(DbPool& pool, std::string_view provider, bool ok, int64_t tested_at);

}  // namespace veltora::db
