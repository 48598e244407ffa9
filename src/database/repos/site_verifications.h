#pragma once
// Writes to site_verifications (rows are read through get_site_verification_row, site_audits.h).
// No row is ever deleted.

#include <cstdint>
#include <string>

#include "database/pool.h"

namespace veltora::db {

// A new domain gets a row; an unverified row takes the new token (id and created_at stay); a
// verified row keeps its token, even when it became verified after the caller looked.
void upsert_verification_token(DbPool& pool, const std::string& id, const std::string& domain, const std::string& token);

void mark_domain_verified(DbPool& pool, const std::string& domain, int64_t verified_at);

void set_domain_scope_json(DbPool& pool, const std::string& domain, const std::string& scope_json);

}  // namespace veltora::db
