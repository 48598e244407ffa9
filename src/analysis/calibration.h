#pragma once
// Calibration: the user's hand-copied consumer-app answers against the API verdicts of the
// platform's latest complete run.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::analysis {

inline constexpr int64_t kCalibrationDefaultCount = 8;
inline constexpr std::size_t kCalibrationMinAnswerBytes = 4;
inline constexpr int64_t kCalibrationListLimit = 10;

// The number of questions handed out: 8 when absent, else clamped to 1..15.
int64_t calibration_question_count(std::optional<int64_t> count);

struct CalibrationEntry {
  std::string question_id;
  std::string question;
  std::string answer;
};

// Entries from the `entries` argument; non-objects and non-text fields count as empty text.
std::vector<CalibrationEntry> calibration_entries(const nlohmann::json& entries);

// One compared, skipped or unmatched entry.
struct CalibrationDetail {
  std::string question;
  std::optional<bool> api_mentioned;
  std::optional<bool> manual_mentioned;
  std::string note;
};

nlohmann::json calibration_details_json(const std::vector<CalibrationDetail>& details);

// round(agreed / compared * 100 * 10) / 10 with halves away from zero.
double calibration_agreement_pct(int64_t agreed, int64_t compared);

}  // namespace veltora::analysis

namespace veltora::analysis {

// {"questions":[{"id","question"}]}: the project's enabled questions in the order they were added.
nlohmann::json calibration_questions(db::DbPool& pool, const std::string& project_id, std::optional<int64_t> count);

// Compares each pasted answer's mention verdict with the API verdict of the platform's latest
// complete run and stores one calibration run. Throws the text the user
// sees (Refusal), or the database error.
nlohmann::json submit_calibration(db::DbPool& pool, const std::string& project_id, const std::string& provider,
                                  const nlohmann::json& entries);

// The project's newest calibration runs (at most 10), newest first.
nlohmann::json list_calibration(db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::analysis
