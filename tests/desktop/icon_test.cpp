// The built-in application icon: its ICO layout and what decoding it yields.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "desktop/app_icon.h"

namespace veltora::desktop {
namespace {

std::uint32_t le(std::span<const unsigned char> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

TEST(AppIcon, SixSquarePngImagesOfWhichTheLargestIsDecoded) {
  const auto bytes = app_icon_bytes();
  ASSERT_GE(bytes.size(), 6u + 6 * 16);
  EXPECT_EQ(le(bytes, 2, 2), 1u);  // icon
  ASSERT_EQ(le(bytes, 4, 2), 6u);
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t row = 6 + 16 * i;
    EXPECT_EQ(bytes[row] == 0 ? 256u : bytes[row], sizes[i]);
    EXPECT_EQ(bytes[row], bytes[row + 1]);
    EXPECT_EQ(le(bytes, row + 6, 2), 32u);
    const std::uint32_t offset = le(bytes, row + 12, 4);
    EXPECT_EQ(bytes[offset + 1], 'P');  // PNG data
  }

  const RgbaImage icon = decode_app_icon();
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(icon.rgba[3], 0);                               // a transparent corner
  EXPECT_EQ(icon.rgba[(128u * 256u + 20u) * 4u + 3], 255);  // an opaque inside
}

TEST(AppIcon, DamagedDataIsAnErrorWithTheDecodersText) {
  const std::vector<unsigned char> garbage(64, 0x5a);
  EXPECT_THROW(decode_icon(garbage), std::runtime_error);
  std::vector<unsigned char> truncated(app_icon_bytes().begin(), app_icon_bytes().begin() + 40);
  EXPECT_THROW(decode_icon(truncated), std::runtime_error);
  EXPECT_THROW(decode_icon({}), std::runtime_error);
  // The tray still gets an image: no icon file beside the test program, so the built-in one.
  EXPECT_EQ(load_tray_icon().width, 256u);
}

}  // namespace
}  // namespace veltora::desktop
