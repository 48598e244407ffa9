#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

namespace {

using veltora::base64_decode;
using veltora::base64_encode;
using veltora::Base64Error;

std::string decode_text(const std::string& text) {
  auto bytes = base64_decode(text);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"fooba", "Zm9vYmE="}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    EXPECT_EQ(base64_encode(bytes), encoded);
    EXPECT_EQ(decode_text(encoded), plain);
  }
}

TEST(Base64, RejectsNonCanonicalTextWithTheDecoderTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zg", "Invalid padding"},
      {"Zm9vYg=", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Z===", "Invalid byte 61, offset 1."},
      {"Zg=a", "Invalid byte 61, offset 2."},
      {"Zg===A==", "Invalid byte 61, offset 2."},
      {"Zm*v", "Invalid byte 42, offset 2."},
      {"Zm9v\n", "Invalid byte 10, offset 4."},
      {"Zm9vZ", "Encoded text cannot have a 6-bit remainder."},
      {"Zg===", "Encoded text cannot have a 6-bit remainder."},
      {"=Zm9", "Invalid byte 61, offset 0."},
  };
  for (const auto& [text, message] : cases) {
    try {
      base64_decode(text);
      ADD_FAILURE() << "decoded: " << text;
    } catch (const Base64Error& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

}  // namespace
