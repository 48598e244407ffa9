#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/json_util.h"

namespace {

using nlohmann::json;

TEST(JsonUtil, CompactDumpSortsKeysKeepsChineseAndReplacesBadUtf8) {
  json doc = {{"b", 1}, {"a", "品牌"}, {"B", {1.0, 2.5}}, {"z", std::nan("")}};
  EXPECT_EQ(veltora::dump_compact(doc), R"({"B":[1.0,2.5],"a":"品牌","b":1,"z":null})");
  EXPECT_EQ(veltora::dump_compact(json("bad\xff")), "\"bad\uFFFD\"");

  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ(veltora::dump_compact(ordered), R"({"z":1,"a":2})");
}

TEST(JsonUtil, ParseRejectsTrailingAndMalformedText) {
  EXPECT_TRUE(veltora::parse_json(R"({"a":[1,2]})").has_value());
  EXPECT_TRUE(veltora::parse_json(" [] ").has_value());
  for (const char* bad : {"", "{", "[1,]", "{} x", "nul", "'a'"}) {
    EXPECT_FALSE(veltora::parse_json(bad).has_value()) << bad;
  }
}

TEST(JsonUtil, StrictParseLimitsNestingAndRefusesAByteOrderMark) {
  auto nested = [](int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {nested(127, '[', ']'), true},
      {nested(128, '[', ']'), false},
      {"[" + nested(126, '[', ']') + ",{\"a\":1}]", true},   // 127 arrays, the object at level 2
      {std::string("{\"a\":") + nested(127, '[', ']') + "}", false},  // 128 with the object
      {"[\"" + std::string(300, '[') + "\"]", true},          // brackets inside a text do not count
      {"[\"\\\"[[\"]", true},                                  // nor after an escaped quote
      {"\xEF\xBB\xBF{}", false},
      {"{} \t\r\n", true},
      {"{}{}", false},
      {"1 2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::parse_json_strict(c.text).has_value(), c.parses) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(veltora::parse_json_strict(nested(3, '[', ']'), 3).has_value());
  EXPECT_FALSE(veltora::parse_json_strict(nested(4, '[', ']'), 3).has_value());
}

TEST(JsonUtil, MemberNestedTooDeepNamesTheMember) {
  auto nested = [](int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
  struct Case {
    std::string text;
    std::optional<std::string> member;
  };
  const Case cases[] = {
      {R"({"a":1,"b":)" + nested(3, '[', ']') + "}", std::nullopt},
      {R"({"a":1,"b":)" + nested(4, '[', ']') + "}", "b"},
      {R"({"a":"[[[[[[","b":{"c":[[]]}})", std::nullopt},         // brackets inside a text do not count
      {R"({"a":"x\"[[[[","b":[[[{"c":1}]]]})", "b"},                // nor after an escaped quote
      {R"({"k\u0065y":)" + nested(9, '{', '}') + "}", "key"},
      {nested(4, '[', ']'), std::nullopt},                            // not an object: one level more
      {nested(5, '[', ']'), ""},
      {R"({"a":[],"b":{"c":)" + nested(3, '[', ']') + "}}", "b"},
      {std::string(1 << 20, '['), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::member_nested_too_deep(c.text, 3), c.member) << c.text.substr(0, 40);
  }
}

TEST(JsonUtil, IntegerReadersFollowHowTheNumberWasWritten) {
  struct Case {
    const char* text;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
  };
  const Case cases[] = {
      {"0", 0, 0u},
      {"-5", -5, std::nullopt},
      {"42", 42, 42u},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), 9223372036854775807u},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},  // held unsigned by the reader
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},  // too big: read as a float
      {"3.0", std::nullopt, std::nullopt},
      {"3e1", std::nullopt, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    json value = json::parse(c.text);
    EXPECT_EQ(veltora::json_i64(value), c.i64) << c.text;
    EXPECT_EQ(veltora::json_u64(value), c.u64) << c.text;
  }
  EXPECT_EQ(veltora::json_u64(json(7)), 7u);  // built in code, held as signed
  EXPECT_EQ(veltora::json_u64(json(-7)), std::nullopt);
}

TEST(JsonUtil, FloatReaderAndWriterNeverPassNonFiniteValues) {
  EXPECT_EQ(veltora::json_f64(json::parse("2.5")), 2.5);
  EXPECT_EQ(veltora::json_f64(json::parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(veltora::json_f64(json::parse("-3")), -3.0);
  EXPECT_EQ(veltora::json_f64(json("1")), std::nullopt);
  EXPECT_EQ(veltora::json_f64(json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_TRUE(veltora::finite_or_null(std::nan("")).is_null());
  EXPECT_TRUE(veltora::finite_or_null(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(veltora::finite_or_null(1.5), json(1.5));
}

TEST(JsonUtil, MemberAndStringAccessors) {
  json doc = json::parse(R"({"name":"x","n":1})");
  ASSERT_NE(veltora::json_member(doc, "name"), nullptr);
  EXPECT_EQ(veltora::json_str(*veltora::json_member(doc, "name")), "x");
  EXPECT_EQ(veltora::json_str(*veltora::json_member(doc, "n")), std::nullopt);
  EXPECT_EQ(veltora::json_member(doc, "missing"), nullptr);
  EXPECT_EQ(veltora::json_member(json::array({1}), "name"), nullptr);
}

}  // namespace
