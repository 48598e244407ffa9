#pragma once
// The master key of the stored secrets. It lives in the credential store (service
// `credential_service_name()`, account "crypto-master-v1") as Base64 text; where that store cannot
// take it, the key file (32 raw bytes, mode 0600) in the data directory holds it.
//
// Only the desktop program creates a key; `cv` and `cv_mcp` only load one. A key that cannot be
// persisted is never handed out: losing it would lose every secret encrypted under it.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "auth/credential_store.h"
#include "auth/crypto.h"
#include "core/refusal.h"

namespace veltora::auth {

inline constexpr const char* kMasterKeyAccount = "crypto-master-v1";

// A readable reason why no master key can be had; the details are in the log as well.
class VaultError : public Refusal {
 public:
  using Refusal::Refusal;
};

enum class KeyAccess { load_only, create_if_missing };

// `VLTR_KEYRING_SERVICE` when set and valid UTF-8 (verbatim, even empty), else "com.veltora.desktop".
std::string credential_service_name();

// `VLTR_LEGACY_KEY_FILE` when set, valid UTF-8 and not empty; else ".crypto_key" in the data
// directory; nullopt when neither is available. The first form finds the data directory itself:
// the desktop's, or for the console programs the one whose database they open.
std::optional<std::filesystem::path> legacy_key_file_path();
std::optional<std::filesystem::path> legacy_key_file_path(const std::optional<std::filesystem::path>& data_dir);

// The key held by the store entry, or nullopt (no entry, store unavailable, malformed entry).
std::optional<MasterKey> read_master_key_from_store(CredentialStore& store, const std::string& service);
// nullopt on success, else the store's display text.
std::optional<std::string> write_master_key_to_store(CredentialStore& store, const std::string& service,
                                                     const MasterKey& key);

struct VaultSetup {
  CredentialStore& store;
  std::string service;
  std::optional<std::filesystem::path> key_file;
};

// One full load against the given store and key file, without the process cache. Throws VaultError.
MasterKey load_master_key_from(const VaultSetup& setup, KeyAccess access);

// Whether this process may create the master key; off unless the program turns it on (the
// desktop program does, the console programs do not).
void set_master_key_creation(bool allowed);

// The console programs call this at start: their key file is the one beside the database they open
// (under VLTR_DATA_DIR when it is set), not the desktop's data folder of this user.
void use_console_data_dir_for_key_file();

// The master key when one exists (nullopt when neither the store nor the key file holds one and the
// store answered). Throws VaultError when the store holds or may hold a key it cannot give now.
std::optional<MasterKey> find_master_key_from(const VaultSetup& setup);

// For code about to store a secret: the master key of this user, created on first use where this
// process may create one. Throws VaultError.
MasterKey master_key_for_saving();

// For code that only reads secrets: the master key when one exists, nullopt when none was ever made
// (then nothing can be stored under one). Never creates a key, so reading never raises a keyring
// prompt. Throws VaultError.
std::optional<MasterKey> existing_master_key();

#ifdef VELTORA_TEST_HOOKS
void forget_cached_master_key();
#endif

}  // namespace veltora::auth
