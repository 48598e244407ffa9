#pragma once
// The parsed form of a stored audit that the audit comparison needs.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "database/repos/site_audits.h"

namespace veltora::db {

struct ParsedSiteAudit {
  std::string id;
  std::vector<nlohmann::json> checks;  // empty when checks_json is not a JSON array
  nlohmann::json groups;               // null when groups_json is not JSON
  double score = 0;
  int64_t created_at = 0;
};

ParsedSiteAudit decode_site_audit_row(const SiteAuditRow& row);

}  // namespace veltora::db
