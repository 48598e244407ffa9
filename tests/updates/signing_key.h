/*
 * Makes a throwaway Ed25519 key pair and signs byte strings with it through OpenSSL. The
 * constructor either leaves a key in the single private member or throws, and the const methods
 * all work from that member, so every signature of one object matches the public key it hands out.
 */
#pragma once
// An Ed25519 key pair made for one test, signing the way releases sign manifest.json.

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.h"

namespace veltora::updates::test {

class SigningKey {
 public:
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // Keygen writes a plain pointer; key_ takes ownership only after success.
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
      throw std::runtime_error("ed25519 keygen failed");
    }
    key_.reset(made);
  }

  std::vector<std::uint8_t> public_key() const {
    std::vector<std::uint8_t> raw(32);
    // Passed in as the buffer's capacity; a raw Ed25519 public key is 32 bytes.
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
    return raw;
  }
  std::string public_key_base64() const { return base64_encode(public_key()); }

  // Base64 of the signature of exactly `bytes`.
  std::string sign(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    size_t size = signature.size();
    // The digest stays null because Ed25519 does its own hashing, and the whole message goes in
    // one call.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1) {
      throw std::runtime_error("ed25519 sign failed");
    }
    return base64_encode(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace veltora::updates::test
