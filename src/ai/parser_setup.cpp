/*
 * Gathers the stored credentials into a map by platform id and lets the platform catalogue pick
 * the parser from their keys and the saved setting. The result is a snapshot: later changes in the
 * database do not reach it.
 */
#include "ai/parser_setup.h"

#include "auth/vault.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/provider_keys.h"
#include "database/settings.h"
#include "platforms/catalog.h"

namespace veltora::ai {

std::optional<std::string> ParserSetup::trimmed_key() const {
  if (!provider) return std::nullopt;
  auto it = credentials.find(*provider);
  if (it == credentials.end()) return std::nullopt;
  // A key of white space alone comes back as an empty string, not as nullopt.
  return std::string(trim_ws(it->second.api_key));
}

std::map<std::string, StoredCredential> load_credentials(db::DbPool& pool) {
  std::map<std::string, StoredCredential> out;
  for (auto& [id, cred] : db::list_provider_credentials(pool, auth::existing_master_key())) {
    out[id] = {std::move(cred.api_key), std::move(cred.model)};
  }
  return out;
}

ParserSetup load_parser_setup(db::DbPool& pool) {
  ParserSetup setup;
  setup.credentials = load_credentials(pool);
  std::optional<std::string> setting = db::get_setting(pool, db::setting_keys::kParserProvider);
  std::map<std::string, std::string> keys;
  // Keys are copied, since setup keeps the credentials for trimmed_key.
  for (const auto& [id, cred] : setup.credentials) keys[id] = cred.api_key;
  setup.provider = platforms::resolve_parser_provider(keys, setting);
  return setup;
}

}  // namespace veltora::ai
