// The report font block: its markers, its licence comments (taken from the fonts' shipped licence
// files), and the embedded fonts themselves, checked with fontTools against every report source.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base64.h"
#include "process/assets.h"
#include "reports/blocks.h"
#include "support/test_support.h"

namespace veltora::reports {
namespace {

namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Takes the block apart in order: head, first Base64 text, noto_tail, symbols_head, second Base64
// text, tail. The offsets found on the way are used again at the end to cut out the two Base64
// texts, so a change to the block's wording must be made in these literals as well.
TEST(FontFaceBlock, MarkersCommentAndRule) {
  const std::string& block = font_face_block();
  EXPECT_EQ(&block, &font_face_block());  // encoded once
  EXPECT_EQ(count(block, "/*font-face-start*/"), 1u);
  EXPECT_EQ(count(block, "/*font-face-end*/"), 1u);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(block.rfind("/*font-face-start*//* Font: VLTR-Report — a subset of Noto Sans SC, ", 0), 0u);
  const std::string head =
      "/*font-face-start*//* Font: VLTR-Report — a subset of Noto Sans SC, Copyright 2014-2021 Adobe "
      "(http://www.adobe.com/), SIL Open Font License 1.1, http://scripts.sil.org/OFL */\n"
      "@font-face{font-family:'VLTR-Report';src:url(data:font/woff2;base64,";
  // Fatal on a mismatch, because the first Base64 text is later cut out starting at head.size().
  ASSERT_EQ(block.substr(0, head.size()), head);
  const std::string noto_tail = ") format('woff2-variations');font-weight:100 900;font-display:swap}\n";
  const std::string symbols_head =
      "/* Font: VLTR-Symbols — a subset of Symbola, Copyright (C) 2007-2015 George Douros, free for any use */\n"
      "@font-face{font-family:'VLTR-Symbols';src:url(data:font/woff2;base64,";
  const std::string tail = ") format('woff2');font-display:swap}/*font-face-end*/";
  // Base64 has no spaces, brackets or quotes, so neither search can hit inside the font data.
  const size_t noto_end = block.find(noto_tail);
  const size_t symbols_at = block.find(symbols_head);
  ASSERT_NE(noto_end, std::string::npos);
  ASSERT_EQ(symbols_at, noto_end + noto_tail.size());
  // Strictly greater means that the second Base64 text is not empty. It also keeps the unsigned
  // length computed for it below from wrapping round.
  ASSERT_GT(block.size(), symbols_at + symbols_head.size() + tail.size());
  EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
  // One line break after each licence comment and one at the end of noto_tail, so the Base64 texts
  // themselves are unbroken.
  EXPECT_EQ(count(block, "\n"), 3u);

  // The rights notices and licence addresses are the ones of the licence files shipped beside the fonts.
  const fs::path fonts = fs::path(VELTORA_SOURCE_DIR) / "frontend/public/fonts";
  const std::string licence = testing::read_file(fonts / "NotoSansSC-App-OFL-LICENSE.txt");
  EXPECT_NE(licence.find("Copyright 2014-2021 Adobe (http://www.adobe.com/)"), std::string::npos);
  EXPECT_NE(licence.find("http://scripts.sil.org/OFL"), std::string::npos);
  const std::string symbols_licence = testing::read_file(fonts / "VLTR-Symbols-LICENSE.txt");
  EXPECT_NE(symbols_licence.find("Copyright (C) 2007-2015 George Douros"), std::string::npos);
  EXPECT_NE(symbols_licence.find("free for any use"), std::string::npos);

  // The Base64 texts decode to the embedded interface fonts, byte for byte.
  const EmbeddedAsset* asset = find_asset("/fonts/NotoSansSC-App.woff2");
  const EmbeddedAsset* symbols = find_asset("/fonts/VLTR-Symbols.woff2");
  ASSERT_NE(asset, nullptr) << "the front end is not embedded";
  ASSERT_NE(symbols, nullptr) << "the symbol font is not embedded";
  const auto decoded = base64_decode(std::string_view(block).substr(head.size(), noto_end - head.size()));
  // Building the string from the iterator pair keeps zero bytes, which a font file may well
  // contain.
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), decompress_asset(*asset));
  const size_t data_at = symbols_at + symbols_head.size();
  const auto decoded_symbols = base64_decode(std::string_view(block).substr(data_at, block.size() - tail.size() - data_at));
  EXPECT_EQ(std::string(decoded_symbols.begin(), decoded_symbols.end()), decompress_asset(*symbols));
}

// Unpacks both embedded fonts into temporary files and hands them, followed by the report sources,
// to the Python script. Only its exit status decides the result.
TEST(FontFaceBlock, TheEmbeddedFontsAreWoff2AndCoverEveryReportSource) {
  const EmbeddedAsset* asset = find_asset("/fonts/NotoSansSC-App.woff2");
  const EmbeddedAsset* symbols = find_asset("/fonts/VLTR-Symbols.woff2");
  ASSERT_NE(asset, nullptr);
  ASSERT_NE(symbols, nullptr);
  testing::TempDir dir;
  const fs::path font = dir.path() / "report.woff2";
  const fs::path symbols_font = dir.path() / "symbols.woff2";
  testing::write_file(font, decompress_asset(*asset));
  testing::write_file(symbols_font, decompress_asset(*symbols));
  // Each path goes in single quotes because std::system passes the text to a shell, which would
  // split a path at its spaces.
  std::string command = "/usr/bin/python3 '" + (fs::path(VELTORA_SOURCE_DIR) / "tests/reports/font_coverage.py").string() +
                        "' '" + font.string() + "' '" + symbols_font.string() + "'";
  int sources = 0;
  // The iterator does not descend into subfolders, so only sources directly in src/reports are
  // passed on.
  for (const auto& entry : fs::directory_iterator(fs::path(VELTORA_SOURCE_DIR) / "src/reports")) {
    const fs::path ext = entry.path().extension();
    if (ext == ".h" || ext == ".cpp") {
      command += " '" + entry.path().string() + "'";
      ++sources;
    }
  }
  // Without this, a folder with no matching file would let the coverage check run on nothing.
  ASSERT_GT(sources, 0);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace veltora::reports
