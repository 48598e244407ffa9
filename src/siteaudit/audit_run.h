#pragma once
// One site audit from URL to stored row: the ownership gate, the domain's crawl scope, the fetch,
// the checks and scores, the GEO policy (own site only), the parser model's review when a parser
// platform with a key is set up, one site_audits row, and the answer. Five site-audit-progress
// stages are emitted on the way. A failure anywhere stores nothing.
//
//   nlohmann::json answer = siteaudit::perform_site_audit(pool, project_id, url, std::nullopt);

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "siteaudit/fetcher.h"
#include "siteaudit/policy.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::siteaudit {

inline constexpr std::string_view kAuditProgressEvent = "site-audit-progress";

// Texts of a JSON list, trimmed, led by "/", without trailing "/"; "/" and empty entries dropped.
std::vector<std::string> normalize_scope_paths(const nlohmann::json& value);

// The stored scope as an audit uses it; maxPages clamped to 1-30. Never fails.
SiteScope parse_site_scope(const nlohmann::json& value);

// The argument decides when given; otherwise a competitor's site unless both domains are known and equal.
bool decide_is_competitor(std::optional<bool> is_competitor, const std::optional<std::string>& website_domain,
                          std::string_view url_domain);

void emit_audit_progress(std::string_view stage);

// The answer object (sorted keys): id, url, isCompetitor, score, groups, checks, ai, policy,
// createdAt, pages. Failures are thrown: Refusal with the text to show, or the database error.
nlohmann::json perform_site_audit(db::DbPool& pool, const std::string& project_id, std::string_view url,
                                  std::optional<bool> is_competitor, const SpotCheckTimings& timings = {});

}  // namespace veltora::siteaudit
