/*
 * Keeps one row per provider in provider_keys and turns the rows into maps of credentials or base
 * URLs. Encryption happens before a save, which receives the key already encrypted; decryption
 * happens here, when the credentials are listed. Saving, pausing and recording a test each write
 * their own columns, so they do not overwrite one another's results.
 */
#include "database/repos/provider_keys.h"

#include "core/clock.h"
#include "core/log.h"

namespace veltora::db {

std::map<std::string, ProviderCredential> list_provider_credentials(DbPool& pool,
                                                                    const std::optional<auth::MasterKey>& master_key) {
  std::map<std::string, ProviderCredential> out;
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT provider, api_key_enc, model FROM provider_keys");
  while (st.step()) {
    std::string provider = st.text(0);
    // Starts with an empty key and the stored model, so a missing master key or a failed
    // decryption still leaves a usable entry.
    ProviderCredential credential{{}, st.text(2)};
    // The try sits inside the loop so that a CryptoError costs one row its key; other exceptions
    // still end the listing.
    try {
      if (master_key) credential.api_key = auth::decrypt_secret(*master_key, st.text(1));
    } catch (const auth::CryptoError& e) {
      VLOG_WARN("veltora_lib::database::repos",
                "[Keys] 平台 {} 的 key 解密失败（{}），本轮探测将跳过该平台——请到「设置」页重新保存该平台的 key", provider,
                e.what());
    }
    out[std::move(provider)] = std::move(credential);
  }
  return out;
}

std::map<std::string, std::string> list_provider_base_urls(DbPool& pool) {
  std::map<std::string, std::string> out;
  auto conn = pool.acquire();
  // A NULL base_url is left out too, since comparing NULL with != is not true in SQL.
  auto st = conn->prepare("SELECT provider, base_url FROM provider_keys WHERE base_url != ''");
  while (st.step()) out[st.text(0)] = st.text(1);
  return out;
}

bool save_provider_config(DbPool& pool, const std::string& provider, const std::string& model,
                          const std::string& base_url, const std::optional<std::string>& encrypted_key) {
  const int64_t now = unix_now();
  // Without a key there is nothing to fill api_key_enc with, so this path only updates; the row
  // count tells whether the provider had a row.
  if (!encrypted_key) {
    return pool.execute("UPDATE provider_keys SET model = ?, base_url = ?, updated_at = ? WHERE provider = ?", model,
                        base_url, now, provider) > 0;
  }
  pool.execute(
      "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(provider) DO UPDATE SET api_key_enc = excluded.api_key_enc, model = excluded.model, "
      "base_url = excluded.base_url, updated_at = excluded.updated_at",
      provider, *encrypted_key, model, base_url, now);
  return true;
}

void set_provider_paused(DbPool& pool, std::string_view provider, bool paused) {
  // Leaves updated_at alone, as recording a test does, so that column keeps the time of the last
  // configuration save.
  pool.execute("UPDATE provider_keys SET paused = ? WHERE provider = ?", paused ? 1 : 0, provider);
}

void delete_provider_config(DbPool& pool, std::string_view provider) {
  pool.execute("DELETE FROM provider_keys WHERE provider = ?", provider);
}

void record_provider_test(DbPool& pool, std::string_view provider, bool ok, int64_t tested_at) {
  pool.execute("UPDATE provider_keys SET last_test_ok = ?, last_test_at = ? WHERE provider = ?", ok ? 1 : 0,
               tested_at, provider);
}

}  // namespace veltora::db
