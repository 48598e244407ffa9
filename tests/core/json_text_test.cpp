#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/json_util.h"

namespace {

// Written directly, a string must come out byte for byte as the full writer puts it.
TEST(JsonText, StringsMatchTheFullWriter) {
  const std::string texts[] = {
      "",
      "第 1 个问题：哪家的产品更适合 3 号场景？",
      "plain / ascii ~ \x7f",
      "quote \" and backslash \\",
      std::string("nul \0 inside", 12),
      "tab\tnew line\nreturn\r\x01\x1f",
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
    std::string out = "[";
    veltora::append_json_string(out, text);
    EXPECT_EQ(out, "[" + veltora::dump_compact(nlohmann::json(text))) << text;
  }
}

}  // namespace
