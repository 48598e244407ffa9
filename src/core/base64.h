#pragma once
// Standard Base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" padding). Decoding accepts only the
// canonical form: padding present and correct, unused low bits of the last symbol zero.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

// Thrown by base64_decode; what() is one of "Invalid byte {byte}, offset {offset}.",
// "Invalid last symbol {byte}, offset {offset}.", "Encoded text cannot have a 6-bit remainder."
// or "Invalid padding".
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string base64_encode(std::span<const uint8_t> bytes);
std::vector<uint8_t> base64_decode(std::string_view text);

}  // namespace veltora
