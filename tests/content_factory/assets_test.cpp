// Writing-asset records: every field required, strict types, lists of records, declared write order.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "content_factory/assets.h"
#include "core/json_util.h"

namespace {

using namespace veltora::content_factory;
using nlohmann::json;

const char* kProfile = R"({"name": "Veltora", "product_boundary": "监测", "disclaimer": "注", "pricing": "价",
"free_tier": "免", "platforms": ["知乎"], "forbidden_phrases": []})";

// Each record goes from JSON text through parse_ to a struct and back through its _to_value
// function. Comparing the dumped text, not JSON values, is what pins the order of the members.
TEST(AssetRecords, ReadAndWriteInDeclaredOrder) {
  auto profile = parse_brand_profile(kProfile);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->platforms, std::vector<std::string>{"知乎"});
  EXPECT_EQ(veltora::dump_compact(brand_profile_to_value(*profile)),
            R"({"name":"Veltora","product_boundary":"监测","disclaimer":"注","pricing":"价","free_tier":"免",)"
            R"("platforms":["知乎"],"forbidden_phrases":[]})");
  // The second way in takes a value that is already parsed and must give an equal record.
  auto same = read_brand_profile_json(json::parse(kProfile));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *profile);

  // The extra url is ignored on reading, so it is absent when the link is written.
  auto links = parse_internal_links(R"([{"title": "t", "path": "/p", "kind": "learn", "url": "x"}])");
  ASSERT_TRUE(links) << links.error();
  EXPECT_EQ(veltora::dump_compact(internal_link_to_value(links->at(0))), R"({"title":"t","path":"/p","kind":"learn"})");
  // A record may also arrive as an array, matched by position: term first, then definition.
  // Writing it gives the object form.
  auto cards = parse_concept_cards(R"([["GEO", "生成式引擎优化"]])");
  ASSERT_TRUE(cards) << cards.error();
  EXPECT_EQ(cards->at(0), (ConceptCard{"GEO", "生成式引擎优化"}));
  EXPECT_EQ(veltora::dump_compact(concept_card_to_value(cards->at(0))), R"({"term":"GEO","definition":"生成式引擎优化"})");
  auto materials = parse_materials("[]");
  ASSERT_TRUE(materials);
  EXPECT_TRUE(materials->empty());
  // An empty list was a valid result above. Here the same variable takes a filled one.
  materials = parse_materials(R"([{"content": "c", "source": "s", "verified": true}])");
  ASSERT_TRUE(materials);
  EXPECT_EQ(veltora::dump_compact(material_to_value(materials->at(0))), R"({"content":"c","source":"s","verified":true})");
}

TEST(AssetRecords, Errors) {
  struct Case {
    const char* what;
    // Deferred so that the parse runs inside the loop below, where a mismatch is reported with its
    // label.
    std::function<std::string()> error;
    std::string expected;
  };
  const Case cases[] = {
      {"empty profile", [] { return parse_brand_profile("{}").error(); }, "missing field `name` at line 1 column 2"},
      {"material without source",
       [] { return parse_materials(R"([{"content": "c", "verified": true}])").error(); },
       "missing field `source` at line 1 column 35"},
      {"verified as integer",
       [] { return parse_materials(R"([{"content": "c", "source": "s", "verified": 1}])").error(); },
       "invalid type: integer `1`, expected a boolean at line 1 column 46"},
      {"verified as text",
       [] { return parse_materials(R"([{"content": "c", "source": "s", "verified": "true"}])").error(); },
       R"(invalid type: string "true", expected a boolean at line 1 column 51)"},
      {"platforms as text",
       [] {
         return parse_brand_profile(R"({"name": "n", "product_boundary": "", "disclaimer": "", "pricing": "",
"free_tier": "", "platforms": "知乎", "forbidden_phrases": []})")
             .error();
       },
       "invalid type: string \"知乎\", expected a sequence at line 2 column 38"},
      {"materials as object", [] { return parse_materials("{}").error(); },
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"second value", [] { return parse_brand_profile(std::string(kProfile) + " {}").error(); },
       "trailing characters at line 2 column 71"},
      {"short card", [] { return parse_concept_cards(R"([["GEO"]])").error(); },
       "invalid length 1, expected struct ConceptCard with 2 elements at line 1 column 8"},
      {"link as text", [] { return read_internal_link_json(json("x")).error(); },
       R"(invalid type: string "x", expected struct InternalLink)"},
      {"null title", [] { return read_internal_link_json(json{{"title", nullptr}, {"path", ""}, {"kind", ""}}).error(); },
       "invalid type: null, expected a string"},
      {"duplicate key", [] { return parse_internal_links(R"([{"title": "a", "title": "b"}])").error(); },
       "duplicate field `title` at line 1 column 24"},
  };
  // Compares the complete message, so a change in wording or position fails here too.
  for (const auto& c : cases) EXPECT_EQ(c.error(), c.expected) << c.what;
}

}  // namespace
