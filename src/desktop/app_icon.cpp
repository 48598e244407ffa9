/*
 * Turns icon bytes into RGBA pixels, taken from the built-in array or from a file in the resource
 * folder. For data that starts like an ICO, the directory is read here and one image chosen: a PNG
 * goes to GdkPixbuf as it is, a bitmap behind a newly built one-row ICO header. Other data goes to
 * the decoder whole. Failures travel as std::runtime_error, and the tray path answers the first
 * one by trying the built-in icon.
 */
#include "desktop/app_icon.h"
#include "core/log.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace veltora::desktop {

extern const unsigned char kAppIconData[];
extern const std::size_t kAppIconSize;

namespace {

struct IcoEntry {
  std::uint32_t size = 0;  // pixels, width
  std::uint16_t bits = 0;
  std::span<const unsigned char> data;
};

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a top byte of 0x80 or more moved 24 bits left would not
// fit a signed int.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The six-byte minimum also covers the image count at offset 4, which best_ico_image reads without
// a check of its own.
bool is_ico(std::span<const unsigned char> b) { return b.size() >= 6 && le16(&b[0]) == 0 && le16(&b[2]) == 1; }

// GdkPixbuf's ICO reader refuses PNG-compressed entries, so the directory is read here and the chosen
// image handed to the decoder alone.
std::span<const unsigned char> best_ico_image(std::span<const unsigned char> b) {
  const std::size_t count = le16(&b[4]);
  // Six header bytes and 16 per row: a directory of six images needs 102 bytes.
  if (count == 0 || b.size() < 6 + 16 * count) throw std::runtime_error("ICO directory is truncated");
  IcoEntry best;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = &b[6 + 16 * i];
    IcoEntry entry;
    // One byte cannot hold 256, so the format stores that width as 0.
    entry.size = e[0] == 0 ? 256 : e[0];
    entry.bits = le16(e + 6);
    const std::uint32_t length = le32(e + 8), offset = le32(e + 12);
    // The offset is tested first so that the subtraction cannot wrap. In 1000 bytes, offset 900
    // allows a length up to 100. A row that fails is skipped and the others still count.
    if (offset > b.size() || length > b.size() - offset || length == 0) continue;
    entry.data = b.subspan(offset, length);
    // Depth outranks size: 48 pixels at 32 bits beat 256 pixels at 8 bits. On a full tie the
    // earlier row stays.
    if (best.data.empty() || entry.bits > best.bits || (entry.bits == best.bits && entry.size > best.size)) {
      best = entry;
    }
  }
  if (best.data.empty()) throw std::runtime_error("ICO file holds no readable image");
  return best.data;
}

// A bitmap entry decodes as an ICO of its own with one directory row.
std::vector<unsigned char> single_entry_ico(std::span<const unsigned char> dib) {
  // 22 bytes are the 6-byte header and one 16-byte row; fields not set below stay zero.
  std::vector<unsigned char> out(22, 0);
  out[2] = 1;
  out[4] = 1;
  const std::uint32_t width = dib.size() >= 12 ? le32(&dib[4]) : 0;
  out[6] = static_cast<unsigned char>(width >= 256 ? 0 : width);
  // Height repeats the width, because the height in an ICO's bitmap header also counts the mask
  // rows.
  out[7] = out[6];
  const std::uint16_t bits = dib.size() >= 16 ? le16(&dib[14]) : 32;
  out[12] = 1;
  out[14] = static_cast<unsigned char>(bits & 0xff);
  const auto size = static_cast<std::uint32_t>(dib.size());
  // Little-endian length: 300 bytes are stored as 2c 01 00 00.
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<unsigned char>((size >> (8 * i)) & 0xff);
  out[20] = 22;
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

RgbaImage to_rgba(GdkPixbuf* pixbuf) {
  // Both branches yield a reference owned here, so the one unref at the end is right for either.
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> rgba(gdk_pixbuf_get_has_alpha(pixbuf)
                                                                 ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                 : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0),
                                                             g_object_unref);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Rows are copied one by one because the pixbuf's stride may include padding, while RgbaImage
    // is packed tightly.
    std::memcpy(&image.rgba[std::size_t{y} * image.width * 4], pixels + std::size_t(y) * stride,
                std::size_t{image.width} * 4);
  }
  return image;
}

RgbaImage decode_with_pixbuf(std::span<const unsigned char> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
  // Closing is required even after a failed write; its own error only matters when the write went well.
  GError* close_error = nullptr;
  ok = (gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr) != FALSE) && ok;
  if (!error)
    error = close_error;
  else if (close_error)
    g_error_free(close_error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = error ? error->message : "image data not recognised";
    if (error) g_error_free(error);
    g_object_unref(loader);
    throw std::runtime_error(text);
  }
  // The pixbuf belongs to the loader, so its pixels are copied out before the loader is released.
  RgbaImage image = to_rgba(pixbuf);
  g_object_unref(loader);
  return image;
}

}  // namespace

std::span<const unsigned char> app_icon_bytes() { return {kAppIconData, kAppIconSize}; }

RgbaImage decode_icon(std::span<const unsigned char> bytes) {
  if (bytes.empty()) throw std::runtime_error("image data is empty");
  if (!is_ico(bytes)) return decode_with_pixbuf(bytes);
  auto image = best_ico_image(bytes);
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
  if (image.size() >= 4 && std::memcmp(image.data(), kPng, 4) == 0) return decode_with_pixbuf(image);
  const auto wrapped = single_entry_ico(image);
  return decode_with_pixbuf(wrapped);
}

RgbaImage decode_app_icon() { return decode_icon(app_icon_bytes()); }

RgbaImage load_tray_icon() {
  const auto dir = resource_dir();
  if (!dir.empty()) {
    std::ifstream in(dir / "icons" / "icon.ico", std::ios::binary);
    if (in) {
      std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      try {
        return decode_icon(bytes);
      } catch (const std::exception& e) {
        // A damaged file beside the program falls back to the built-in icon, as a missing one does.
        VLOG_WARN("veltora_lib::tray", "[Tray] 图标文件无法解码，改用内置图标: {}", e.what());
      }
    }
  }
  try {
    return decode_app_icon();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("asset not found: 托盘图标加载失败: ") + e.what());
  }
}

}  // namespace veltora::desktop
