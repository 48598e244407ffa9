/*
 * Finds a compiled-in file by binary search on its request path, decodes its Brotli data into a
 * string and picks its content type by extension. It also builds the content security policy from
 * the inline script hashes. It keeps no state: the build-time tables are its input.
 */
#include "process/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

namespace veltora {

const EmbeddedAsset* find_asset(std::string_view path) {
  auto assets = embedded_assets();
  // lower_bound gives the first path not less than the one asked for, so the equality check below
  // is what rejects a miss.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::string decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  // Holds the buffer's room on entry and the bytes written on return, so a stream that decodes to
  // fewer bytes than original_size is caught too.
  size_t decoded = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size) {
    throw std::runtime_error("embedded asset " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  // Only a dot after the last slash counts: "/v1.2/app" gets the default type, while "/app.js.map"
  // is looked up as ".map".
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::string content_security_policy() {
  std::string script_src = "script-src 'self'";
  for (std::string_view hash : embedded_script_hashes()) {
    script_src += ' ';
    script_src += hash;
  }
  return "default-src 'self'; " + script_src + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace veltora
