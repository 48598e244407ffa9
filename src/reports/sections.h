#pragma once
// The full report's detail sections 四 to 七, each a complete `section` div. Pure; inputs are read
// with the rules of reports/read.h, and every text from them is escaped once where it is written.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "reports/inputs.h"

namespace veltora::reports {

// 四: per-platform sentiment chart and table, the reputation radar, the sentiment note.
std::string sentiment_section_html(const nlohmann::json& metrics, const ReportNote& note);

// 五: mention rate per question type, this round against the last.
std::string question_type_section_html(const nlohmann::json& metrics);

// 六: own and competitor sites, the most cited domains and the detail table (a null or `empty`
// source map has no data), the sources note.
std::string sources_section_html(const nlohmann::json& source_map, const ReportNote& note);

// 七: the site audit; the empty text when checks_total is 0.
std::string audit_section_html(const ReportAuditSummary& audit);

}  // namespace veltora::reports
