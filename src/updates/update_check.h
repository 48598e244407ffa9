#pragma once
// Whether a newer release exists: the signed manifest fetched from the update server, this build's
// platform entry compared with the running version, the user's skipped version applied and the
// time of the check recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/http_client.h"
#include "updates/manifest.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::updates {

inline constexpr std::string_view kSignatureRefused = "更新清单签名校验失败";
inline constexpr std::string_view kNoPlatformUpdate = "当前平台暂无可用更新";
inline constexpr std::string_view kNoUpdateSource = "此版本未配置更新源，无法在线检查更新";

struct UpdateCheckResult {
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::string release_notes;
  std::string download_url;
  std::uint64_t file_size = 0;
  std::string checksum;
  bool mandatory = false;
};

// The client of every update request: connect 15 s, no proxy, https only (redirects too, at most
// 10), no user agent. Built once.
const http::Client& updater_client();

// The manifest address built into the program ("https://…/updates/manifest.json").
std::string manifest_url();

// "200 OK", "404 Not Found", …; "<unknown status code>" for a code without a standard phrase.
std::string status_line(int status);

// The message of a request that got no answer.
std::string connect_failure_text(const http::Error& error);

// Whether this build names an update server and the key its manifests are signed with. A build
// without them (the default: a host under ".invalid", no key) asks no server at all.
bool has_update_source();

// The manifest whose signature verified, kept for the download; nullopt before the first check.
std::optional<UpdateManifest> last_verified_manifest();

// The manifest fetched from the update server, its signature verified before anything is read;
// kept as last_verified_manifest(). The error is the text for the user; without an update source it
// is kNoUpdateSource, answered before any lookup.
Expected<UpdateManifest, std::string> fetch_verified_manifest(std::int64_t now_unix);

// The whole check. The error is the text for the user; on any error nothing is written.
Expected<UpdateCheckResult, std::string> check_for_update(db::DbPool* pool, std::int64_t now_unix);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: another manifest address and another public key (Base64 of 32 raw bytes).
void set_manifest_url(std::string url);
void set_public_key(std::string base64);
}  // namespace test_hooks
#endif

}  // namespace veltora::updates
