#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/siphash.h"

namespace {

// Expected values: Python 3.11's hash of bytes (SipHash-1-3) run with PYTHONHASHSEED=0, modulo 2^64;
// lengths below, at and past one 8-byte block.
TEST(SipHash13, MatchesAnIndependentImplementation) {
  const std::pair<const char*, const char*> hashes[] = {
      {"aaaaaaa", "33f3c6d7dbc82c0d"}, {"aaaaaaaa", "c501b12e18428c92"}, {"abcdefghijklmno", "1fd27a29b0e9dc7a"}};
  for (const auto& [data, hex] : hashes) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(veltora::siphash13(0, 0, data)));
    EXPECT_EQ(std::string(text), hex) << data;
  }
}

}  // namespace
