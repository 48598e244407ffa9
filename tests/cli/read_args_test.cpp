/*
 * Checks how tool arguments and stored JSON are read when a value is missing, has the wrong type
 * or cannot be parsed. The readers then give nullopt, null or the caller's default instead of
 * throwing, so the tools can call them on unchecked input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "cli/read_args.h"
#include "core/json_util.h"

namespace veltora::cli {
namespace {

using nlohmann::json;

TEST(ReadArgs, TextsAreTrimmedListsKeepTextsCountsAreBounded) {
  const json args = json::parse(R"({"s":"  abc  ","blank":" \u3000\t","empty":"","n":42,"t":true,"z":null,
      "list":["a",1,"","b"],"nums":[1,2],"none":[],"one":"a",
      "c0":0,"c7":7,"c364":364,"c365":365,"big":100000,"neg":-1,"frac":7.5,"whole":7.0,"exp":3e1,"str":"7",
      "huge":18446744073709551616})");
  EXPECT_EQ(arg_string(args, "s"), "abc");
  for (const char* key : {"blank", "empty", "n", "t", "z", "missing", "list"}) EXPECT_EQ(arg_string(args, key), std::nullopt) << key;
  // Items that are not texts are dropped while empty texts stay; a list left with no text at all,
  // like [1,2], counts as absent.
  EXPECT_EQ(arg_string_list(args, "list"), (std::vector<std::string>{"a", "", "b"}));
  for (const char* key : {"nums", "none", "one", "missing"}) EXPECT_EQ(arg_string_list(args, key), std::nullopt) << key;

  struct Count {
    const char* key;
    std::uint32_t value;
  };
  // Non-negative integers are clamped to 1..365, so 0 gives 1 and 100000 gives 365. Negatives,
  // floats (even 7.0 and 3e1), texts and 2^64, which the parser holds as a float, give the default
  // 30.
  const Count counts[] = {{"c0", 1},    {"c7", 7},     {"c364", 364},  {"c365", 365}, {"big", 365}, {"neg", 30},
                          {"frac", 30}, {"whole", 30}, {"exp", 30},    {"str", 30},   {"huge", 30}, {"missing", 30}};
  for (const auto& c : counts) EXPECT_EQ(arg_clamped_int(args, c.key, 30), c.value) << c.key;

  EXPECT_EQ(arg_text(args, "s"), "  abc  ");
  EXPECT_EQ(arg_text(args, "empty"), "");
  EXPECT_EQ(arg_text(args, "n"), std::nullopt);
  EXPECT_EQ(arg_bool(args, "t"), true);
  EXPECT_EQ(arg_bool(args, "n"), std::nullopt);

  // Arguments that are not an object have no members.
  for (const json& other : {json(nullptr), json::array({"s"}), json("s"), json(1)}) {
    EXPECT_EQ(arg_string(other, "s"), std::nullopt);
    EXPECT_EQ(arg_string_list(other, "s"), std::nullopt);
    EXPECT_EQ(arg_clamped_int(other, "s", 20), 20u);
  }
}

TEST(ReadArgs, TheProjectIsAddedUnlessTheAnswerHasItsOwn) {
  const ProjectRef project{"p1", "名", "牌"};
  EXPECT_EQ(dump_compact(with_project_field({{"a", 1}}, project)),
            R"({"a":1,"project":{"brandName":"牌","id":"p1","name":"名"}})");
  EXPECT_EQ(dump_compact(with_project_field({{"project", 7}}, project)), R"({"project":7})");
}

TEST(ReadArgs, StoredJsonReadsBackOrBecomesNull) {
  // Builds n arrays inside each other; 127 levels are still read and 128 are refused.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::optional<std::string> text;
    std::optional<json> opt;
  };
  const Case cases[] = {
      {R"({"a":1}  )", json{{"a", 1}}},
      {R"({"a":1} word)", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"null", json(nullptr)},
      {nested(127), json::parse(nested(127))},
      {nested(128), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>").substr(0, 20));
    // The _opt form keeps a stored "null" apart from absent or unreadable text; the plain form
    // below turns all three into null.
    EXPECT_EQ(parse_cached_json_opt(c.text), c.opt);
    EXPECT_EQ(parse_cached_json(c.text), c.opt.value_or(json()));
  }
}

}  // namespace
}  // namespace veltora::cli
