#pragma once
// The two report pages: self-contained HTML (styles, the embedded font, inline SVG charts). Pure
// functions of their inputs and the injected clock (Unix seconds); they never fail.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/inputs.h"

namespace veltora::reports {

// "GEO 诊断报告": sections 一 to 七, the appendix and the footer; the stamp is `now` in UTC.
std::string render_full_report(const WhiteLabel& white_label, std::string_view project_name,
                               std::string_view brand_name, const nlohmann::json& metrics,
                               const nlohmann::json& source_map, const ReportAuditSummary& audit,
                               const std::vector<PlatformChange>& platform_changes, const ReportNotes& notes,
                               int64_t now);

// "GEO 可见性简报": one page; the header date is `now` in the local time zone.
std::string render_brief_report(const WhiteLabel& white_label, std::string_view project_name,
                                std::string_view brand_name, const nlohmann::json& metrics,
                                const nlohmann::json& source_map, const ReportAuditSummary& audit,
                                const ReportNotes& notes, int64_t now);

}  // namespace veltora::reports
