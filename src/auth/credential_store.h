#pragma once
// The operating system's credential store, as the vault sees it: one text entry per
// (service, account).

#include <memory>
#include <optional>
#include <string>

namespace veltora::auth {

enum class EntryStatus {
  found,        // the entry exists; `text` holds it
  not_found,    // the store answered and has no such entry
  unavailable,  // the store exists but could not answer (locked, timed out, refused)
};

struct EntryRead {
  EntryStatus status = EntryStatus::not_found;
  std::string text;   // with found
  std::string error;  // with unavailable: the store's display text
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual EntryRead read_entry_text(const std::string& service, const std::string& account) = 0;
  // nullopt on success, else the store's display text. An existing entry is replaced.
  virtual std::optional<std::string> write_entry_text(const std::string& service, const std::string& account,
                                                      const std::string& text) = 0;
};

// The Secret Service on the session bus (libsecret). Where no session bus offers a Secret
// Service at all, reads answer not_found and writes fail, so the key file takes over.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace veltora::auth
