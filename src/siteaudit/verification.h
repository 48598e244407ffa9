#pragma once
// Proof that the user controls a domain: a random token written into a file in the Downloads
// folder, which the user uploads to the site's root and the check then fetches and compares. A
// verified domain may also carry a crawl scope for its audits.
//
//   auto made = siteaudit::create_site_verification(pool, "https://www.acme.test/");  // acme.test
//   ... the user uploads made.file_path ...
//   siteaudit::check_site_verification(pool, "https://acme.test");  // or Refusal with the reason
//
// Every function takes the project's web-site URL and works on normalize_domain of it; failures a
// user sees are thrown as Refusal, database errors pass unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::siteaudit {

inline constexpr std::string_view kVerificationFilePrefix = "veltora-verification-";
inline constexpr uint32_t kScopeMaxPagesCap = 30;
inline constexpr uint32_t kScopeDefaultMaxPages = 6;

// "veltora-verification-{token}.txt"
std::string verification_file_name(std::string_view token);

// 32 lower-case hexadecimal digits, each from the low 4 bits of a cryptographically strong byte.
std::string new_verification_token();

// The XDG DOWNLOAD user directory (user-dirs.dirs, as xdg-user-dir reports it), else
// $HOME/Downloads; created when missing. Fails with "无法定位系统下载目录" only without a home folder.
Expected<std::filesystem::path, std::string> downloads_folder();

// "HTTP 404 Not Found"; "HTTP 599" for a code without a standard reason phrase.
std::string http_status_line(int status);

struct CreatedVerification {
  std::string domain;
  bool verified = false;
  std::optional<int64_t> verified_at;  // set when verified
  std::string file_name;
  std::optional<std::string> file_path;  // absent when the domain was already verified
};

// A verified domain keeps its token and no file is written; otherwise a new token replaces the
// stored one and goes into the file (overwriting one of the same name).
CreatedVerification create_site_verification(db::DbPool& pool, std::string_view url);

// Fetches the file over https, then http (guarded client, no redirects, 15 s each, at most 8192
// bytes of text) and marks the domain verified when the trimmed text equals the stored token.
// Returns the domain.
std::string check_site_verification(db::DbPool& pool, std::string_view url);

struct VerificationState {
  std::string domain;  // the row's, or normalize_domain of the URL without a row
  bool exists = false;
  bool verified = false;
  std::optional<int64_t> verified_at;
  std::string file_name;  // of the stored token; empty without a row
};

VerificationState get_site_verification(db::DbPool& pool, std::string_view url);

// Stores the lists exactly as given; the domain must be verified and max_pages within 1 to 30.
void set_site_scope(db::DbPool& pool, std::string_view url, const std::vector<std::string>& allow_paths,
                    const std::vector<std::string>& deny_paths, int64_t max_pages);

struct StoredScope {
  std::string domain;
  bool exists = false;
  bool verified = false;
  std::vector<std::string> allow_paths;  // as stored; empty when not a list of texts
  std::vector<std::string> deny_paths;
  uint64_t max_pages = kScopeDefaultMaxPages;  // as stored when a non-negative integer (not clamped)
};

StoredScope get_site_scope(db::DbPool& pool, std::string_view url);

}  // namespace veltora::siteaudit
