#pragma once
// The update manifest: the release's version, notes and one entry per platform build, published
// with a detached Ed25519 signature over its exact bytes. Nothing in it is read before the
// signature has been verified against the key built into the program.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::updates {

struct PlatformUpdateInfo {
  std::optional<std::string> version;  // overrides the manifest's version when present
  std::string download_url;
  std::uint64_t file_size = 0;
  std::string checksum;  // SHA-256 of the archive, hex
};

struct UpdateManifest {
  std::string version;
  std::string release_date;
  std::string release_notes;
  bool mandatory = false;
  std::map<std::string, PlatformUpdateInfo> platforms;  // a key given twice: the later entry
};

// The key of this program's builds in `platforms`: "linux-" and the machine ("linux-x86_64").
std::string_view platform_key();

// Leading byte-order marks removed, white space trimmed, then one JSON object with every required
// member of the right type, no member named twice (but platform keys), nothing after it. The error
// is the reader's description of the problem.
Expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body);

// Whether `signature_base64` (Base64 of 64 bytes, white space around it ignored) is the Ed25519
// signature of exactly `manifest` under the raw 32-byte public key.
bool manifest_signature_valid(std::string_view manifest, std::string_view signature_base64,
                              std::span<const std::uint8_t> public_key);

}  // namespace veltora::updates
