// Writing rule packs: the built-in pack's content, round trips through both layouts and both readers,
// the golden pretty text, and the pretty layout against Python's json.dumps(indent=2).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "content_factory/rule_pack.h"
#include "support/test_support.h"

namespace {

using namespace veltora::content_factory;
using nlohmann::json;

// Binary mode keeps line ends as they are, since callers compare exact bytes. A file that cannot
// be opened yields an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A write failure is recorded here and an empty text returned, so callers carry on and usually
// fail again on their own comparison.
std::string pretty(const RulePack& pack) {
  auto text = write_rule_pack_pretty(pack);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : "";
}

// Pins the content of the built-in pack, so a rule that is added, dropped or moved to another
// group has to be matched by a change here.
TEST(OfficialRulePack, Shape) {
  const RulePack pack = official_rule_pack();
  EXPECT_EQ(pack.version, 1u);
  EXPECT_EQ(pack.name, "官方规则包 v1（2026-11-20 写作规范定稿）");
  struct Group {
    const char* id;
    std::size_t rules;
    Severity severity;
  };
  // Each group holds rules of one severity only. The counts 14 + 6 + 5 + 1 give the total of 26
  // checked below.
  const Group groups[] = {{"adlaw-hard", 14, Severity::Hard},
                          {"adlaw-medium", 6, Severity::Medium},
                          {"adlaw-soft", 5, Severity::Soft},
                          {"brand", 1, Severity::Hard}};
  // Must stop the test on a mismatch, because the loop indexes four groups.
  ASSERT_EQ(pack.groups.size(), 4u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pack.groups[i].id, groups[i].id);
    EXPECT_TRUE(pack.groups[i].enabled);
    ASSERT_EQ(pack.groups[i].rules.size(), groups[i].rules) << groups[i].id;
    for (const auto& rule : pack.groups[i].rules) {
      EXPECT_EQ(rule.severity, groups[i].severity) << rule.id;
      EXPECT_TRUE(rule.enabled) << rule.id;
      EXPECT_FALSE(rule.suggest.empty()) << rule.id;
    }
    total += pack.groups[i].rules.size();
  }
  EXPECT_EQ(total, 26u);
  ASSERT_EQ(pack.business_claims.size(), 3u);
  EXPECT_EQ(pack.business_claims[2].id, "biz-wager");
  EXPECT_EQ(pack.style.connect_words, (std::vector<std::string>{"综上所述", "总的来说", "值得注意的是", "不得不说"}));
  EXPECT_EQ(official_rule_pack(), pack);  // a fresh equal value every call
}

// Pretty text goes back through the text reader, compact text through both readers, and every path
// must give a pack equal to the first.
TEST(RulePackWriter, RoundTripsThroughBothLayoutsAndReaders) {
  const RulePack pack = official_rule_pack();
  const std::string text = pretty(pack);
  // `rfind` with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"name\": ", 0), 0u);
  // The text ends with the closing brace, without a final line break.
  EXPECT_EQ(text.back(), '}');
  auto back = parse_rule_pack(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, pack);

  const std::string compact = write_rule_pack_json(pack);
  EXPECT_EQ(compact.rfind(R"({"version":1,"name":"官方规则包)", 0), 0u);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  auto from_value = read_rule_pack_json(json::parse(compact));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, pack);
  auto compact_text = parse_rule_pack(compact);
  ASSERT_TRUE(compact_text);
  EXPECT_EQ(*compact_text, pack);
}

TEST(RulePackWriter, GoldenPrettyTextOfTheOfficialPack) {
  const std::string golden = read_all(std::string(VELTORA_TEST_DATA_DIR) + "/content_factory/official_rule_pack.json");
  // `read_all` returns an empty text for a missing file, so this tells a lost golden file from a
  // changed layout.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(pretty(official_rule_pack()), golden);
}

// Gathers the hard cases for the writer: the largest u32, characters with short escapes, control
// characters without one, a disabled group without rules and a rule whose text holds a tab. The
// zero byte is added as a char because a plain literal would end there.
RulePack escapes_pack() {
  RulePack pack;
  pack.version = 4294967295u;
  pack.name = std::string("q\"b\\s/ \b\f\n\r\t ") + '\0' + "\x01\x1f\x7f é 😀 \u2028 组";
  pack.groups.push_back({"g", "", false, {}});
  pack.groups.push_back({"h", "n", true, {new_word_rule("r", "d", "a\tb", Severity::Business, "")}});
  pack.style.id = "s";
  return pack;
}

// Everything but the style flag keeps its default, so the lists are empty and their layout can be
// checked.
RulePack empty_pack() {
  RulePack pack;
  pack.style.enabled = false;
  return pack;
}

// Python loads the compact text and prints it with indent 2. Key order survives the load, so the
// pretty writer has to match that output byte for byte.
TEST(RulePackWriter, PrettyLayoutEqualsPythonIndentTwo) {
  veltora::testing::TempDir dir;
  const RulePack fixtures[] = {official_rule_pack(), escapes_pack(), empty_pack()};
  int n = 0;
  for (const RulePack& pack : fixtures) {
    const auto in = dir.path() / ("in" + std::to_string(n) + ".json");
    const auto out = dir.path() / ("out" + std::to_string(n) + ".json");
    ++n;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(in, std::ios::binary) << write_rule_pack_json(pack);
    // The script sits in single quotes for the shell, so it may contain double quotes only.
    // Writing to `stdout.buffer` sends the UTF-8 bytes as they are, without a final line break.
    const std::string command =
        "python3 -c 'import json,sys; sys.stdout.buffer.write(json.dumps(json.load(open(sys.argv[1], "
        "encoding=\"utf-8\")), indent=2, ensure_ascii=False).encode(\"utf-8\"))' '" +
        in.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string text = pretty(pack);
    EXPECT_EQ(text, read_all(out)) << pack.name;
    auto back = parse_rule_pack(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, pack);
  }
}

TEST(RulePackWriter, EscapesOnlyWhatJsonRequires) {
  const std::string text = pretty(escapes_pack());
  EXPECT_NE(text.find(R"("name": "q\"b\\s/ \b\f\n\r\t \u0000\u0001\u001f)" "\x7f" R"( é 😀)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("pattern": "a\tb")"), std::string::npos);
  // An empty list stays on one line as [], even though the list around it is spread over several.
  EXPECT_NE(text.find(R"("groups": [
    {
      "id": "g",
      "name": "",
      "enabled": false,
      "rules": []
    },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("severity": "BUSINESS")"), std::string::npos);
  EXPECT_NE(pretty(empty_pack()).find(R"("business_claims": [],)"), std::string::npos);
}

// The byte ff occurs nowhere in valid UTF-8. The pretty writer returns an error for it, whereas
// the compact writer puts U+FFFD, the bytes EF BF BD, in its place.
TEST(RulePackWriter, TextThatIsNotUtf8FailsOnlyInThePrettyWriter) {
  RulePack pack = empty_pack();
  pack.name = "\xff";
  auto text = write_rule_pack_pretty(pack);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("UTF-8"), std::string::npos) << text.error();
  EXPECT_NE(write_rule_pack_json(pack).find("\"name\":\"\xEF\xBF\xBD\""), std::string::npos);
}

}  // namespace
