#pragma once
// Stored audits read back: one audit in the form of a fresh run, a project's short list, and two
// audits set side by side check by check. Only reads; JSON columns that do not parse read as null.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "database/pool.h"

namespace veltora::siteaudit {

inline constexpr int64_t kAuditListDefaultLimit = 30;

// The audit's JSON answer without `pages`. Throws Refusal("体检记录不存在") when no audit has the id.
nlohmann::json get_site_audit(db::DbPool& pool, const std::string& audit_id);

// Newest first; a limit of 0 lists none and a negative limit lists all.
nlohmann::json list_site_audits(db::DbPool& pool, const std::string& project_id, std::optional<int64_t> limit);

// {own, competitor, checks}: one row per check of the first audit that the second audit also has,
// in the first audit's order. Throws Refusal("自己的体检记录不存在") / Refusal("竞品体检记录不存在"),
// the first id looked up first.
nlohmann::json build_audit_comparison(db::DbPool& pool, const std::string& own_id, const std::string& competitor_id);

}  // namespace veltora::siteaudit
