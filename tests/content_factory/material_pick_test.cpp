// Material picking through a real bridge: keyword scoring, the stable cut at five, the block's
// exact text, the strict reading order of the four texts; and the fixed platform tones.

#include "projects/project_bridge.h"

namespace {

using namespace veltora;
using nlohmann::json;

// A complete brand with next to nothing in it: each case that is to get past the brand needs it,
// since {} already fails on the missing name. Its contents do not show in the expected blocks.
const char* kBrand = R"({"name":"V","product_boundary":"","disclaimer":"","pricing":"","free_tier":"","platforms":[],"forbidden_phrases":[]})";
const std::string kHead = "## 可用素材（已验证真实数据，可直接引用；未验证的必须标「示例」）\n";
const std::string kCardHead = "## 术语口径（提及时与此保持一致）\n";

class MaterialPick : public veltora::testing::ProjectBridgeTest {
 protected:
  MaterialPick() : ProjectBridgeTest({content_factory_commands()}) {}

  // A string given for materials or cards is sent as it stands, which lets a case pass malformed
  // JSON; any other value is dumped to text first. Brand and links are text already.
  static json args(const json& keywords, const json& materials, const json& cards = json::array(),
                   std::string brand = kBrand, std::string links = "[]") {
    return {{"projectId", "unused"},        {"keywords", keywords},
            {"brandJson", brand},           {"internalLinksJson", links},
            {"materialsJson", materials.is_string() ? materials.get<std::string>() : materials.dump()},
            {"conceptCardsJson", cards.is_string() ? cards.get<std::string>() : cards.dump()}};
  }
  static json m(const std::string& content, bool verified) {
    return {{"content", content}, {"source", "s"}, {"verified", verified}};
  }
};

TEST_F(MaterialPick, ScoresCutsAndFormats) {
  struct Case {
    const char* what;
    json keywords;
    json materials;
    json cards;
    std::string block;
    int materials_count;
  };
  // A keyword found in the content adds 2 and being verified adds 1, so GEO 监测 gets 2 + 2 + 1 = 5.
  // The two materials with 3 keep their input order, and the cut at five drops both that have 1.
  const json seven = {m("GEO 监测", true),   // 5
                      m("无关", true),        // 1
                      m("GEO 一", true),      // 3
                      m("监测 二", true),     // 3
                      m("其他", true),        // 1
                      m("GEO监测GEO", false),  // 4
                      m("geo 监测", false),   // 2: the upper-case keyword misses lower case
                      m("nothing", false)};   // 0: never listed
  // Keywords are counted as given: with GEO listed twice, y GEO gets 2 + 2 + 1 = 5 and the
  // unverified GEO GEO GEO gets 4, however often it repeats the word. The materials part ends with
  // a blank line and the cards part with a single line feed, so the two join without a separator.
  // A card may be an object or a pair of term and definition.
  const Case cases[] = {
      {"scores 5, 4, 3, 3, 2", {"GEO", "监测"}, seven, json::array(),
       kHead + "- [已验证] GEO 监测\n- [未验证] GEO监测GEO\n- [已验证] GEO 一\n- [已验证] 监测 二\n- [未验证] geo 监测\n\n", 5},
      {"a duplicated keyword counts twice, a repeated hit once", {"GEO", "GEO"},
       {m("x", true), m("GEO GEO GEO", false), m("y GEO", true)}, json::array(),
       kHead + "- [已验证] y GEO\n- [未验证] GEO GEO GEO\n- [已验证] x\n\n", 3},
      {"the empty keyword hits everything", {""}, {m("a", false), m("b", false)}, json::array(),
       kHead + "- [未验证] a\n- [未验证] b\n\n", 2},
      {"no keywords: the first five verified", json::array(),
       {m("1", true), m("u", false), m("2", true), m("3", true), m("4", true), m("5", true), m("6", true)},
       json::array(), kHead + "- [已验证] 1\n- [已验证] 2\n- [已验证] 3\n- [已验证] 4\n- [已验证] 5\n\n", 5},
      {"cards only, in input order", json::array(), {m("u", false)},
       {{{"term", "b"}, {"definition", "乙"}}, json::array({"a", "甲\n续"})},
       kCardHead + "- b：乙\n- a：甲\n续\n", 0},
      {"both", {"k"}, {m("k\n两行", false)}, {{{"term", "GEO"}, {"definition", "生成式引擎优化"}}},
       kHead + "- [未验证] k\n两行\n\n" + kCardHead + "- GEO：生成式引擎优化\n", 1},
      {"nothing", {"k"}, json::array(), json::array(), "", 0},
  };
  for (const Case& c : cases) {
    const json got = ok("cf_pick_materials", args(c.keywords, c.materials, c.cards));
    EXPECT_EQ(got.at("promptBlock"), c.block) << c.what;
    EXPECT_EQ(got.at("materialCount"), c.materials_count) << c.what;
    // Cards are not scored or cut here: every one given is counted, even without keywords.
    EXPECT_EQ(got.at("conceptCount"), c.cards.size()) << c.what;
  }
  // The raw text is compared because a parsed value would hide the order of the members. With
  // nothing to list, the block is empty and has no headings.
  EXPECT_EQ(ok_text("cf_pick_materials", args(json::array(), json::array())),
            R"({"promptBlock":"","materialCount":0,"conceptCount":0})");
}

TEST_F(MaterialPick, TheFirstFailingTextIsReported) {
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  // Several texts are broken at once, so the error shows which is read first: brand, links,
  // materials, then cards. A missing field is placed at the brace that closes its object, which
  // for the material without source is column 32.
  const Case cases[] = {
      {"empty brand object", args(json::array(), "[", "[", "{}"), "missing field `name` at line 1 column 2"},
      {"malformed links although links never show", args(json::array(), "[", "[", kBrand, "[{"),
       "EOF while parsing an object at line 1 column 2"},
      {"material without source, before the malformed cards",
       args(json::array(), R"([{"content":"c","verified":true}])", "not json"),
       "missing field `source` at line 1 column 32"},
      {"verified as a number", args(json::array(), R"([["c","s",1]])"),
       "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {"trailing value", args(json::array(), "[] []"), "trailing characters at line 1 column 4"},
      {"empty cards text", args(json::array(), "[]", ""), "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("cf_pick_materials", c.args), c.error) << c.what;

  // The project id has no effect on the results above, yet the argument must be there. Keywords
  // must be strings, so a 1 among them is refused.
  json no_project = args(json::array(), "[]");
  no_project.erase("projectId");
  EXPECT_NE(error("cf_pick_materials", no_project), "");
  EXPECT_NE(error("cf_pick_materials", args({1}, "[]")), "");
}

TEST_F(MaterialPick, PlatformTones) {
  const std::string expected =
      R"([{"id":"zhihu","label":"知乎体"},{"id":"csdn","label":"CSDN 技术体"},{"id":"baijiahao","label":"百家号资讯体"}])";
  // Asked twice, since the second answer must be the same text as the first.
  EXPECT_EQ(ok_text("cf_platform_tones"), expected);
  EXPECT_EQ(ok_text("cf_platform_tones"), expected);
}

}  // namespace
