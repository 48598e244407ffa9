/*
 * Fetches the signed manifest, verifies it and decides whether it offers this build something
 * newer. check_for_update loads the user's settings, has fetch_verified_manifest download the
 * manifest and its signature, then compares the entry for this platform with the running version.
 * The manifest address, the public key and the last verified manifest sit in one mutex-guarded
 * state. Its lock is held only for short copies, not across a request.
 */
#include "updates/update_check.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "core/base64.h"
#include "core/charset.h"
#include "core/process_singleton.h"
#include "core/unicode.h"
#include "core/url_host.h"
#include "core/version.h"
#include "updates/update_config.h"
#include "updates/versions.h"

#ifndef VELTORA_UPDATE_URL
// Used when the build defines no address. Its host ends in ".invalid", so has_update_source
// refuses it and no request is sent.
#define VELTORA_UPDATE_URL "https://updates.veltora.invalid/updates/manifest.json"
#endif
#ifndef VELTORA_UPDATE_PUBLIC_KEY
#define VELTORA_UPDATE_PUBLIC_KEY ""
#endif

namespace veltora::updates {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 15s;
constexpr auto kManifestTimeout = 30s;
constexpr int kMaxRedirects = 10;

// Read and written under the mutex, which is not recursive: manifest_url, public_key and
// last_verified_manifest lock it themselves and must not be called while it is held.
struct UpdateState {
  std::mutex mutex;
  std::string manifest_url = VELTORA_UPDATE_URL;
  std::string public_key = VELTORA_UPDATE_PUBLIC_KEY;
  std::optional<UpdateManifest> verified;
};

UpdateState& state() { return process_singleton<UpdateState>(); }

// The text is copied under the lock and decoded after its release. A key that is not valid Base64
// becomes an empty vector, whose length manifest_signature_valid refuses, so a bad key fails the
// check without an exception.
std::vector<std::uint8_t> public_key() {
  std::string text;
  {
    std::lock_guard lock(state().mutex);
    text = state().public_key;
  }
  try {
    return base64_decode(text);
  } catch (const Base64Error&) {
    return {};
  }
}

http::Result fetch(const std::string& url) {
  http::Request request = http::Request::get(url);
  request.timeout = kManifestTimeout;
  request.follow_redirects = true;
  return updater_client().send(request);
}

// Appends the time as the query: "manifest.json" at 1700000000 becomes
// "manifest.json?t=1700000000", so a cache keyed on the full address does not answer with a copy
// from an earlier time. The "?" is added unconditionally, so the configured address must not have
// a query of its own.
std::string with_time(const std::string& url, std::int64_t now_unix) { return fmt::format("{}?t={}", url, now_unix); }

}  // namespace

const http::Client& updater_client() {
  // A function-local static is initialized once even when several threads arrive together; later
  // calls share the same client.
  static const http::Client client([] {
    http::ClientOptions options;
    options.connect_timeout = kConnectTimeout;
    options.https_only = true;
    options.no_proxy = true;
    options.max_redirects = kMaxRedirects;
    return options;
  }());
  return client;
}

std::string manifest_url() {
  std::lock_guard lock(state().mutex);
  return state().manifest_url;
}

std::string status_line(int status) {
  static const std::map<int, std::string_view> kPhrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"}};
  const auto found = kPhrases.find(status);
  // Both branches must be string views for the conditional to compile. A code outside the table
  // keeps its number: 599 gives "599 <unknown status code>".
  return fmt::format("{} {}", status, found == kPhrases.end() ? std::string_view("<unknown status code>") : found->second);
}

std::string connect_failure_text(const http::Error& error) {
  if (error.kind == http::ErrorKind::Timeout) return "无法连接更新服务器：连接超时，请检查网络后重试";
  if (error.kind == http::ErrorKind::Connect) return "无法连接更新服务器：网络连接失败";
  return "无法连接更新服务器: " + error.message;
}

// Address and key are copied under one lock, so they belong to the same moment. An address that
// does not parse or has no host counts as no source.
bool has_update_source() {
  std::string url;
  bool has_key = false;
  {
    std::lock_guard lock(state().mutex);
    url = state().manifest_url;
    has_key = !state().public_key.empty();
  }
  if (!has_key) return false;
  // Names under ".invalid" never resolve (RFC 6761): the built-in placeholder is one of them.
  const auto parsed = parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  const std::string& host = *parsed->host;  // lower case for http(s)
  // The leading dot restricts the match to whole labels: "updates.invalid" and "updates.invalid."
  // are refused, while "notinvalid" and "invalid.example.com" pass.
  return host != "invalid" && !host.ends_with(".invalid") && !host.ends_with(".invalid.");
}

std::optional<UpdateManifest> last_verified_manifest() {
  std::lock_guard lock(state().mutex);
  return state().verified;
}

Expected<UpdateManifest, std::string> fetch_verified_manifest(std::int64_t now_unix) {
  if (!has_update_source()) return unexpected(std::string(kNoUpdateSource));
  const std::string url = manifest_url();
  const http::Result manifest = fetch(with_time(url, now_unix));
  if (!manifest) return unexpected(connect_failure_text(manifest.error()));
  if (manifest->status < 200 || manifest->status > 299) {
    return unexpected("更新服务器返回错误: " + status_line(manifest->status));
  }
  // The signature covers the exact bytes served; nothing is read from them before it verifies.
  const http::Result signature = fetch(with_time(url + ".sig", now_unix));
  // A signature that cannot be fetched is treated like one that does not match. Both give the same
  // message, and the manifest is dropped unread.
  if (!signature || signature->status < 200 || signature->status > 299 ||
      !manifest_signature_valid(manifest->body, signature->body, public_key())) {
    return unexpected(std::string(kSignatureRefused));
  }

  // Verification used the raw body; conversion to text by the declared charset comes only
  // afterwards, because converted bytes could differ from the signed ones.
  auto parsed = parse_update_manifest(decode_body_text(manifest->body, manifest->header("Content-Type").value_or("")));
  if (!parsed) return unexpected("更新清单解析失败: " + parsed.error());
  {
    // Reached only after both signature and parsing succeeded, so a failed later fetch leaves the
    // previously verified manifest in place for the download.
    std::lock_guard lock(state().mutex);
    state().verified = *parsed;
  }
  return parsed;
}

Expected<UpdateCheckResult, std::string> check_for_update(db::DbPool* pool, std::int64_t now_unix) {
  const UpdateConfig config = load_update_config(pool);
  auto parsed = fetch_verified_manifest(now_unix);
  if (!parsed) return unexpected(parsed.error());
  // The lookup is exact. A manifest without this build's key is reported as an error, not as "no
  // update".
  const auto entry = parsed->platforms.find(std::string(platform_key()));
  if (entry == parsed->platforms.end()) return unexpected(std::string(kNoPlatformUpdate));

  UpdateCheckResult result;
  result.current_version = std::string(kVersion);
  // The platform's own version wins: with 2.1.0 in the manifest and 2.1.1 in the entry, 2.1.1 is
  // compared, shown and matched against the skipped version.
  result.latest_version = entry->second.version.value_or(parsed->version);
  result.release_notes = parsed->release_notes;
  result.download_url = entry->second.download_url;
  result.file_size = entry->second.file_size;
  result.checksum = entry->second.checksum;
  result.mandatory = parsed->mandatory;
  // A negative result means the running version is the older one, so an equal or older release is
  // not offered.
  result.has_update = compare_versions(result.current_version, result.latest_version) < 0;
  // Skipping applies to exactly one version. With 2.1.0 skipped, 2.1.0 is hidden but 2.2.0 is
  // offered again, and a mandatory release is offered regardless. The other result fields stay
  // filled in.
  if (result.has_update && config.skip_version == result.latest_version && !parsed->mandatory) {
    result.has_update = false;
  }
  // The time is recorded last, so failed checks do not count as checks. If the recording itself
  // throws, the caller gets the error in place of the result, though the verified manifest stays
  // remembered.
  try {
    record_check_time(pool, now_unix);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
  return result;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// An empty string restores the built-in address. The remembered manifest is dropped, because it
// came from the address used before.
void set_manifest_url(std::string url) {
  std::lock_guard lock(state().mutex);
  state().manifest_url = url.empty() ? std::string(VELTORA_UPDATE_URL) : std::move(url);
  state().verified.reset();
}
void set_public_key(std::string base64) {
  std::lock_guard lock(state().mutex);
  state().public_key = base64.empty() ? std::string(VELTORA_UPDATE_PUBLIC_KEY) : std::move(base64);
}
}  // namespace test_hooks
#endif

}  // namespace veltora::updates
