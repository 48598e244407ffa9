/*
 * Stores each audit as one row and reads it back whole or as a shorter list entry; a fetched row
 * can then be decoded from its JSON texts without touching the database. Domain verification rows
 * are looked up here too. Columns are read by position, so each SELECT must keep the field order
 * of the struct it fills.
 */
#include "database/repos/site_audits.h"

#include "core/clock.h"
#include "core/json_util.h"
#include "database/repos/site_audit_parsed.h"

namespace veltora::db {

void insert_site_audit(DbPool& pool, const SiteAudit& audit) {
  const int64_t now = unix_now();
  // Values bind by position: created_at goes before policy_json, and both must move together with
  // the column list.
  pool.execute(
      "INSERT INTO site_audits (id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, "
      "created_at, policy_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      audit.id, audit.project_id, audit.url, audit.is_competitor ? 1 : 0, audit.score, audit.groups_json,
      audit.checks_json, audit.ai_json, now, audit.policy_json);
}

std::optional<SiteAuditRow> get_site_audit_row(DbPool& pool, const std::string& audit_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, url, is_competitor, score, groups_json, checks_json, ai_json, created_at, policy_json "
      "FROM site_audits WHERE id = ?");
  st.bind(1, audit_id);
  if (!st.step()) return std::nullopt;
  // Columns 6 and 8 use opt_text so that a stored NULL stays distinct from empty text.
  return SiteAuditRow{st.text(0),     st.text(1),     st.boolean(2), st.real(3),     st.text(4),
                      st.text(5),     st.opt_text(6), st.int64(7),   st.opt_text(8)};
}

std::vector<SiteAuditListRow> list_site_audit_rows(DbPool& pool, const std::string& project_id, int64_t limit) {
  std::vector<SiteAuditListRow> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, url, is_competitor, score, IFNULL(ai_json, ''), created_at FROM site_audits "
      "WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, limit);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.boolean(2), st.real(3), st.text(4), st.int64(5)});
  return rows;
}

ParsedSiteAudit decode_site_audit_row(const SiteAuditRow& row) {
  ParsedSiteAudit parsed;
  parsed.id = row.id;
  // Unparsable text becomes JSON null instead of an error, so the row's other fields still decode.
  parsed.groups = parse_json(row.groups_json).value_or(nullptr);
  // The array test matters because iterating a JSON object would yield its values as checks:
  // [{...},{...}] gives two checks, {} gives none.
  if (std::optional<nlohmann::json> checks = parse_json(row.checks_json); checks && checks->is_array()) {
    parsed.checks.assign(checks->begin(), checks->end());
  }
  parsed.score = row.score;
  parsed.created_at = row.created_at;
  return parsed;
}

std::optional<SiteVerificationRow> get_site_verification_row(DbPool& pool, const std::string& domain) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT domain, token, verified_at, scope_json FROM site_verifications WHERE domain = ?");
  st.bind(1, domain);
  if (!st.step()) return std::nullopt;
  return SiteVerificationRow{st.text(0), st.text(1), st.opt_int64(2), st.text(3)};
}

}  // namespace veltora::db
