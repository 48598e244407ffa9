/*
 * Encrypts and decrypts short texts with OpenSSL's authenticated AES-256-GCM and carries them as
 * Base64. Encryption draws a nonce, writes the ciphertext behind it and appends the tag;
 * decryption splits the same layout and releases the text only after the tag and the UTF-8 check
 * pass. Both directions share the key check and the context setup, and every failure surfaces as a
 * CryptoError. No state survives a call.
 */
#include "auth/crypto.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

#include "core/base64.h"

namespace veltora::auth {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// One text for all cipher failures, so a wrong key and altered data look the same to the caller.
const char* const kCipherError = "aead::Error";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Must run before start(), because OpenSSL receives only a pointer and reads 32 bytes from it.
void check_key(std::span<const uint8_t> key) {
  if (key.size() != kMasterKeyBytes) throw CryptoError("Invalid Length");
}

CipherCtx start(std::span<const uint8_t> key, const uint8_t* nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The order matters: choose the cipher, set the nonce length, then load key and nonce. The final
  // -1 keeps the direction chosen in the first call.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce, -1) != 1) {
    throw CryptoError(kCipherError);
  }
  return ctx;
}

// Byte index of the first ill-formed UTF-8 sequence, or npos.
size_t first_invalid_utf8(const std::vector<uint8_t>& s) {
  const int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    // U8_NEXT advances i even over bad bytes, so the start is saved first. Bytes 41 42 FF report
    // index 2.
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, len, c);
    if (c < 0) return static_cast<size_t>(start);
  }
  return std::string::npos;
}

}  // namespace

std::string encrypt_secret(std::span<const uint8_t> master_key, std::string_view plaintext) {
  check_key(master_key);
  // OpenSSL takes lengths as int; this cap keeps the cast below in range.
  if (plaintext.size() > (size_t{1} << 30)) throw CryptoError(kCipherError);
  // GCM ciphertext is as long as the plaintext: 5 bytes give 12 + 5 + 16 = 33, with the tag at
  // offset 17.
  std::vector<uint8_t> out(kNonceBytes + plaintext.size() + kTagBytes);
  // Each call needs a fresh nonce, since repeating one under the same key breaks GCM's protection.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceBytes)) != 1) throw CryptoError(kCipherError);
  CipherCtx ctx = start(master_key, out.data(), true);
  int len = 0;
  int final_len = 0;
  // The tag exists only after the final step, so it is fetched last.
  if (EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len, reinterpret_cast<const uint8_t*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + plaintext.size()) != 1) {
    throw CryptoError(kCipherError);
  }
  return base64_encode(out);
}

std::string decrypt_secret(std::span<const uint8_t> master_key, std::string_view encrypted) {
  check_key(master_key);
  std::vector<uint8_t> data;
  try {
    data = base64_decode(encrypted);
  } catch (const Base64Error& e) {
    throw CryptoError(e.what());
  }
  if (data.size() < kNonceBytes) throw CryptoError("Invalid encrypted data");
  // Exactly 28 bytes is valid and decrypts to an empty text.
  if (data.size() < kNonceBytes + kTagBytes) throw CryptoError(kCipherError);
  const size_t body = data.size() - kNonceBytes - kTagBytes;
  std::vector<uint8_t> plain(body);
  CipherCtx ctx = start(master_key, data.data(), false);
  int len = 0;
  int final_len = 0;
  // The tag must be set before the final step, which compares it. Until that succeeds, plain holds
  // unverified bytes, and a failure throws them away.
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, data.data() + kNonceBytes, static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          data.data() + kNonceBytes + body) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) != 1) {
    throw CryptoError(kCipherError);
  }
  if (size_t bad = first_invalid_utf8(plain); bad != std::string::npos) {
    throw CryptoError(fmt::format("invalid utf-8 sequence from index {}", bad));
  }
  return std::string(plain.begin(), plain.end());
}

}  // namespace veltora::auth
