/*
 * Checks that text encrypted under a master key comes back unchanged, and that bad keys and
 * damaged input fail with exact messages. Encrypted text is base64 over a 12-byte nonce, the
 * ciphertext and a 16-byte tag, and the length formulas and byte offsets below follow from that
 * layout. The last test exchanges files with a Python script, which holds the format to what
 * another library reads and writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "core/base64.h"
#include "support/test_support.h"

namespace {

using veltora::auth::CryptoError;
using veltora::auth::decrypt_secret;
using veltora::auth::encrypt_secret;
using veltora::auth::MasterKey;

MasterKey key_of(uint8_t seed) {
  MasterKey key{};
  // Seed 1 gives 1, 8, 15 and so on up to 218 for the 32nd byte; two different seeds give keys
  // that differ in every byte.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

std::string error_of(std::span<const uint8_t> key, const std::string& text) {
  try {
    decrypt_secret(key, text);
  } catch (const CryptoError& e) {
    return e.what();
  }
  // Success yields a text that none of the expected failures use, so a wrongly accepted input
  // shows up in the comparison.
  return "(decrypted)";
}

std::string encoded_bytes(size_t n) { return veltora::base64_encode(std::vector<uint8_t>(n, 0x41)); }

TEST(Crypto, RoundTripUsesAFreshNonceAndTheDocumentedLength) {
  const MasterKey key = key_of(1);
  for (std::string plain : {std::string(), std::string("sk-test-123"), std::string("密钥 ✓"), std::string(1000, 'x')}) {
    std::string a = encrypt_secret(key, plain);
    std::string b = encrypt_secret(key, plain);
    EXPECT_NE(a, b);
    // The 28 is nonce plus tag, and adding 2 before dividing rounds up to whole groups of three:
    // 11 characters make 39 bytes and so 52 characters.
    EXPECT_EQ(a.size(), 4 * ((28 + plain.size() + 2) / 3));
    EXPECT_EQ(decrypt_secret(key, a), plain);
    EXPECT_EQ(decrypt_secret(key, b), plain);
  }
  EXPECT_EQ(encrypt_secret(key, "").size(), 40u);
}

TEST(Crypto, DecryptFailuresGiveTheirTexts) {
  const MasterKey key = key_of(1);
  std::string good = encrypt_secret(key, "sk-live-abcde");  // 41 bytes: padded
  auto bytes = veltora::base64_decode(good);
  // Byte 20 lies past the nonce, inside the 13 ciphertext bytes at 12 to 24.
  bytes[20] ^= 0x01;
  std::string tampered = veltora::base64_encode(bytes);
  std::string unpadded = good.substr(0, good.find_last_not_of('=') + 1);
  ASSERT_NE(unpadded, good);

  EXPECT_EQ(error_of(key, ""), "Invalid encrypted data");
  EXPECT_EQ(error_of(key, encoded_bytes(11)), "Invalid encrypted data");
  // Twelve bytes pass the length check because they can hold a nonce, then fail for want of a tag;
  // 27 is one byte short of both.
  EXPECT_EQ(error_of(key, encoded_bytes(12)), "aead::Error");
  EXPECT_EQ(error_of(key, encoded_bytes(27)), "aead::Error");
  EXPECT_EQ(error_of(key, tampered), "aead::Error");
  EXPECT_EQ(error_of(key_of(2), good), "aead::Error");
  EXPECT_EQ(error_of(key, unpadded), "Invalid padding");
  EXPECT_EQ(error_of(key, "@@@@"), "Invalid byte 64, offset 0.");
  EXPECT_EQ(error_of(std::vector<uint8_t>(31, 1), good), "Invalid Length");
}

TEST(Crypto, KeyOfWrongLengthAndIllFormedPlaintext) {
  try {
    encrypt_secret(std::vector<uint8_t>(33, 1), "x");
    ADD_FAILURE() << "encrypted under a 33-byte key";
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "Invalid Length");
  }
  const MasterKey key = key_of(3);
  // Encryption accepts the stray byte; decryption reports it, by its index in the plaintext.
  EXPECT_EQ(error_of(key, encrypt_secret(key, std::string("ab\xff", 3))), "invalid utf-8 sequence from index 2");
}

// Another AES-GCM implementation (Debian's python3-cryptography) reads what we write and the
// other way round.
TEST(Crypto, InteroperatesWithAnIndependentImplementation) {
  if (std::system("/usr/bin/python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-cryptography is not installed";
  }
  veltora::testing::TempDir dir;
  const MasterKey key = key_of(9);
  veltora::testing::write_file(dir.path() / "key", std::string(key.begin(), key.end()));
  veltora::testing::write_file(dir.path() / "ours", encrypt_secret(key, "sk-ours-✓"));
  veltora::testing::write_file(dir.path() / "check.py", R"(
import base64, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d = sys.argv[1]
key = open(os.path.join(d, "key"), "rb").read()
data = base64.b64decode(open(os.path.join(d, "ours")).read(), validate=True)
open(os.path.join(d, "ours.plain"), "wb").write(AESGCM(key).decrypt(data[:12], data[12:], None))
nonce = os.urandom(12)
theirs = base64.b64encode(nonce + AESGCM(key).encrypt(nonce, "sk-theirs-密钥".encode(), None))
open(os.path.join(d, "theirs"), "wb").write(theirs)
)");
  std::string cmd = "/usr/bin/python3 " + (dir.path() / "check.py").string() + " " + dir.path().string();
  // The script exits with an error if it cannot decrypt our text, so both of its result files
  // exist past this point.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(veltora::testing::read_file(dir.path() / "ours.plain"), "sk-ours-✓");
  EXPECT_EQ(decrypt_secret(key, veltora::testing::read_file(dir.path() / "theirs")), "sk-theirs-密钥");
}

}  // namespace
