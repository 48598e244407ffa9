#pragma once
// The shared toolbox of the report pages: constants, the embedded font block, the data views over
// the metrics document and three small HTML blocks. Pure functions; inputs are read with the rules
// of reports/read.h and never make them fail. Blocks escape what they write: hand them raw text.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/markup.h"
#include "reports/inputs.h"
#include "reports/texts.h"

namespace veltora::reports {

inline constexpr std::string_view REPORT_FONT_STACK = texts::kFontStack;
inline constexpr const auto& SERIES_COLORS = texts::kSeriesColors;
inline constexpr const auto& QUESTION_TYPES = texts::kQuestionTypes;
inline constexpr const auto& ASPECTS = texts::kAspects;

// "/*font-face-start*/", the licence comment, a line feed, the @font-face rule with the report font
// as Base64, the symbol font's rule (report_symbols_rule), "/*font-face-end*/". The encoding is made
// once per process.
const std::string& font_face_block();

// The report font as standard Base64 (empty when the program carries no font), encoded once per
// process.
const std::string& report_font_base64();

// A line feed, the symbol font's licence comment, a line feed and its @font-face rule (family
// VLTR-Symbols) with the font as Base64; empty when the program carries no symbol font.
const std::string& report_symbols_rule();

// Platform id -> SERIES_COLORS[j mod 8] for the j-th row of score.byProvider; later rows win.
std::map<std::string, std::string> provider_colors(const nlohmann::json& metrics);

// The catalogue's display name ("DeepSeek（深度求索）"), or the id itself.
std::string platform_display_name(std::string_view id);

struct DayRow {
  std::string date;
  double rate = 0;
};
// byDay merged per date over platforms, weighted by samples; dates without answers give no row.
std::vector<DayRow> day_rows(const nlohmann::json& metrics);

struct OverallRates {
  double mention_rate = 0;
  double first_rate = 0;
  double top3_rate = 0;
  double positive_rate = 0;
  std::string avg_rank_text;  // 1 decimal, or "—"
};
OverallRates overall_rates(const nlohmann::json& metrics);

// Five `card` divs: mention, first, top-3, average rank, positive.
std::string metric_cards_html(const nlohmann::json& metrics);

// The boxed commentary, or "" when the note's text is blank.
std::string ai_note_html(const ReportNote& note);

struct AspectRow {
  std::string label;
  double score = 0;  // positive share 0..100
};
// No rows, or one per ASPECTS entry.
std::vector<AspectRow> sentiment_aspect_rows(const nlohmann::json& metrics);

struct TypeValues {
  int64_t samples = 0;
  double share = 0;
};
// Answer-weighted mention rate of the rows of one question type (`rows` is a list of by-type rows).
TypeValues type_row_values(const nlohmann::json& rows, std::string_view type);

struct QuestionTypeRow {
  std::string label;
  double current_rate = 0;
  double previous_rate = 0;
  int64_t current_samples = 0;
};
// One row per QUESTION_TYPES entry that has current samples.
std::vector<QuestionTypeRow> question_type_rows(const nlohmann::json& current, const nlohmann::json& previous);

// One `tr`: label, domain (or "-"), citations, share with 1 decimal and "%".
std::string domain_share_row_html(std::string_view label, const nlohmann::json& stat);

}  // namespace veltora::reports
