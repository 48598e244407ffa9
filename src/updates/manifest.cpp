/*
 * Turns the bytes of an update manifest into a checked structure and verifies the detached
 * signature over them. The two steps are independent functions, so the caller must verify the raw
 * bytes before parsing. Inside the parser, small readers throw a ReadError at the first missing or
 * mistyped member, and parse_update_manifest turns that into an error result.
 */
#include "updates/manifest.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "core/base64.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::updates {

namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Objects at this depth are the platform map, whose keys may repeat (the later entry wins).
constexpr int kPlatformMapDepth = 2;

// Private to the reading helpers: it does not derive from std::exception and is caught by type in
// parse_update_manifest, so it must not be thrown outside that try block.
struct ReadError {
  std::string message;
};

// A member that is present but null passes here and is refused by the caller's type check, which
// gives an "invalid type" message instead of "missing field".
const json& required(const json& object, const char* key) {
  const json* value = json_member(object, key);
  if (!value) throw ReadError{fmt::format("missing field `{}`", key)};
  return *value;
}

std::string text_member(const json& object, const char* key) {
  const json& value = required(object, key);
  if (!value.is_string()) throw ReadError{fmt::format("invalid type: {}, expected a string for `{}`",
                                                      describe_json_value(value), key)};
  return value.get<std::string>();
}

PlatformUpdateInfo read_platform(const std::string& name, const json& entry) {
  if (!entry.is_object()) {
    throw ReadError{fmt::format("invalid type: {}, expected an object for platform `{}`", describe_json_value(entry), name)};
  }
  PlatformUpdateInfo info;
  // An absent or null version leaves the optional empty, and the update check then uses the
  // manifest's own version. Any other non-string value is an error.
  if (const json* version = json_member(entry, "version"); version && !version->is_null()) {
    if (!version->is_string()) {
      throw ReadError{fmt::format("invalid type: {}, expected a string for `version`", describe_json_value(*version))};
    }
    info.version = version->get<std::string>();
  }
  info.download_url = text_member(entry, "download_url");
  const json& size = required(entry, "file_size");
  // The JSON library stores only non-negative integers that fit 64 bits as unsigned, so -1, 12.0
  // and 1e3 are all refused here instead of being converted.
  if (!size.is_number_unsigned()) {
    throw ReadError{fmt::format("invalid value: {}, expected u64 for `file_size`", describe_json_value(size))};
  }
  info.file_size = size.get<std::uint64_t>();
  info.checksum = text_member(entry, "checksum");
  return info;
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body) {
  while (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  // Trimming follows the removal of the byte-order marks, so white space after a mark is accepted,
  // while a mark after white space stays and makes the parse fail.
  body = trim_ws(body);
  json parsed;
  try {
    parsed = json::parse(body);
  } catch (const json::exception& e) {
    return unexpected(std::string(e.what()));
  }
  try {
    if (!parsed.is_object()) {
      throw ReadError{fmt::format("invalid type: {}, expected an object", describe_json_value(parsed))};
    }
    // The parsed object has already dropped repeated keys, so they must be looked for in the text
    // itself. Two "version" members at the top are an error; two "linux-x86_64" entries in
    // `platforms` are not.
    if (has_duplicate_member(body, kPlatformMapDepth)) throw ReadError{"duplicate field"};
    UpdateManifest manifest;
    manifest.version = text_member(parsed, "version");
    manifest.release_date = text_member(parsed, "release_date");
    manifest.release_notes = text_member(parsed, "release_notes");
    const json& mandatory = required(parsed, "mandatory");
    if (!mandatory.is_boolean()) {
      throw ReadError{fmt::format("invalid type: {}, expected a boolean for `mandatory`", describe_json_value(mandatory))};
    }
    manifest.mandatory = mandatory.get<bool>();
    const json& platforms = required(parsed, "platforms");
    if (!platforms.is_object()) {
      throw ReadError{fmt::format("invalid type: {}, expected a map for `platforms`", describe_json_value(platforms))};
    }
    // Every entry is read, so a malformed one for another platform rejects the whole manifest.
    for (const auto& [name, entry] : platforms.items()) manifest.platforms[name] = read_platform(name, entry);
    return manifest;
  } catch (const ReadError& e) {
    return unexpected(e.message);
  }
}

bool manifest_signature_valid(std::string_view manifest, std::string_view signature_base64,
                              std::span<const std::uint8_t> public_key) {
  std::vector<std::uint8_t> signature;
  try {
    signature = base64_decode(trim_ws(signature_base64));
  } catch (const Base64Error&) {
    return false;
  }
  // Raw Ed25519 sizes. An empty key, as the caller passes when its Base64 cannot be decoded, ends
  // here as an invalid signature.
  if (signature.size() != 64 || public_key.size() != 32) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest may be named, and the message has to be given in one
  // call.
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 and negative results are both failures, so the value must not be
  // tested as a plain boolean.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
}

}  // namespace veltora::updates
