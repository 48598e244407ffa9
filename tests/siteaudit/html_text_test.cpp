/*
 * Pins down how HTML is reduced to plain text, with hand-written examples, a sweep over the
 * Unicode code points and random input. The random test compares html_to_text with a slow, simple
 * implementation kept here as the reference. That reference drops script and style blocks, strips
 * tags, then joins the remaining words with single spaces.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "siteaudit/checks.h"

namespace {

using veltora::siteaudit::html_to_text;

// The rule as first written: search again from the start after every removal.
std::string rescanning_html_to_text(std::string html) {
  // Searches run on the lower-cased copy and cuts apply to both strings. Only ASCII letters
  // change, byte for byte, so an offset in one is valid in the other.
  std::string low = html;
  for (char& c : low) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string name : {"script", "style"}) {
    while (true) {
      // The name need not end here, so <scripts> opens a block too: "<scripts>1</script>2" gives
      // "2".
      size_t start = low.find("<" + name);
      if (start == std::string::npos) break;
      const std::string closer = "</" + name + ">";
      size_t end = low.find(closer, start);
      // Without a closer nothing is cut; the tag is stripped later and its content stays as text.
      if (end == std::string::npos) break;
      end += closer.size();
      // The space keeps the words on both sides apart.
      html.replace(start, end - start, " ");
      low.replace(start, end - start, " ");
    }
  }
  std::string stripped;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      // A > outside a tag is dropped as well, and a < without > swallows the rest: "a < b" gives
      // "a".
      in_tag = false;
    } else if (!in_tag) {
      stripped.push_back(c);
    }
  }
  std::vector<std::string> segments(1);
  const auto* s = reinterpret_cast<const uint8_t*>(stripped.data());
  const auto n = static_cast<int32_t>(stripped.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i forward and sets c negative for malformed bytes, which are then copied
    // unchanged.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      segments.emplace_back();
    } else {
      segments.back().append(stripped, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  std::string out;
  for (const auto& segment : segments) {
    // Leading, trailing or repeated spaces leave empty segments; skipping them yields single
    // separators.
    if (segment.empty()) continue;
    if (!out.empty()) out += ' ';
    out += segment;
  }
  return out;
}

TEST(HtmlToText, Examples) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>A&amp;B</p><script>var x = 1;</script> <b>C</b>", "A&amp;B C"},
      {"<script>no end", "no end"},
      {"a < b", "a"},
      {"x > y", "x y"},
      {"<SCRIPT type=x>hidden</script>shown", "shown"},
      {"<scripts>1</script>2", "2"},
      {"<style>p{}</style>b<script>c</script>", "b"},
      {"<script>a</script>keep<script>no close", "keepno close"},
      {"<style>a</STYLE>b", "b"},
      {"a<!-- c > d -->b", "a d --b"},
      {"  \t\r\n<p> 一\u3000二\u00a0三 </p>\n", "一 二 三"},
      {"<div>\xff\xfe</div>", "\xff\xfe"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToText, EveryUnicodeSpaceSeparates) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    // The explicit length keeps U+0000 in the string.
    const std::string html = "a" + std::string(bytes, static_cast<size_t>(n)) + "b";
    if (c == '<' || c == '>') continue;
    const std::string expected = u_isUWhiteSpace(c) ? "a b" : html;
    ASSERT_EQ(html_to_text(html), expected) << std::hex << c;
  }
}

TEST(HtmlToText, SameTextAsRescanningFromTheStart) {
  // Includes split tag names, unfinished closers and broken UTF-8, so that joined pieces form tags
  // by accident.
  const std::vector<std::string> fragments = {
      "<script",  "<SCRIPT>", "</script>", "</ScRiPt>", "<style",    "</style>", "</STYLE>", "<",    ">",
      " ",        "\t",       "a",         "B",         "\u3000",    "中",        "\xff",     "<p>",  "</p>",
      "<scripts", "</script", "<!--",      "-->",       "\xe2\x80", "\n\n",     "&amp;",    "<st", "yle>"};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 5000; ++round) {
    std::string html;
    for (int i = length(rng); i > 0; --i) html += fragments[pick(rng)];
    ASSERT_EQ(html_to_text(html), rescanning_html_to_text(html)) << html;
  }
}

}  // namespace
