#pragma once
// Stored site audits (table site_audits) and domain verifications (table site_verifications).
// The JSON texts of an audit are made and read by the site audit; here they are kept as text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

struct SiteAudit {
  std::string id;
  std::string project_id;
  std::string url;
  bool is_competitor = false;
  double score = 0;
  std::string groups_json;
  std::string checks_json;
  std::optional<std::string> ai_json;      // NULL when absent
  std::optional<std::string> policy_json;  // NULL when absent
};

struct SiteAuditRow {
  std::string id;
  std::string url;
  bool is_competitor = false;
  double score = 0;
  std::string groups_json;
  std::string checks_json;
  std::optional<std::string> ai_json;
  int64_t created_at = 0;
  std::optional<std::string> policy_json;
};

struct SiteAuditListRow {
  std::string id;
  std::string url;
  bool is_competitor = false;
  double score = 0;
  std::string ai_json;  // empty when none was stored
  int64_t created_at = 0;
};

struct SiteVerificationRow {
  std::string domain;
  std::string token;
  std::optional<int64_t> verified_at;  // absent while the domain is not verified
  std::string scope_json;
};

// Stores a finished audit with created_at = now.
void insert_site_audit(DbPool& pool, const SiteAudit& audit);

std::optional<SiteAuditRow> get_site_audit_row(DbPool& pool, const std::string& audit_id);

// Newest first (the later insert first within one second); a negative limit means no limit.
std::vector<SiteAuditListRow> list_site_audit_rows(DbPool& pool, const std::string& project_id, int64_t limit);

// Exact, case-sensitive match: callers pass the host as normalize_domain gives it.
std::optional<SiteVerificationRow> get_site_verification_row(DbPool& pool, const std::string& domain);

}  // namespace veltora::db
