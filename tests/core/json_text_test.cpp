#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

#include "core/json_text.h"
#include "core/json_util.h"

namespace {

using nlohmann::json;

// Written directly, a string must come out byte for byte as the full writer puts it.
TEST(JsonText, StringsMatchTheFullWriter) {
  const std::string texts[] = {
      "",
      "第 1 个问题：哪家的产品更适合 3 号场景？",
      "plain / ascii ~ \x7f",
      "quote \" and backslash \\",
      std::string("nul \0 inside", 12),
      "tab\tnew line\nreturn\r\x01\x1f back\b feed\f",
      "emoji 😀 and U+FFFF \xEF\xBF\xBF",
      "line and paragraph separators \xE2\x80\xA8 \xE2\x80\xA9",
      "bad byte \xff end",
      "truncated \xE4\xB8",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "beyond U+10FFFF \xF4\x90\x80\x80",
      "lone continuation \x80",
      "bad \xff and \"quote\"",
  };
  for (const auto& text : texts) {
    const std::string full = veltora::dump_compact(json(text));
    std::string out = "[";
    veltora::append_json_string(out, text);
    EXPECT_EQ(out, "[" + full) << text;
    std::string body = "[";
    veltora::append_json_string_body(body, text);
    EXPECT_EQ(body, "[" + full.substr(1, full.size() - 2)) << text;
  }
}

TEST(JsonText, NumbersAndValuesMatchTheFullWriter) {
  const int64_t signed_values[] = {0, -1, 42, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  for (int64_t v : signed_values) {
    std::string out;
    veltora::append_json_number(out, v);
    EXPECT_EQ(out, json(v).dump());
  }
  for (uint64_t v : {uint64_t{0}, uint64_t{7}, std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    veltora::append_json_number(out, v);
    EXPECT_EQ(out, json(v).dump());
  }
  const json value = json::parse(R"({"b":[1.5,null,true,"\u00e9"],"a":{"y":2e3,"x":-0.0}})");
  std::string out = "x";
  veltora::append_json_value(out, value);
  EXPECT_EQ(out, "x" + veltora::dump_compact(value));
}

// The text rides inside the value unchanged and is found only there.
TEST(JsonText, EncodedTextIsCarriedAsItStands) {
  const std::string text = R"({"b":1,  "a":[2]})";
  json value = veltora::encoded_json(text);
  ASSERT_NE(veltora::encoded_json_text(value), nullptr);
  EXPECT_EQ(*veltora::encoded_json_text(value), text);
  std::string moved = std::move(*veltora::encoded_json_text(value));
  EXPECT_EQ(moved, text);

  for (const json& other : {json(text), json::array({json::binary(std::vector<std::uint8_t>()), text}),
                            json::array({json::binary(std::vector<std::uint8_t>(), 1), text}),
                            json::parse(R"([1,"x"])"), json::object()}) {
    EXPECT_EQ(veltora::encoded_json_text(other), nullptr) << other.dump();
  }
}

}  // namespace
