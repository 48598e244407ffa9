#pragma once
// The rule-written commentary of a report section: fixed sentences and thresholds over the metrics
// document. Pure and never failing; it is also the fallback of every model-written section.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltora::reports {

// Kinds "overview", "platform", "trend", "sentiment" (exact); any other kind gives "".
std::string rule_report_section(std::string_view kind, std::string_view brand, const nlohmann::json& metrics);

}  // namespace veltora::reports
