// Reading rule packs from JSON text and from parsed values: every kind of error with its position,
// the defaults, the positional and object forms, and the syntax of JSON text itself.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "content_factory/json_cursor.h"
#include "content_factory/rule_pack.h"

namespace {

using namespace veltora::content_factory;
using nlohmann::json;

// A small pack over several lines, so positions differ in line and column.
const std::string kBase = R"({
  "version": 1,
  "name": "包",
  "groups": [
    {"id": "g", "name": "组", "rules": [
      {"id": "r", "desc": "d", "pattern": "p", "severity": "HARD", "suggest": "s"}
    ]}
  ],
  "business_claims": [{"id": "b", "desc": "d", "pattern": "p"}],
  "style": {
    "id": "st",
    "heading_free_chars": 1, "max_headings_within": 2, "max_headings_over": 3,
    "table_free_chars": 4, "max_tables_within": 5, "max_tables_over": 6,
    "max_bold_lead": 7, "max_bold_lead_run": 8, "max_bold_total": 9,
    "max_dash": 10, "long_sentence_len": 11, "max_consecutive_long": 12,
    "max_avg_sentence_len": 13, "connect_words": ["综上所述"]
  }
})";

// Swaps only the first match of `from`, so a case has to pick text whose first occurrence in the
// base is the one it means. When `from` is absent the failure is recorded and the text comes back
// unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // EXPECT is used because the function returns a value, and the ASSERT macros can only return
  // from void functions.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// " at line L column C" for the end of the first `needle` at or after `from`: columns count bytes.
std::string at_end_of(const std::string& text, const std::string& needle, std::size_t from = 0) {
  const auto at = text.find(needle, from);
  EXPECT_NE(at, std::string::npos) << needle;
  // `end` is one past the last byte of the needle, so a line break inside the needle is counted as
  // well. For "ab\ncd" and "d" the match is at 4 and `end` is 5; the break at 2 sets the line to 2
  // and `line_start` to 3, which gives column 2. A needle that ends in a line break gives column 0
  // of the next line.
  const std::size_t end = at + needle.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The difference is in bytes, so a character such as 组 moves the column on by three.
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

// The base text leaves out every `enabled` flag, the claim's `suggest`, and `prose_colon` and
// `ordinal_run` of the style, so the checks on those fields test what the reader fills in by
// itself.
TEST(RulePackReader, BaseReadsWithDefaults) {
  auto pack = parse_rule_pack(kBase);
  // This has to be an ASSERT: the lines below dereference the result, which holds no pack after a
  // failure.
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->version, 1u);
  EXPECT_EQ(pack->name, "包");
  ASSERT_EQ(pack->groups.size(), 1u);
  EXPECT_TRUE(pack->groups[0].enabled);
  EXPECT_TRUE(pack->groups[0].rules[0].enabled);
  EXPECT_EQ(pack->groups[0].rules[0].severity, Severity::Hard);
  EXPECT_EQ(pack->business_claims[0].suggest, "");
  EXPECT_TRUE(pack->business_claims[0].enabled);
  EXPECT_TRUE(pack->style.enabled && pack->style.prose_colon && pack->style.ordinal_run);
  EXPECT_EQ(pack->style.max_avg_sentence_len, 13u);
  // The same pack through a parsed value.
  auto from_value = read_rule_pack_json(json::parse(kBase));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, *pack);
}

// One fault for the table below: a single edit of the base text, the message expected for it and
// the place where the text reader must report it.
struct ErrorCase {
  const char* what;
  std::string from, to;     // one replacement in the base text
  std::string message;      // without position
  std::string end_of;       // the text whose end is the position ("" = end of the whole text)
  // False where a parsed value cannot show the fault: `json::parse` keeps one of two equal keys
  // and skips a byte order mark, while a second value or a missing colon makes it throw before the
  // value reader runs.
  bool value_reader = true; // the parsed-value reader gives the same message
};

// Each case edits the base once and reads the result twice. The text reader must give message plus
// position, the value reader the bare message, since a parsed value no longer knows where its
// parts stood.
TEST(RulePackReader, ErrorsNameTheFaultAndItsPosition) {
  // Must stay byte for byte equal to the rule in the base text, because two cases look it up there
  // to replace the whole object.
  const std::string rule = R"({"id": "r", "desc": "d", "pattern": "p", "severity": "HARD", "suggest": "s"})";
  // A missing field is reported at the closing brace of its object, a wrong scalar at its own end,
  // a wrong map at its opening brace. Edits that cut into a list or object hang the remainder on a
  // key such as "x", so the text stays valid JSON for the value reader. The two-element group
  // reports length 3, not 2: its third element, `enabled`, has a default, so the first one truly
  // lacking is the fourth. Numbers are shown as parsed, hence `100.0` for 1e2.
  const ErrorCase cases[] = {
      {"missing severity", R"("severity": "HARD", )", "", "missing field `severity`", R"("suggest": "s"})"},
      {"missing max_bold_lead", R"("max_bold_lead": 7, )", "", "missing field `max_bold_lead`",
       "\"connect_words\": [\"综上所述\"]\n  }"},
      {"missing version", R"("version": 1,)", "", "missing field `version`", ""},
      {"first missing in field order", R"("id": "r", "desc": "d", )", "", "missing field `id`", R"("suggest": "s"})"},
      {"lower-case severity", R"("HARD")", R"("hard")",
       "unknown variant `hard`, expected one of `HARD`, `MEDIUM`, `SOFT`, `BUSINESS`", R"("hard")"},
      {"padded severity", R"("HARD")", R"(" HARD")",
       "unknown variant ` HARD`, expected one of `HARD`, `MEDIUM`, `SOFT`, `BUSINESS`", R"(" HARD")"},
      {"severity as number", R"("HARD")", "1", "invalid type: integer `1`, expected enum Severity", R"("severity": 1)"},
      {"float limit", R"("max_dash": 10)", R"("max_dash": 5.0)", "invalid type: floating point `5.0`, expected u32",
       "5.0"},
      {"exponent limit", R"("max_dash": 10)", R"("max_dash": 1e2)", "invalid type: floating point `100.0`, expected u32",
       "1e2"},
      {"40.0", R"("heading_free_chars": 1)", R"("heading_free_chars": 40.0)",
       "invalid type: floating point `40.0`, expected u32", "40.0"},
      {"negative limit", R"("max_dash": 10)", R"("max_dash": -1)", "invalid value: integer `-1`, expected u32", "-1"},
      {"limit above u32", R"("max_dash": 10)", R"("max_dash": 4294967296)",
       "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {"quoted limit", R"("max_dash": 10)", R"("max_dash": "5")", R"(invalid type: string "5", expected u32)", R"("5")"},
      {"null suggest", R"("suggest": "s")", R"("suggest": null)", "invalid type: null, expected a string",
       R"("suggest": null)"},
      {"null version", R"("version": 1)", R"("version": null)", "invalid type: null, expected u32", "null"},
      {"text flag", R"("name": "组", )", R"("name": "组", "enabled": "true", )",
       R"(invalid type: string "true", expected a boolean)", R"("true")"},
      {"integer flag", R"("business_claims": [{)", R"("business_claims": [{"enabled": 1, )",
       "invalid type: integer `1`, expected a boolean", R"("enabled": 1)"},
      {"boolean as text", R"("name": "包")", R"("name": true)", "invalid type: boolean `true`, expected a string",
       R"("name": true)"},
      {"claims as map", R"([{"id": "b", "desc": "d", "pattern": "p"}])", R"({"id": "b"})",
       "invalid type: map, expected a sequence", R"("business_claims": {)"},
      {"style as integer", R"("style": {)", R"("style": 7, "x": {)", "invalid type: integer `7`, expected struct StylePolicy",
       R"("style": 7)"},
      {"rule as text", rule, R"("r")", R"(invalid type: string "r", expected struct WordRule)", R"("r")"},
      {"word list with a number", R"(["综上所述"])", R"(["综上所述", 3])", "invalid type: integer `3`, expected a string",
       R"("综上所述", 3)"},
      {"short positional group", R"({"id": "g", "name": "组", "rules": [)", R"(["g", "组"], {"x": [)",
       "invalid length 3, expected struct RuleGroup with 4 elements", R"(["g", "组"])"},
      {"surplus positional group", R"({"id": "g", "name": "组", "rules": [)", R"(["g", "组", true, [], 5], {"x": [)",
       "invalid length 5, expected struct RuleGroup with 4 elements", R"(["g", "组", true, [], 5])"},
      {"short positional rule", rule, R"(["r", "d", "p"])",
       "invalid length 3, expected struct WordRule with 6 elements", R"(["r", "d", "p"])"},
      {"severity object with a value", R"("HARD")", R"({"HARD": 1})", "invalid type: integer `1`, expected unit variant",
       R"({"HARD": 1)"},
      {"severity object with a lower-case key", R"("HARD")", R"({"hard": null})",
       "unknown variant `hard`, expected one of `HARD`, `MEDIUM`, `SOFT`, `BUSINESS`", R"({"hard":)"},
      {"duplicate name", R"("name": "包",)", R"("name": "包", "name": "包",)", "duplicate field `name`",
       R"("name": "包", "name":)", false},
      {"bom", "{\n  \"version\"", "\xEF\xBB\xBF{\n  \"version\"", "expected value", "\xEF", false},
      {"second value", "\n  }\n}", "\n  }\n} {}", "trailing characters", "} {", false},
      {"missing colon", R"("name": "包")", R"("name" "包")", "expected `:`", R"("name" ")", false},
  };
  // An ASSERT in this loop ends the whole test, so a case that is wrongly accepted hides the ones
  // after it; a wrong message only fails its own case.
  for (const auto& c : cases) {
    const std::string text = replaced(kBase, c.from, c.to);
    auto pack = parse_rule_pack(text);
    ASSERT_FALSE(pack) << c.what;
    const std::string where = c.end_of.empty() ? at_end_of(text, text) : at_end_of(text, c.end_of);
    EXPECT_EQ(pack.error(), c.message + where) << c.what;
    if (c.value_reader) {
      // `json::parse` throws on malformed text, so this branch is only for cases whose edited text
      // is still valid JSON.
      auto from_value = read_rule_pack_json(json::parse(text));
      ASSERT_FALSE(from_value) << c.what;
      EXPECT_EQ(from_value.error(), c.message) << c.what;
    }
  }
}

TEST(RulePackReader, TextWithoutAValue) {
  EXPECT_EQ(parse_rule_pack("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_rule_pack(" \n\t").error(), "EOF while parsing a value at line 2 column 1");
  EXPECT_EQ(parse_rule_pack("{\n").error(), "EOF while parsing an object at line 2 column 0");
}

// Every variant must be accepted by both readers and give equal packs. Unknown keys may even
// repeat, whereas a repeated known field is refused in the error table above.
TEST(RulePackReader, AcceptedForms) {
  struct Case {
    const char* what;
    std::string from, to;
  };
  // The checks after the loop pick cases 0, 5 and 6 by index, so new cases belong at the end.
  const Case cases[] = {
      {"largest u32", R"("max_dash": 10)", R"("max_dash": 4294967295)"},
      {"unknown keys at every level, nested and repeated", R"("version": 1,)",
       R"("comment": {"a": [1, {"b": null}]}, "comment": 2, "version": 1,)"},
      {"unknown key in a rule", R"("severity": "HARD",)", R"("severity": "HARD", "note": [true],)"},
      {"severity in a group is unknown there", R"("name": "组",)", R"("name": "组", "severity": "HARD",)"},
      {"severity as an object", R"("HARD")", R"({"HARD": null})"},
      {"positional disabled group", R"({"id": "g", "name": "组", "rules": [
      {"id": "r", "desc": "d", "pattern": "p", "severity": "HARD", "suggest": "s"}
    ]})",
       R"(["g", "组", false, []])"},
      {"positional rule with defaults", R"({"id": "r", "desc": "d", "pattern": "p", "severity": "HARD", "suggest": "s"})",
       R"(["r", "d", "p", "SOFT"])"},
      {"trailing white space", "\n  }\n}", "\n  }\n} \r\n\t "},
      {"empty lists", R"(["综上所述"])", "[]"},
  };
  for (const auto& c : cases) {
    const std::string text = replaced(kBase, c.from, c.to);
    auto pack = parse_rule_pack(text);
    EXPECT_TRUE(pack) << c.what << ": " << (pack ? "" : pack.error());
    auto from_value = read_rule_pack_json(json::parse(text));
    EXPECT_TRUE(from_value) << c.what << ": " << (from_value ? "" : from_value.error());
    // Both results are tested first because the EXPECT lines above do not stop the test, and a
    // failed result must not be dereferenced.
    if (pack && from_value) {
      EXPECT_EQ(*pack, *from_value) << c.what;
    }
  }
  // Agreement between the readers does not show that positional values reach the right fields.
  // Here the third element must land in `enabled` and the fourth in `rules`.
  auto group = parse_rule_pack(replaced(kBase, cases[5].from, cases[5].to));
  ASSERT_TRUE(group);
  EXPECT_FALSE(group->groups[0].enabled);
  EXPECT_TRUE(group->groups[0].rules.empty());
  auto rule = parse_rule_pack(replaced(kBase, cases[6].from, cases[6].to));
  ASSERT_TRUE(rule);
  // Four elements are enough for a rule: `suggest` becomes empty, and the flag must equal the one
  // `new_word_rule` sets.
  EXPECT_EQ(rule->groups[0].rules[0], new_word_rule("r", "d", "p", Severity::Soft, ""));
  // 4294967295 is 2^32 - 1, the last value a u32 holds; the error table has the next integer,
  // which is refused.
  auto largest = parse_rule_pack(replaced(kBase, cases[0].from, cases[0].to));
  EXPECT_EQ(largest->style.max_dash, 4294967295u);
}

// Two faults are put in one text, and each reader stops at the first it meets, so the two readers
// rightly give different messages.
TEST(RulePackReader, TextAndValueMeetFaultsInTheirOwnOrder) {
  // Text order names `version` first; the parsed value holds keys in byte order, `business_claims` first.
  const std::string text = replaced(replaced(kBase, R"("version": 1)", R"("version": "x")"),
                                    R"("business_claims": [)", R"("business_claims": 5, "x": [)");
  // The edit also adds a key spelled "x", but further on, so the first match is still the faulty
  // version.
  EXPECT_EQ(parse_rule_pack(text).error(), R"(invalid type: string "x", expected u32)" + at_end_of(text, R"("x")"));
  EXPECT_EQ(read_rule_pack_json(json::parse(text)).error(), "invalid type: integer `5`, expected a sequence");
}

// An array is not a wrong type here, because the positional form is allowed. The empty one
// therefore fails on its length, while text and null fail on their type.
TEST(RulePackReader, ValueReaderRefusesNonObjects) {
  EXPECT_EQ(read_rule_pack_json(json("pack")).error(), R"(invalid type: string "pack", expected struct RulePack)");
  EXPECT_EQ(read_rule_pack_json(json(nullptr)).error(), "invalid type: null, expected struct RulePack");
  EXPECT_EQ(read_rule_pack_json(json::array()).error(), "invalid length 0, expected struct RulePack with 5 elements");
}

// The accept and reject cases of the JSON parsing test suite, kept as hex in the test data.
TEST(JsonText, ParsingSuiteCases) {
  std::ifstream in(std::string(VELTORA_TEST_DATA_DIR) + "/content_factory/json_parsing_cases.txt");
  // Without this check a missing data file would leave the loop without a single case.
  ASSERT_TRUE(in);
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line holds the case name, a tab, and the JSON text in hex.
    const auto tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    const std::string hex = line.substr(tab + 1);
    std::string bytes;
    // Two hex digits make one byte, so "5b5d" becomes "[]". Hex lets the data file carry line
    // breaks, zero bytes and broken UTF-8 on one line. A lone last digit is left out.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    // Only names that begin with y are accept cases; any other first letter means the text must be
    // refused.
    const bool accept = name[0] == 'y';
    const auto error = check_json_text(bytes);
    // `check_json_text` returns the error, so an empty result means acceptance and the flag has to
    // be negated.
    EXPECT_EQ(!error.has_value(), accept) << name << (error ? ": " + *error : "");
    // Inside a pack, as the value of a key the pack does not know, the same verdict.
    const std::string pack_text = replaced(kBase, R"("version": 1,)", "\"x\": " + bytes + ",\n\"version\": 1,");
    // Skipping an unknown key must not skip the syntax check of its value: a broken value there
    // has to fail the whole pack.
    EXPECT_EQ(parse_rule_pack(pack_text).ok(), accept) << name;
    ++seen;
  }
  // Guards against a data file that has been cut short, which would otherwise pass with few or no
  // cases.
  EXPECT_GT(seen, 250);
}

// The first text has 100000 open brackets, yet the error stands at byte 129, so reading stops long
// before the nesting could use up the stack.
TEST(JsonText, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep(100000, '[');
  EXPECT_EQ(check_json_text(deep), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Each round opens an array and an object, 10000 levels in all, so the two kinds are nested
  // alternately. Only the refusal is checked, not its message.
  for (int i = 0; i < 5000; ++i) objects += R"([{"":)";
  EXPECT_TRUE(check_json_text(objects).has_value());
  // One hundred closed levels must still pass, which keeps the limit from being set too low.
  std::string fine(100, '[');
  fine += std::string(100, ']');
  EXPECT_EQ(check_json_text(fine), std::nullopt);
}

// Reads single strings through the cursor itself, without a pack around them. Raw bytes have to be
// well-formed UTF-8 and surrogate escapes have to come in pairs.
TEST(JsonText, StringsAreStrictUtf8AndEscapesDecode) {
  struct Case {
    std::string text;
    std::optional<std::string> value;  // nullopt: refused
  };
  // In the accepted case the pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200 = 0x1F600,
  // one character. The texts include their own quotation marks, as the cursor reads JSON rather
  // than bare content.
  const Case cases[] = {
      {R"("\u00e9\ud83d\ude00\t\/")", "é😀\t/"},
      {"\"\xC0\xAF\"", std::nullopt},          // overlong
      {"\"\xED\xA0\x80\"", std::nullopt},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", std::nullopt},  // above U+10FFFF
      {"\"\xE4\xB8\"", std::nullopt},          // cut short
      {R"("\ud800")", std::nullopt},           // lone leading surrogate
      {R"("\udc00")", std::nullopt},           // lone trailing surrogate
  };
  for (const auto& c : cases) {
    auto cursor = text_cursor(c.text);
    try {
      // Both cursor calls stand inside the try, so a refusal by either one ends in the handler
      // below.
      const json v = cursor->take_scalar();
      cursor->finish();
      ASSERT_TRUE(c.value.has_value()) << c.text;
      EXPECT_EQ(v.get<std::string>(), *c.value);
    } catch (const JsonReadError& e) {
      // A throw is the expected outcome only for cases without a value; for the others it is a
      // failure, shown with the reader's message.
      EXPECT_FALSE(c.value.has_value()) << c.text << ": " << e.what();
    }
  }
}

}  // namespace
