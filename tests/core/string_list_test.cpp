// parse_string_list against the full JSON reader: the same answer for every text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_util.h"

namespace veltora {
namespace {

// The definition: a JSON text that is an array whose elements are all strings.
std::optional<std::vector<std::string>> by_document(std::string_view text) {
  std::optional<nlohmann::json> value = parse_json(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

TEST(ParseStringList, AgreesWithTheDocumentReader) {
  const std::string texts[] = {
      "[]", " [ ] ", "[\"https://a.example/x\"]", "\t[\"a\" ,\r\n \"b\"]\n", "[\"a\",\"a\"]", "[\"\"]",
      "[\"say \\\"hi\\\"\"]", "[\"\\u00e9\\ud83d\\ude00\"]", "[\"é中文\"]", "[\"a\",]", "[,]", "[\"a\" \"b\"]",
      "[\"a\"] x", "[\"a\"]]", "[[\"a\"]]", "[\"a\",1]", "[null]", "[\"a\",{}]", "{\"a\":\"b\"}", "\"a\"", "",
      "   ", "[\"a", "[\"\x01\"]", "[\"\xff\"]", "[\"\xe4\xb8\"]", "\xEF\xBB\xBF[\"a\"]", "[\"\\x\"]", "not json",
      "[\"tab\there\"]", "[\"a\"]\x00",
  };
  for (const std::string& text : texts) EXPECT_EQ(parse_string_list(text), by_document(text)) << text;
}

}  // namespace
}  // namespace veltora
