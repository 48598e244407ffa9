/*
 * Creates a domain's verification row, then marks it verified or sets its scope. The last two are
 * plain updates that change nothing, without an error, when the domain has no row, so the upsert
 * has to come first.
 */
#include "database/repos/site_verifications.h"

#include "core/clock.h"

namespace veltora::db {

void upsert_verification_token(DbPool& pool, const std::string& id, const std::string& domain, const std::string& token) {
  // The CASE tests verified_at within the write itself, leaving no gap after an earlier read.
  pool.execute(
      "INSERT INTO site_verifications (id, domain, token, created_at) VALUES (?, ?, ?, ?) ON CONFLICT(domain) DO "
      "UPDATE SET token = CASE WHEN site_verifications.verified_at IS NULL THEN excluded.token ELSE "
      "site_verifications.token END",
      id, domain, token, unix_now());
}

void mark_domain_verified(DbPool& pool, const std::string& domain, int64_t verified_at) {
  pool.execute("UPDATE site_verifications SET verified_at = ? WHERE domain = ?", verified_at, domain);
}

void set_domain_scope_json(DbPool& pool, const std::string& domain, const std::string& scope_json) {
  pool.execute("UPDATE site_verifications SET scope_json = ? WHERE domain = ?", scope_json, domain);
}

}  // namespace veltora::db
