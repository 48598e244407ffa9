#pragma once
// The report charts: inline SVG as one line of text, or a grey empty-state box when there is
// nothing to draw. Pure functions; they escape every text they place, so hand them raw text.
// Number regimes (reports/numbers.h): sizes as integers, coordinates as shortest round-trip text,
// "rounded" coordinates halves away from zero, value labels with 0 decimals ties to even.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::reports {

struct BarRow {
  std::string label;
  std::optional<std::string> color;  // none: "#1d67f0"
  double value = 0;
};

struct SentimentRow {
  std::string label;
  int64_t positive = 0;
  int64_t neutral = 0;
  int64_t negative = 0;
};

struct TypeCompareRow {
  std::string label;
  double current = 0;   // rate 0..1
  double previous = 0;  // rate 0..1
};

struct TrendSeries {
  std::string name;
  std::string color;
  std::vector<std::optional<double>> points;  // one per day, rates 0..1
  bool dashed = false;
};

// The text itself when it has at most `max_chars` characters, else its first max_chars - 1
// characters and "…".
std::string chart_label(std::string_view text, size_t max_chars);

// The dashed grey box that stands in for a chart; `message` is escaped.
std::string empty_state_box(std::string_view message);

// `<svg …>` of every chart but the gauge: view box, width and height W × H, full width, the report
// font stack, role "img".
std::string svg_root(double width, double height);

// One `text` element (x, y, font-size, fill, text-anchor, font-weight); x and y are written as
// coordinates, so pass rounded values where the chart rounds. `content` is escaped.
void append_text(std::string& out, double x, double y, int font_size, std::string_view fill,
                 std::string_view anchor, std::string_view weight, std::string_view content);

std::string svg_bar_chart(const std::vector<BarRow>& rows, double max_value, std::string_view unit);
std::string svg_trend_chart(const std::vector<std::optional<double>>& values, const std::vector<std::string>& day_labels);
std::string svg_sentiment_chart(const std::vector<SentimentRow>& rows, uint32_t width);
std::string svg_score_gauge(double score, uint32_t size, std::string_view track_color, std::string_view arc_color,
                            std::string_view number_color, std::string_view caption_color);
std::string svg_type_compare_chart(const std::vector<TypeCompareRow>& rows);
std::string svg_multi_trend_chart(const std::vector<std::string>& day_labels, const std::vector<TrendSeries>& series);

}  // namespace veltora::reports
