#pragma once
// The two HTML audit documents: the report of one stored audit and the comparison of two, both built
// from stored rows alone (nothing fetched, no model) and written into `reports/`.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "database/pool.h"
#include "database/repos/site_audits.h"

namespace veltora::reports {

// The report document. `generated` is the "生成时间" text. Cannot fail.
std::string render_audit_report_html(const db::SiteAuditRow& audit, const std::string& project,
                                     const std::string& wl_name, const std::string& wl_footer,
                                     const std::string& generated);

// The comparison document over a comparison built by build_audit_comparison (baseline = own,
// target = competitor). Missing parts read as empty texts, zeros and empty lists. Cannot fail.
std::string render_audit_compare_html(const std::string& wl_name, const std::string& wl_footer,
                                      const std::string& project, const nlohmann::json& comparison,
                                      const std::string& generated);

// Reads, renders and writes; returns the report file's full path.
std::filesystem::path export_site_audit(db::DbPool& pool, const std::string& audit_id);
std::filesystem::path export_audit_compare(db::DbPool& pool, const std::string& base_id, const std::string& target_id);

}  // namespace veltora::reports
