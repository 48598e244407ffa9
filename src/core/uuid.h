#pragma once

#include <string>

namespace veltora {

// A random (version 4) UUID in hyphenated lower case, 36 characters, from the system's
// cryptographic random source. Throws std::runtime_error when that source fails.
std::string new_uuid_v4();

}  // namespace veltora
