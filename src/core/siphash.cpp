/*
 * Mixes a 128-bit key and the data into four 64-bit words of state. Each full block of eight bytes
 * is xored into v3 before a round and into v0 after it; a last block follows, then the
 * finalisation.
 */
#include "core/siphash.h"

#include <cstddef>

namespace veltora {

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  uint64_t v3 = 0x7465646279746573ULL ^ k1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t len = data.size();
  const size_t whole = len - len % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    // Joined from the highest byte down, so the word is little-endian on any machine: bytes 01 02
    // and six zeros give 0x0201.
    for (int j = 7; j >= 0; --j) m = (m << 8) | bytes[i + static_cast<size_t>(j)];
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The length's low byte fills the top, so inputs differing by one trailing zero byte still
  // differ here.
  uint64_t last = static_cast<uint64_t>(len & 0xff) << 56;
  for (size_t j = 0; j < len % 8; ++j) last |= static_cast<uint64_t>(bytes[whole + j]) << (8 * j);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace veltora
