#pragma once
// The four section commentaries written by the parser model: the section's figures as a small JSON
// document and a fixed instruction, the answer cached per (project, kind, fingerprint). Whenever no
// model answer can be had the commentary is the rule text, labelled "rule". Never fails.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "database/pool.h"
#include "reports/inputs.h"

namespace veltora::reports {

// The time limits of one report's commentaries, each counted from its own call.
struct ReportLimits {
  std::chrono::milliseconds model_call{30000};
  std::chrono::milliseconds source_analysis{40000};
};
ReportLimits report_limits();

// Takes its arguments by value: a model call past its limit is left running on data it owns.
ReportNote ai_report_section(db::DbPool pool, std::string project_id, std::string brand, std::string kind,
                             std::string fingerprint, nlohmann::json metrics);

// The section's figures as compact JSON (keys in byte order); "{}" for a kind without figures.
std::string report_section_material(std::string_view kind, const nlohmann::json& metrics);

// One object of the seven provider figures per element of an array (nulls for a non-object); [] otherwise.
nlohmann::json slim_provider_rows(const nlohmann::json& rows);

// The full instruction sent to the model.
std::string report_section_prompt(std::string_view brand, std::string_view kind, std::string_view material,
                                  std::string_view facts);

}  // namespace veltora::reports
