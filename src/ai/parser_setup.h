#pragma once
// The stored provider credentials and the parser platform chosen from them: what every model-backed
// feature reads before its first call.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::ai {

struct StoredCredential {
  std::string api_key;  // decrypted; empty when it did not decrypt
  std::string model;    // empty when none is configured
};

struct ParserSetup {
  std::map<std::string, StoredCredential> credentials;  // by platform id
  std::optional<std::string> provider;                  // the chosen parser platform

  // The chosen platform's key with surrounding white space removed; nullopt without a choice or
  // without a credential entry for it.
  std::optional<std::string> trimmed_key() const;
};

// Loads the master key and the stored credentials by platform id. Throws the database error.
std::map<std::string, StoredCredential> load_credentials(db::DbPool& pool);

// Loads the master key and the credentials, reads `parser_provider` and chooses. Throws the
// database error when the credentials or the setting cannot be read.
ParserSetup load_parser_setup(db::DbPool& pool);

}  // namespace veltora::ai
