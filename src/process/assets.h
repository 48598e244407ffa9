#pragma once
// The front end's build output, compiled into the program as (request path, Brotli data) pairs, and the
// headers it is served with.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace veltora {

struct EmbeddedAsset {
  std::string_view path;  // request path, starting with "/"
  const unsigned char* data;
  std::size_t size;           // compressed bytes
  std::size_t original_size;  // decoded bytes
};

// Sorted by path. Generated at build time.
std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-<base64>'" for each inline script of /index.html. Generated at build time.
std::span<const std::string_view> embedded_script_hashes();

const EmbeddedAsset* find_asset(std::string_view path);
// The decoded bytes; throws std::runtime_error when the stored stream is damaged.
std::string decompress_asset(const EmbeddedAsset& asset);
std::string_view content_type_for(std::string_view path);
// The policy sent with every page: own origin only, and only the known inline script.
std::string content_security_policy();

}  // namespace veltora
