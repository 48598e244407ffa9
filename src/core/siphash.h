#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), the variant behind stable content
// fingerprints such as the reports' commentary cache key.

#include <cstdint>
#include <string_view>

namespace veltora {

// SipHash-1-3 of `data` with the key (k0, k1).
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data);

}  // namespace veltora
