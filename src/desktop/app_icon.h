#pragma once
// The application icon compiled into the program (icons/icon.ico: six square PNG images, 32 to 256
// pixels) and the decoding every window and the tray use.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/app_paths.h"

namespace veltora::desktop {

// 8-bit red, green, blue and alpha per pixel, row after row from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::span<const unsigned char> app_icon_bytes();

// Decodes ICO or PNG data. Of an ICO the image with the most bits per pixel and, among those, the
// largest is taken. Throws std::runtime_error with the decoder's text.
RgbaImage decode_icon(std::span<const unsigned char> bytes);

// The built-in icon, decoded.
RgbaImage decode_app_icon();

// icons/icon.ico from the resource folder, else the built-in icon (silently). Throws
// std::runtime_error("asset not found: 托盘图标加载失败: <decoder text>") when neither decodes.
RgbaImage load_tray_icon();

}  // namespace veltora::desktop
