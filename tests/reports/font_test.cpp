// The report font block: its markers, its licence comment (taken from the font's shipped licence
// file), and the embedded font itself, checked with fontTools against every report text.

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

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(FontFaceBlock, MarkersCommentAndRule) {
  const std::string& block = font_face_block();
  EXPECT_EQ(&block, &font_face_block());  // encoded once
  EXPECT_EQ(count(block, "/*font-face-start*/"), 1u);
  EXPECT_EQ(count(block, "/*font-face-end*/"), 1u);
  EXPECT_EQ(block.rfind("/*font-face-start*//* Font: VLTR-Report — a subset of Noto Sans SC, ", 0), 0u);
  const std::string head =
      "/*font-face-start*//* Font: VLTR-Report — a subset of Noto Sans SC, Copyright 2014-2021 Adobe "
      "(http://www.adobe.com/), SIL Open Font License 1.1, http://scripts.sil.org/OFL */\n"
      "@font-face{font-family:'VLTR-Report';src:url(data:font/woff2;base64,";
  ASSERT_EQ(block.substr(0, head.size()), head);
  const std::string tail = ") format('woff2-variations');font-weight:100 900;font-display:swap}/*font-face-end*/";
  ASSERT_GT(block.size(), head.size() + tail.size());
  EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
  EXPECT_EQ(count(block, "\n"), 1u);

  // The rights notice and the licence address are the ones of the licence file shipped beside the font.
  const std::string licence = testing::read_file(fs::path(VELTORA_SOURCE_DIR) / "frontend/public/fonts/NotoSansSC-App-OFL-LICENSE.txt");
  EXPECT_NE(licence.find("Copyright 2014-2021 Adobe (http://www.adobe.com/)"), std::string::npos);
  EXPECT_NE(licence.find("http://scripts.sil.org/OFL"), std::string::npos);

  // The Base64 text decodes to the embedded interface font, byte for byte.
  const EmbeddedAsset* asset = find_asset("/fonts/NotoSansSC-App.woff2");
  ASSERT_NE(asset, nullptr) << "the front end is not embedded";
  const std::string font = decompress_asset(*asset);
  const auto decoded = base64_decode(std::string_view(block).substr(head.size(), block.size() - head.size() - tail.size()));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), font);
}

TEST(FontFaceBlock, TheEmbeddedFontIsVariableAndCoversEveryReportText) {
  const EmbeddedAsset* asset = find_asset("/fonts/NotoSansSC-App.woff2");
  ASSERT_NE(asset, nullptr);
  testing::TempDir dir;
  const fs::path font = dir.path() / "report.woff2";
  testing::write_file(font, decompress_asset(*asset));
  std::string command = "/usr/bin/python3 '" + (fs::path(VELTORA_SOURCE_DIR) / "tests/reports/font_coverage.py").string() +
                        "' '" + font.string() + "'";
  int texts = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(VELTORA_SOURCE_DIR) / "src/reports")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("texts", 0) == 0 && entry.path().extension() == ".h") {
      command += " '" + entry.path().string() + "'";
      ++texts;
    }
  }
  ASSERT_GT(texts, 0);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace veltora::reports
