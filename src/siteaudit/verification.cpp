/*
 * Proves that a user controls a domain by means of a token file placed on the site, and stores the
 * crawl scope that this proof unlocks. create_site_verification stores a random token and writes
 * it to the downloads folder; after the upload check_site_verification fetches the file and marks
 * the domain verified only if the content equals the stored token. set_site_scope refuses domains
 * without that mark, and get_site_scope reads back the JSON it wrote. The database row of the
 * domain is the state all of them share. Problems meant for the user are thrown as Refusal.
 */
#include "siteaudit/verification.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/repos/site_audits.h"
#include "database/repos/site_verifications.h"
#include "siteaudit/fetcher.h"
#include "siteaudit/verified_domain.h"

namespace veltora::siteaudit {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Far above the 32 characters of a token, leaving room for surrounding white space while keeping a
// wrong page from being read in full.
constexpr size_t kTokenFileBytes = 8192;
constexpr auto kCheckTimeout = 15s;
constexpr std::string_view kSizeReason = "验证文件响应异常（超过大小上限）";

// Only reduces the input to a domain, throwing when that fails; the other entry points use
// fetchable_domain.
std::string domain_of(std::string_view url) {
  auto domain = normalize_domain(url);
  if (!domain) throw Refusal("无法从输入中解析域名");
  return *domain;
}

// Unset, empty and relative values are all treated as absent, so callers never build a path that
// depends on the working directory.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_folder() {
  if (auto home = home_dir()) return home->string();
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR of user-dirs.dirs: a quoted "$HOME/…" or absolute path, as the file format has it.
std::optional<fs::path> xdg_download_dir(const std::string& home) {
  const fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(home + "/.config");
  // A missing file just leaves the stream failed: the loop doesn't run and the caller uses its
  // default.
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<fs::path> found;
  // Reads to the end without stopping at a hit, so the last valid assignment wins, as in a shell
  // script.
  for (std::string line; std::getline(in, line);) {
    std::string_view text = trim_ws(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    // The size test keeps a single quote character from serving as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') continue;
    std::string_view value = text.substr(1, text.size() - 2);
    if (value.starts_with("$HOME")) {
      std::string_view rest = value.substr(5);
      // Rejects names that merely begin with HOME, such as "$HOMEX/a"; "$HOME" alone is accepted
      // and means the home folder itself.
      if (!rest.empty() && rest.front() != '/') continue;
      found = fs::path(home + std::string(rest));
    } else if (value.starts_with('/')) {
      found = fs::path(std::string(value));
    }
  }
  return found;
}

// Outcome of one request: text is set on success, otherwise reason says why for the user's
// message.
struct Attempt {
  std::optional<std::string> text;
  std::string reason;
};

// Returns the body only for a 2xx answer within the size cap. A network error, another status and
// an oversized body all come back as a reason, so the caller can go on to the next scheme.
Attempt fetch_token_file(const http::Client& client, std::string_view url) {
  auto request = http::Request::get(std::string(url));
  // The file has to be served by the domain being verified; following a redirect could accept one
  // from another host. A 3xx answer is reported as a failure with its status.
  request.follow_redirects = false;
  request.timeout = kCheckTimeout;
  request.truncate_body_at = kTokenFileBytes + 1;  // one byte more tells an oversized body
  const http::Result result = client.send(request);
  if (!result.ok()) return {std::nullopt, result.error().message};
  const http::Response& response = result.value();
  if (response.status < 200 || response.status > 299) return {std::nullopt, http_status_line(response.status)};
  if (auto declared = response.header("Content-Length")) {
    // A header that isn't all digits is ignored and the body size decides. Up to 18 digits always
    // fit in 64 bits, so the conversion can't overflow.
    const std::string_view digits = trim_ws(*declared);
    // A declared length too long to parse is above the cap too.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
        (digits.size() > 18 || std::stoull(std::string(digits)) > kTokenFileBytes)) {
      return {std::nullopt, std::string(kSizeReason)};
    }
  }
  // Catches bodies without a usable declared length: reading stops at 8193 bytes, which is still
  // more than 8192.
  if (response.body.size() > kTokenFileBytes) return {std::nullopt, std::string(kSizeReason)};
  return {sanitize_utf8(response.body), {}};
}

}  // namespace

// Creation, check and status all build the name here, so the file written and the URL requested
// agree.
std::string verification_file_name(std::string_view token) {
  return fmt::format("{}{}.txt", kVerificationFilePrefix, token);
}

// Takes the low four bits of each of 32 random bytes, giving 32 hex digits or 128 random bits;
// 0xa7 becomes "7". Since 16 divides 256, every digit is equally likely.
std::string new_verification_token() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success; the buffer must not be used otherwise, or the token
  // could be predictable.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("system random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) token += kHex[b & 0x0f];
  return token;
}

// The home folder is needed even if the configured folder is absolute, as it also locates the
// configuration file.
Expected<fs::path, std::string> downloads_folder() {
  const std::optional<std::string> home = home_folder();
  if (!home) return unexpected(std::string("无法定位系统下载目录"));
  fs::path dir = xdg_download_dir(*home).value_or(fs::path(*home) / "Downloads");
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows when the file is written
  return dir;
}

// Gives the code with its standard phrase, as in "HTTP 404 Not Found"; a code outside the table
// gives the number alone, as in "HTTP 599".
std::string http_status_line(int status) {
  struct Phrase {
    int code;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.code == status) return fmt::format("HTTP {} {}", status, p.text);
  }
  return fmt::format("HTTP {}", status);
}

CreatedVerification create_site_verification(db::DbPool& pool, std::string_view url) {
  // A file placed on a site the audit will never fetch proves nothing: say so before the user uploads it.
  const std::string domain = fetchable_domain(url);
  // A verified domain keeps its token: nothing is generated or written, so the file already on the
  // site goes on matching.
  if (auto row = db::get_site_verification_row(pool, domain); row && row->verified_at) {
    return {domain, true, row->verified_at, verification_file_name(row->token), std::nullopt};
  }
  // An unverified domain gets a new token on each call, so the file from the latest call is the
  // one to upload. The token is stored before the file is written; if writing fails, calling again
  // produces a new pair.
  const std::string token = new_verification_token();
  db::upsert_verification_token(pool, new_uuid_v4(), domain, token);
  const std::string file_name = verification_file_name(token);
  auto dir = downloads_folder();
  if (!dir) throw Refusal(dir.error());
  try {
    // The file is written under staging and takes its final name at commit, whose path is what the
    // user is shown.
    StagedFile file(*dir, file_name);
    file.write(token);
    const fs::path path = file.commit();
    return {domain, false, std::nullopt, file_name, path.string()};
  } catch (const Refusal& e) {
    // Adds context to refusals only; other exceptions pass through unchanged.
    throw Refusal(fmt::format("验证文件写入失败：{}", e.what()));
  }
}

std::string check_site_verification(db::DbPool& pool, std::string_view url) {
  const std::string domain = fetchable_domain(url);
  const auto row = db::get_site_verification_row(pool, domain);
  if (!row) throw Refusal("请先生成验证文件");
  const std::string file_name = verification_file_name(row->token);
  // A name that resolves to an intranet or metadata address is refused by the guarded client like
  // any audited site.
  const http::Client client = site_client();
  std::optional<std::string> text;
  std::string reason;
  // Tries https first and http only if that gave no text. A file that was read but has the wrong
  // content ends the search as well. When both fail, the reason shown is the one from http, since
  // it overwrites the first.
  for (std::string_view scheme : {"https", "http"}) {
    Attempt attempt = fetch_token_file(client, fmt::format("{}://{}/{}", scheme, domain, file_name));
    if (attempt.text) {
      text = std::move(attempt.text);
      break;
    }
    reason = std::move(attempt.reason);
  }
  if (!text) {
    throw Refusal(fmt::format(
        "未能读取到验证文件（{}）——请确认文件已上传到站点根目录且可公开访问；若官网会跳转到 www 等其他域名，请改用跳转后的域名验证",
        reason));
  }
  // White space around the token is tolerated, such as a line feed added by an editor; anything
  // else must match exactly.
  if (trim_ws(*text) != row->token) {
    throw Refusal("验证文件内容不匹配——请确认上传的是软件生成的原始文件（内容应只有一行 token），未被服务器改写");
  }
  // Reached only after the match, so no failure path changes the stored state.
  db::mark_domain_verified(pool, domain, unix_now());
  return domain;
}

VerificationState get_site_verification(db::DbPool& pool, std::string_view url) {
  // The page offers the verification steps from this answer: none for an address never audited.
  const std::string domain = fetchable_domain(url);
  const auto row = db::get_site_verification_row(pool, domain);
  // The members not given keep their defaults, which stand for a domain with no verification
  // started.
  if (!row) return {domain};
  return {row->domain, true, row->verified_at.has_value(), row->verified_at, verification_file_name(row->token)};
}

// Replaces the whole scope, so callers pass both lists and the page count every time. The paths
// are stored as given.
void set_site_scope(db::DbPool& pool, std::string_view url, const std::vector<std::string>& allow_paths,
                    const std::vector<std::string>& deny_paths, int64_t max_pages) {
  const std::string domain = domain_of(url);
  const auto row = db::get_site_verification_row(pool, domain);
  // A row exists as soon as a token is created, so its presence isn't enough: the verification
  // time must be set.
  if (!row || !row->verified_at) throw Refusal("站点未通过所有权验证，无法设置抓取范围");
  if (max_pages < 1 || max_pages > kScopeMaxPagesCap) throw Refusal(fmt::format("页数需在 1-{} 之间", kScopeMaxPagesCap));
  nlohmann::ordered_json scope = nlohmann::ordered_json::object();
  // get_site_scope looks these three keys up by the same spelling; changing one side alone would
  // make stored scopes read as empty.
  scope["allowPaths"] = allow_paths;
  scope["denyPaths"] = deny_paths;
  scope["maxPages"] = max_pages;
  db::set_domain_scope_json(pool, domain, dump_compact(scope));
}

StoredScope get_site_scope(db::DbPool& pool, std::string_view url) {
  const std::string domain = fetchable_domain(url);
  const auto row = db::get_site_verification_row(pool, domain);
  StoredScope out;
  out.domain = domain;
  // Without a row the defaults are returned, with exists false, instead of a refusal.
  if (!row) return out;
  out.domain = row->domain;
  out.exists = true;
  out.verified = row->verified_at.has_value();
  // Text that can't be parsed becomes null, so a damaged scope reads as no scope and doesn't make
  // the call fail.
  const nlohmann::json scope = parse_json(row->scope_json).value_or(nullptr);
  auto texts = [&](std::string_view key) {
    std::vector<std::string> list;
    const nlohmann::json* value = json_member(scope, key);
    if (value == nullptr || !value->is_array()) return list;
    for (const auto& item : *value) {
      auto text = json_str(item);
      // One entry that isn't a string discards the whole list, so a damaged list is never applied
      // in part: ["/a", 1] reads as empty.
      if (!text) return std::vector<std::string>{};
      list.emplace_back(*text);
    }
    return list;
  };
  out.allow_paths = texts("allowPaths");
  out.deny_paths = texts("denyPaths");
  if (const nlohmann::json* max = json_member(scope, "maxPages")) {
    // A value that isn't an unsigned integer leaves the default of max_pages in place.
    if (auto n = json_u64(*max)) out.max_pages = *n;
  }
  return out;
}

}  // namespace veltora::siteaudit
