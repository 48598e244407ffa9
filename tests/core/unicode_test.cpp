#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/unicode.h"

namespace {

using veltora::scalar_len;
using veltora::split_on;
using veltora::split_ws;
using veltora::take_scalars;
using veltora::trim_ws;

TEST(Unicode, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\r\nabc\n", "abc"},
      {"\u3000品牌\u3000", "品牌"},          // ideographic space
      {"\u00a0a b\u2003", "a b"},            // no-break space, em space; inner blank kept
      {"\u200bx\u200b", "\u200bx\u200b"},    // zero-width space is not White_Space
      {"\u0085x\u2028", "x"},                // next line, line separator
      {"\xff x \xff", "\xff x \xff"},        // ill-formed bytes are not white space
      {"a\u3000", "a"},                      // printable ASCII at one end only
      {"\x7f~\x7f", "\x7f~\x7f"},                // DEL is no white space either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ws(c.in), c.out) << c.in;
  }
}

TEST(Unicode, SplitCutsAtRunsOfWhiteSpaceOnly) {
  struct Case {
    const char* in;
    std::vector<std::string_view> out;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a", {"a"}},
      {"  0 0\t\t8 *\n", {"0", "0", "8", "*"}},
      {"0\u30000\u3000 8", {"0", "0", "8"}},       // ideographic space separates
      {"0\u200b0 8", {"0\u200b0", "8"}},           // zero-width space does not
      {"\u00a0x\u2028y\u0085", {"x", "y"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_ws(c.in), c.out) << c.in;
  }
}

TEST(Unicode, SplitOnKeepsEveryPartBetweenSeparators) {
  struct Case {
    const char* in;
    std::vector<std::string_view> out;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b,", {"a", "", "b", ""}},  // empty parts stay, for the caller to judge
      {",", {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_on(c.in, ','), c.out) << c.in;
  }
}

TEST(Unicode, LengthAndCutCountScalarValuesNotBytes) {
  struct Case {
    const char* text;
    size_t len;
    size_t cut;
    const char* prefix;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 2, "ab"},
      {"未分组的名字", 6, 3, "未分组"},
      {"a😀b", 3, 2, "a😀"},        // four-byte character counts once
      {"e\u0301", 2, 1, "e"},        // combining mark is its own scalar value
      {"ab", 2, 10, "ab"},
      {"a\xffz", 3, 2, "a\xff"},     // a stray byte counts as one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar_len(c.text), c.len) << c.text;
    EXPECT_EQ(take_scalars(c.text, c.cut), c.prefix) << c.text;
  }
  EXPECT_EQ(veltora::truncate_chars(std::string(41, 'x'), 40), std::string(40, 'x') + "…");
  EXPECT_EQ(veltora::truncate_chars(std::string(40, 'x'), 40), std::string(40, 'x'));
  EXPECT_EQ(veltora::truncate_chars("中文", 1), "中…");
}

TEST(Unicode, NonWhiteSpaceLength) {
  EXPECT_EQ(veltora::non_ws_len(""), 0u);
  EXPECT_EQ(veltora::non_ws_len(" a\tb\u3000品\u00a0"), 3u);
  EXPECT_EQ(veltora::non_ws_len("\u200b\xff"), 2u);  // zero-width space and a stray byte count
}

// The edges of each refused range, and their neighbours that stay allowed.
TEST(Unicode, HiddenCharactersAreTheListedRangesOnly) {
  using veltora::TextForm;
  struct Case {
    std::string text;
    std::optional<char32_t> in_line;   // the character a one-line text may not hold
    std::optional<char32_t> in_lines;  // the one a text of several lines may not hold
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"品牌 Acme ~", std::nullopt, std::nullopt},
      {std::string("a\0b", 3), 0x0, 0x0},
      {"a\tb", 0x9, std::nullopt},
      {"a\nb\r\n", 0xA, std::nullopt},
      {"a\x07\tb", 0x7, 0x7},
      {"a\x1f", 0x1F, 0x1F},
      {"a\x7f", 0x7F, 0x7F},
      {"a\xc2\x80", 0x80, 0x80},
      {"a\u0085", 0x85, 0x85},
      {"a\xc2\x9f", 0x9F, 0x9F},
      {"\u00A0\u00A9", std::nullopt, std::nullopt},
      {"\u200A\u200E\u200F", std::nullopt, std::nullopt},
      {"x\u200B", 0x200B, std::nullopt},
      {"x\u200D", 0x200D, std::nullopt},
      {"\u2029\u202F", std::nullopt, std::nullopt},
      {"x\u202A", 0x202A, std::nullopt},
      {"x\u202E", 0x202E, std::nullopt},
      {"\u2065\u206A", std::nullopt, std::nullopt},
      {"x\u2066", 0x2066, std::nullopt},
      {"x\u2069", 0x2069, std::nullopt},
      {"x\uFEFF", 0xFEFF, std::nullopt},
      {"\xff\xfe ok", std::nullopt, std::nullopt},  // ill-formed bytes are no character of the list
      {"a\u202Eb\u200B", 0x202E, std::nullopt},    // the first one found
      {"a\u202E\nb\x01", 0x202E, 0x1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::hidden_char(c.text, TextForm::OneLine), c.in_line) << c.text;
    EXPECT_EQ(veltora::hidden_char(c.text, TextForm::Lines), c.in_lines) << c.text;
  }
}

TEST(Unicode, SanitizeReplacesIllFormedSequences) {
  EXPECT_TRUE(veltora::is_valid_utf8("品牌 ok"));
  EXPECT_FALSE(veltora::is_valid_utf8("a\xc3"));
  EXPECT_FALSE(veltora::is_valid_utf8("\xed\xa0\x80"));  // encoded surrogate
  EXPECT_EQ(veltora::sanitize_utf8("ok"), "ok");
  EXPECT_EQ(veltora::sanitize_utf8("a\xc3"), "a\uFFFD");
  EXPECT_EQ(veltora::sanitize_utf8("\xff品"), "\uFFFD品");
}

}  // namespace

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(veltora::lower_full("Qwen-Plus"), "qwen-plus");
  EXPECT_EQ(veltora::lower_full("ΣΑΣ"), "σας");
  EXPECT_EQ(veltora::lower_full("RAN\u212AER"), "ranker");  // Kelvin sign
  EXPECT_EQ(veltora::lower_full(""), "");
  // Answer text of ASCII and Chinese, alone and next to characters that need the full mapping.
  EXPECT_EQ(veltora::lower_full("在 Acme、RIVAL 中选择：“ABC”——１２。"), "在 acme、rival 中选择：“abc”——１２。");
  EXPECT_EQ(veltora::lower_full("品牌 ΟΔΟΣ，ＡＢＣ"), "品牌 οδος，ａｂｃ");
  EXPECT_EQ(veltora::lower_full("ΣΑΣ中"), "σας中");
  EXPECT_EQ(veltora::lower_full("\xE5\x93" "ABC"), "\uFFFDabc");  // ill-formed bytes as the library reads them
}
