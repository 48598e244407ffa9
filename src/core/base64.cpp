/*
 * Converts bytes to padded Base64 and back. Encoding works on groups of three bytes. Decoding
 * first checks length, symbols and padding over the whole text, then collects six bits per symbol
 * and emits a byte whenever eight are ready. Malformed input ends in a Base64Error, never in
 * partial output.
 */
#include "core/base64.h"

#include <fmt/format.h>

#include <array>

namespace veltora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;
constexpr uint8_t kPad = '=';

// Inverts kAlphabet at compile time: 'A' gives 0, '/' gives 63, and bytes outside the alphabet,
// '=' included, give kInvalid.
constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

[[noreturn]] void invalid_byte(size_t offset, uint8_t byte) {
  throw Base64Error(fmt::format("Invalid byte {}, offset {}.", byte, offset));
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Four symbols for each started group of three: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4d616e, which splits into 19, 22, 5, 46 and gives "TWFu".
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 0x3f]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "M" gives 19 and 16, so "TQ==".
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 0x3f]);
    out.push_back(kAlphabet[(n >> 12) & 0x3f]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 0x3f] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<uint8_t> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t len = text.size();
  // A length that leaves one lone symbol can never decode; a stray byte at the very end (often a
  // line end) is the more helpful report.
  if (len % 8 == 1 || len % 8 == 5) {
    uint8_t last = in[len - 1];
    if (last != kPad && kDecode[last] == kInvalid) invalid_byte(len - 1, last);
    throw Base64Error("Encoded text cannot have a 6-bit remainder.");
  }
  size_t symbols = 0;
  while (symbols < len && in[symbols] != kPad) {
    if (kDecode[in[symbols]] == kInvalid) invalid_byte(symbols, in[symbols]);
    ++symbols;
  }
  const size_t pads = len - symbols;
  // After the first '=' only more '=' may follow. The error names that first '=', not the byte
  // found after it.
  for (size_t i = symbols; i < len; ++i) {
    if (in[i] != kPad) invalid_byte(symbols, kPad);
  }
  // Padding may only follow two or three symbols of a quad and never run into the next one.
  if (pads > 0 && (symbols % 4 < 2 || symbols % 4 + pads > 4)) invalid_byte(symbols, kPad);
  // Unpadded text stops here: "TWE" has three symbols and no '='.
  if ((symbols + pads) % 4 != 0) throw Base64Error("Invalid padding");
  if (symbols % 4 == 1) throw Base64Error("Encoded text cannot have a 6-bit remainder.");

  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kDecode[in[i]];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet written, so acc stays small. For "TQ", 12 bits are read, the
      // top 8 give 'M' and 4 zero bits remain.
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, so each byte sequence has one accepted spelling. "TR==" leaves a 1
  // and is rejected at offset 1. A nonzero acc implies at least one symbol, so the index cannot
  // wrap.
  if (acc != 0) {
    throw Base64Error(fmt::format("Invalid last symbol {}, offset {}.", in[symbols - 1], symbols - 1));
  }
  return out;
}

}  // namespace veltora
