#pragma once
// Encryption of stored secrets: AES-256-GCM under the 32-byte master key, stored as
// Base64(nonce[12] || ciphertext || tag[16]).

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltora::auth {

inline constexpr size_t kMasterKeyBytes = 32;
using MasterKey = std::array<uint8_t, kMasterKeyBytes>;

// what() is a plain text the caller may log or show: "Invalid Length", "aead::Error",
// "Invalid encrypted data", a Base64 decoder text or a UTF-8 check text.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string encrypt_secret(std::span<const uint8_t> master_key, std::string_view plaintext);
std::string decrypt_secret(std::span<const uint8_t> master_key, std::string_view encrypted);

}  // namespace veltora::auth
