#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltora {

// A random (version 4) UUID in hyphenated lower case, 36 characters, from the system's
// cryptographic random source. Throws std::runtime_error when that source fails.
std::string new_uuid_v4();

// `bytes` bytes of the cryptographic random source as lower-case hex (2 × bytes digits), for tokens and
// capabilities. Throws std::runtime_error when that source fails.
std::string random_hex(std::size_t bytes);

// Whether a presented secret equals the expected one, in time that depends on the length only; an
// empty secret never matches.
bool same_secret(std::string_view presented, std::string_view expected);

}  // namespace veltora
