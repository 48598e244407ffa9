/*
 * Holds the calibration steps that need no database: bounding the question count, reading the
 * submitted entries, and turning the comparison into JSON and a percentage.
 */
#include "analysis/calibration.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json_util.h"

namespace veltora::analysis {

using nlohmann::json;

int64_t calibration_question_count(std::optional<int64_t> count) {
  if (!count) return kCalibrationDefaultCount;
  // For example, 0 or -3 becomes 1 and 40 becomes 15.
  return std::clamp<int64_t>(*count, 1, 15);
}

std::vector<CalibrationEntry> calibration_entries(const json& entries) {
  std::vector<CalibrationEntry> out;
  if (!entries.is_array()) return out;
  auto text = [](const json& e, const char* key) {
    const json* v = json_member(e, key);
    auto s = v ? json_str(*v) : std::nullopt;
    return std::string(s ? *s : std::string_view());
  };
  // Entries with missing fields are kept as empty text, so the output has one element per input
  // element.
  for (const auto& e : entries) out.push_back({text(e, "questionId"), text(e, "question"), text(e, "answer")});
  return out;
}

json calibration_details_json(const std::vector<CalibrationDetail>& details) {
  json out = json::array();
  for (const auto& d : details) {
    bool compared = d.api_mentioned && d.manual_mentioned;
    json o = json::object();
    o["question"] = d.question;
    o["apiMentioned"] = d.api_mentioned ? json(*d.api_mentioned) : json(nullptr);
    o["manualMentioned"] = d.manual_mentioned ? json(*d.manual_mentioned) : json(nullptr);
    // Agreement is null unless both sides have a verdict, which keeps "not compared" apart from
    // "disagreed".
    o["agree"] = compared ? json(*d.api_mentioned == *d.manual_mentioned) : json(nullptr);
    o["note"] = d.note;
    out.push_back(std::move(o));
  }
  return out;
}

// The caller must make sure compared is not zero, or the division has no usable result.
double calibration_agreement_pct(int64_t agreed, int64_t compared) {
  double share = static_cast<double>(agreed) / static_cast<double>(compared);
  // Rounds to one decimal: 2 of 3 gives 66.67, scaled to 666.7, rounded to 667 and returned as
  // 66.7.
  return std::round(share * 100.0 * 10.0) / 10.0;
}

}  // namespace veltora::analysis
