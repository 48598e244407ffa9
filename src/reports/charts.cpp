/*
 * Turns rows of numbers into inline SVG, each chart as one string. The charts that take a list
 * return an empty-state box if there is nothing to draw; otherwise they write the root element and
 * then their shapes in paint order, since later elements cover earlier ones. Attributes go through
 * attr and text through append_text, and both escape. In SVG y grows downwards, which is why the
 * value scales have a negative factor and count up from a baseline. No state outlives a call.
 */
#include "reports/charts.h"

#include <algorithm>
#include <cmath>

#include "core/markup.h"
#include "core/unicode.h"
#include "reports/numbers.h"
#include "reports/texts.h"

namespace veltora::reports {

namespace {

constexpr std::string_view kBlue = "#1d67f0";
constexpr std::string_view kGridColor = "#eef2f7";
constexpr std::string_view kAxisText = "#64748b";

// ` name="value"`; the value is escaped (a no-op for our colours and numbers).
void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_xml_escaped(out, value);
  out += '"';
}

void rect(std::string& out, const std::string& x, const std::string& y, const std::string& width,
          const std::string& height, std::string_view rx, std::string_view fill) {
  out += "<rect";
  attr(out, "x", x);
  attr(out, "y", y);
  attr(out, "width", width);
  attr(out, "height", height);
  attr(out, "rx", rx);
  attr(out, "fill", fill);
  out += "/>";
}

void line(std::string& out, const std::string& x1, const std::string& y1, const std::string& x2,
          const std::string& y2, std::string_view stroke) {
  out += "<line";
  attr(out, "x1", x1);
  attr(out, "y1", y1);
  attr(out, "x2", x2);
  attr(out, "y2", y2);
  attr(out, "stroke", stroke);
  attr(out, "stroke-width", "1");
  out += "/>";
}

void dot(std::string& out, const std::string& cx, const std::string& cy, std::string_view r, std::string_view fill,
         std::string_view stroke_width) {
  out += "<circle";
  attr(out, "cx", cx);
  attr(out, "cy", cy);
  attr(out, "r", r);
  attr(out, "fill", fill);
  attr(out, "stroke", "#fff");
  attr(out, "stroke-width", stroke_width);
  out += "/>";
}

// Dates of 10 or more characters lose their first five ("2025-03-14" -> "03-14").
std::string day_label(std::string_view label) {
  // Lengths count characters while the cut needs bytes, so the byte size of the first five
  // characters gives a cut that splits none. A short label such as "03-14" stays whole.
  if (scalar_len(label) < 10) return std::string(label);
  return std::string(label.substr(take_scalars(label, 5).size()));
}

// top = ceil(100 × max), then top / 10 × 0.1, at least 0.1: in this order, in doubles.
double trend_scale(double max_value) {
  // A maximum of 0.425 gives 43 and a scale of 0.43, so the peak lies just under the top. The
  // floor of 0.1 keeps small rates from being stretched to full height, and keeps the divisor
  // above zero when the maximum is 0.
  const double top = std::ceil(100 * max_value);
  return std::max(top / 10 * 0.1, 0.1);
}

// A "rounded" coordinate: whole, halves away from zero.
double rnd(double x) { return std::round(finite_or_zero(x)); }

// The order of arguments matters: std::max(0.0, x) returns 0.0 for NaN, because the comparison is
// false.
double clamp01(double x) { return std::min(1.0, std::max(0.0, x)); }

// A missing value stays missing and leaves no point; only a present one goes through
// finite_or_zero.
std::optional<double> finite_point(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return finite_or_zero(*v);
}

// A positive 128-bit count in decimal.
std::string int128_text(__int128 value) {
  std::string digits;
  // The standard to_string has no 128-bit form. Remainders come lowest digit first, so each goes
  // to the front: 120 yields 0, 2, 1. The body runs before the test, which gives zero its "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value > 0);
  return digits;
}

}  // namespace

std::string chart_label(std::string_view text, size_t max_chars) {
  if (scalar_len(text) <= max_chars) return std::string(text);
  // Without this test max_chars - 1 would wrap to the largest size_t. With a limit of 8, a longer
  // text keeps 7 characters and the ellipsis makes the eighth.
  if (max_chars == 0) return {};
  std::string out(take_scalars(text, max_chars - 1));
  out += texts::kEllipsis;
  return out;
}

std::string empty_state_box(std::string_view message) {
  std::string out = "<div style=\"";
  out += texts::kEmptyBoxStyle;
  out += "\">";
  append_xml_escaped(out, message);
  out += "</div>";
  return out;
}

std::string svg_root(double width, double height) {
  const std::string w = size_text(width), h = size_text(height);
  std::string out = "<svg";
  attr(out, "xmlns", "http://www.w3.org/2000/svg");
  attr(out, "viewBox", "0 0 " + w + " " + h);
  attr(out, "width", w);
  attr(out, "height", h);
  attr(out, "style", "width:100%;height:auto;font-family:" + std::string(texts::kFontStack));
  attr(out, "role", "img");
  out += '>';
  return out;
}

// The y given is the baseline of the text, not its top, hence the small downward offsets where
// callers centre it on a mark.
void append_text(std::string& out, double x, double y, int font_size, std::string_view fill, std::string_view anchor,
                 std::string_view weight, std::string_view content) {
  out += "<text";
  attr(out, "x", coord(x));
  attr(out, "y", coord(y));
  attr(out, "font-size", std::to_string(font_size));
  attr(out, "fill", fill);
  attr(out, "text-anchor", anchor);
  attr(out, "font-weight", weight);
  out += '>';
  append_xml_escaped(out, content);
  out += "</text>";
}

std::string svg_bar_chart(const std::vector<BarRow>& rows, double max_value, std::string_view unit) {
  if (rows.empty()) return empty_state_box(texts::kNoData);
  // A zero, negative or non-finite maximum becomes 1, so the division below is defined.
  const double m = max_value > 0 && std::isfinite(max_value) ? max_value : 1;
  std::string out = svg_root(840, 36.0 * static_cast<double>(rows.size()) + 24);
  for (size_t i = 0; i < rows.size(); ++i) {
    const BarRow& row = rows[i];
    const double value = finite_or_zero(row.value);
    // The full scale is 614 units: 73 of 100 gives 448.22. Values outside the range are clamped,
    // and the drawn bar is at least 2 wide, so a zero still leaves a visible stub.
    const double b = clamp01(value / m) * 614;
    const double d = std::max(b, 2.0);
    const std::string label = unit == "%" ? percent(value) : decimals(value, 0) + std::string(unit);
    const double top = 36.0 * static_cast<double>(i);
    const double text_y = rnd(top + 42);
    append_text(out, 0, text_y, 12, "#1e293b", "start", "400", chart_label(row.label, 14));
    rect(out, "160", coord(top + 26), coord(d), "22", "4", row.color ? std::string_view(*row.color) : kBlue);
    // Bars start at 160, so the figure stands 8 units past the end of its bar.
    append_text(out, rnd(d + 168), text_y, 12, "#475569", "start", "600", label);
  }
  out += "</svg>";
  return out;
}

std::string svg_trend_chart(const std::vector<std::optional<double>>& values, const std::vector<std::string>& day_labels) {
  struct Point {
    // The day's index in the input is kept, so a missing day leaves its space on the axis and the
    // line runs straight across it.
    size_t i;
    double v;
  };
  std::vector<Point> points;
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto v = finite_point(values[i])) points.push_back({i, *v});
  }
  if (points.empty()) return empty_state_box(texts::kNoTrend);
  const size_t n = values.size();
  double max_value = points.front().v;
  for (const Point& p : points) max_value = std::max(max_value, p.v);
  const double s = trend_scale(max_value);
  // Days spread from 10 to 638; a single one sits in the middle at 324, which also avoids dividing
  // by zero.
  auto x_of = [&](size_t i) { return n >= 2 ? static_cast<double>(i) * 628 / static_cast<double>(n - 1) + 10 : 324.0; };
  // Zero lies at 98 and the full scale at 16; half of it gives 57.
  auto y_of = [&](double v) { return clamp01(v / s) * (-82) + 98; };

  std::string list;
  for (const Point& p : points) {
    if (!list.empty()) list += ' ';
    list += rounded(x_of(p.i)) + "," + rounded(y_of(p.v));
  }
  std::string out = svg_root(690, 120);
  if (points.size() >= 2) {
    out += "<polygon";
    // Two more corners on the baseline, under the last and the first point, close the shaded area.
    attr(out, "points", list + " " + rounded(x_of(points.back().i)) + ",98 " + rounded(x_of(points.front().i)) + ",98");
    attr(out, "fill", "rgba(29,103,240,.10)");
    out += "/>";
    out += "<polyline";
    attr(out, "points", list);
    attr(out, "fill", "none");
    attr(out, "stroke", kBlue);
    attr(out, "stroke-width", "2");
    out += "/>";
  }
  // The mark and its figure belong to the last day that has a value, which need not be the last
  // day.
  const double x = x_of(points.back().i), y = y_of(points.back().v);
  dot(out, rounded(x), rounded(y), "4", kBlue, "1.5");
  append_text(out, rnd(x + 10), rnd(y + 4), 12, kBlue, "start", "700", percent(points.back().v));
  if (!day_labels.empty()) {
    append_text(out, 10, 116, 10, kAxisText, "start", "400", day_label(day_labels.front()));
    append_text(out, 638, 116, 10, kAxisText, "end", "400", day_label(day_labels.back()));
  }
  out += "</svg>";
  return out;
}

std::string svg_sentiment_chart(const std::vector<SentimentRow>& rows, uint32_t width) {
  if (rows.empty()) return empty_state_box(texts::kNoSentiment);
  std::string out = svg_root(width, 30.0 * static_cast<double>(rows.size()) + 28);
  struct Entry {
    std::string_view name, color;
  };
  static constexpr Entry kLegend[] = {{texts::kLegendPositive, "#52c41a"},
                                      {texts::kLegendNeutral, "#cbd5e1"},
                                      {texts::kLegendNegative, "#ff4d4f"}};
  double lx = 98;
  for (const Entry& e : kLegend) {
    rect(out, coord(lx), "7", "10", "10", "2", e.color);
    append_text(out, rnd(lx + 14), 16, 11, kAxisText, "start", "400", e.name);
    // The step allows 11 units a character, the same as the font size, plus 32 for swatch and
    // gaps: two characters advance 54.
    lx += 11.0 * static_cast<double>(scalar_len(e.name)) + 32;
  }
  // Widths in int64: a chart narrower than its margins gives a negative span, never a wrapped one.
  const int64_t span = (static_cast<int64_t>(width) - 98) - 58;
  const double a = static_cast<double>(span);
  for (size_t j = 0; j < rows.size(); ++j) {
    const SentimentRow& row = rows[j];
    const double top = 30.0 * static_cast<double>(j);
    const double label_y = rnd(top + 40);
    append_text(out, 0, label_y, 12, "#1e293b", "start", "400", chart_label(row.label, 12));
    // Counts are summed in 128 bits: three int64 counts cannot overflow there.
    const __int128 total = static_cast<__int128>(row.positive) + row.neutral + row.negative;
    // Without counts there is nothing to divide by; the row keeps its place and shows a message.
    if (total < 1) {
      append_text(out, 98, label_y, 12, "#94a3b8", "start", "400", texts::kNoCount);
      continue;
    }
    const double t = static_cast<double>(total);
    // At width 690 the margins leave 534 units, which counts of 6, 3 and 1 split into 320.4, 160.2
    // and 53.4.
    const double p = static_cast<double>(row.positive) / t * a;
    const double u = static_cast<double>(row.neutral) / t * a;
    const double q = static_cast<double>(row.negative) / t * a;
    const std::string y = coord(top + 26);
    // A count above zero is drawn at least 2 wide so it stays visible. The next segment still
    // starts from the unwidened sum, so the widening does not push later ones along.
    rect(out, "98", y, coord(std::max(p, row.positive > 0 ? 2.0 : 0.0)), "18", "3", "#52c41a");
    rect(out, rounded(98 + p), y, coord(std::max(u, row.neutral > 0 ? 2.0 : 0.0)), "18", "3", "#cbd5e1");
    rect(out, rounded(98 + p + u), y, coord(std::max(q, row.negative > 0 ? 2.0 : 0.0)), "18", "3", "#ff4d4f");
    // The cast comes before the subtraction, because in uint32 a width under 50 would wrap.
    append_text(out, static_cast<double>(static_cast<int64_t>(width) - 50), label_y, 11, "#475569", "start", "400",
                int128_text(total) + std::string(texts::kCountSuffix));
  }
  out += "</svg>";
  return out;
}

std::string svg_score_gauge(double score, uint32_t size, std::string_view track_color, std::string_view arc_color,
                            std::string_view number_color, std::string_view caption_color) {
  score = std::min(100.0, std::max(0.0, finite_or_zero(score)));
  const double s = size;
  // The radius leaves room for the stroke: at size 120 the centre is 60, the stroke 12 and the
  // radius 48, so the ring ends at 54, inside the box.
  const double c = s * 0.5, w = s * 0.1, r = c - w;
  const double circumference = 6.283185307179586 * r;
  const double length = circumference * score / 100;
  const bool large = size >= 140;
  const std::string side = size_text(s);

  std::string out = "<svg";
  attr(out, "xmlns", "http://www.w3.org/2000/svg");
  attr(out, "viewBox", "0 0 " + side + " " + side);
  attr(out, "width", side);
  attr(out, "height", side);
  attr(out, "style", "width:" + side + "px;height:" + side + "px;font-family:" + std::string(texts::kFontStack));
  attr(out, "role", "img");
  out += '>';
  // Leaves the element open, so the arc can add its dash attributes; the closing must follow each
  // call.
  auto ring = [&](std::string_view stroke) {
    out += "<circle";
    attr(out, "cx", coord(c));
    attr(out, "cy", coord(c));
    attr(out, "r", coord(r));
    attr(out, "fill", "none");
    attr(out, "stroke", stroke);
    attr(out, "stroke-width", coord(w));
  };
  ring(track_color);
  out += "/>";
  // A round cap paints a spot even on a dash of no length, so a score near zero draws no arc at
  // all.
  if (score > 0.05) {
    ring(arc_color);
    attr(out, "stroke-linecap", "round");
    // One dash of the arc's length, then a gap as long as the whole circle, so the dash does not
    // repeat. At size 120 a score of 75 gives about 226.19 of 301.59.
    attr(out, "stroke-dasharray", coord(length) + " " + coord(circumference));
    // A circle's stroke starts at three o'clock; the turn moves the start to the top.
    attr(out, "transform", "rotate(-90 " + coord(c) + " " + coord(c) + ")");
    out += "/>";
  }
  const double lift = large ? 2 : 0;
  append_text(out, rnd(c), rnd(c + lift), large ? 34 : 26, number_color, "middle", "700", decimals(score, 0));
  append_text(out, rnd(c), rnd(c + lift + (large ? 22 : 17)), 11, caption_color, "middle", "400", texts::kGaugeCaption);
  out += "</svg>";
  return out;
}

std::string svg_type_compare_chart(const std::vector<TypeCompareRow>& rows) {
  if (rows.empty()) return empty_state_box(texts::kNoTypes);
  const double n = static_cast<double>(rows.size());
  std::string out = svg_root(840, 250);
  for (int k = 0; k <= 4; ++k) {
    // Grid lines run from 210 for 0% up to 30 for 100%; the bars use the same 180 units, so 0.5
    // ends on the 50% line.
    const double y = rnd(k * 0.25 * (-180) + 210);
    line(out, "48", coord(y), "828", coord(y), kGridColor);
    append_text(out, 42, rnd(y + 4), 10, kAxisText, "end", "400", decimals(k * 25, 0) + "%");
  }
  rect(out, "48", "10", "14", "4", "2", kBlue);
  append_text(out, 66, 17, 11, kAxisText, "start", "400", texts::kThisRound);
  rect(out, "128", "10", "14", "4", "2", "#94a3b8");
  append_text(out, 146, 17, 11, kAxisText, "start", "400", texts::kLastRound);

  const double slot = 780 / n;
  // The bar takes 26% of its slot within limits: four rows give slots of 195 and the cap of 46,
  // ten give 78 and 20.28.
  const double bar = std::min(46.0, std::max(14.0, 0.26 * slot));
  for (size_t g = 0; g < rows.size(); ++g) {
    const double x0 = 48 + static_cast<double>(g) * slot + slot / 2;
    // Half the pair's width, two bars and a gap of 6, is taken off the slot's centre, so the pair
    // and the label below share one axis.
    const double edge = x0 - (2 * bar + 6) / 2;
    const std::pair<double, std::string_view> bars[] = {{finite_or_zero(rows[g].current), kBlue},
                                                        {finite_or_zero(rows[g].previous), "#94a3b8"}};
    for (int k = 0; k < 2; ++k) {
      const auto& [value, color] = bars[k];
      const double bx = edge + k * (bar + 6);
      const double h = std::max(180 * value, value > 0 ? 2.0 : 0.0);
      rect(out, rounded(bx), rounded(210 - h), rounded(bar), rounded(h), "3", color);
      append_text(out, rnd(bx + bar / 2), rnd(210 - h - 5), 10, "#475569", "middle", "400", percent(value));
    }
    append_text(out, rnd(x0), 236, 12, "#1e293b", "middle", "400", chart_label(rows[g].label, 8));
  }
  out += "</svg>";
  return out;
}

std::string svg_multi_trend_chart(const std::vector<std::string>& day_labels, const std::vector<TrendSeries>& series) {
  // Pointers into series, which outlives them; a series without a single value gets neither line
  // nor legend entry and does not affect the scale.
  std::vector<const TrendSeries*> drawn;
  double max_value = 0;
  bool any = false;
  for (const TrendSeries& s : series) {
    bool present = false;
    for (const auto& p : s.points) {
      if (auto v = finite_point(p)) {
        max_value = any ? std::max(max_value, *v) : *v;
        any = present = true;
      }
    }
    if (present) drawn.push_back(&s);
  }
  if (day_labels.empty() || drawn.empty()) return empty_state_box(texts::kNoTrend);
  const size_t n = day_labels.size();
  const double g = trend_scale(max_value);
  auto y_of = [&](double v) { return clamp01(v / g) * (-212) + 246; };
  auto x_of = [&](size_t i) { return n == 1 ? 436.0 : static_cast<double>(i) * 776 / static_cast<double>(n - 1) + 48; };

  std::string out = svg_root(840, 280);
  for (int k = 0; k <= 4; ++k) {
    // The lines divide the shared scale, not 100%, into quarters, so their labels follow the data:
    // a scale of 0.4 gives steps of 0.1.
    const double vk = k * g * 0.25;
    const double y = rnd(y_of(vk));
    line(out, "48", coord(y), "824", coord(y), kGridColor);
    append_text(out, 42, y + 4, 10, kAxisText, "end", "400", percent(vk));
  }
  // The division rounds up, which limits the axis to eight evenly spaced dates plus the last day:
  // 30 days give a step of 4, so 0, 4 and on to 28, then 29.
  const size_t step = std::max<size_t>(1, (n + 7) / 8);
  for (size_t j = 0; j < n; ++j) {
    if (j % step != 0 && j != n - 1) continue;
    append_text(out, rnd(x_of(j)), 270, 10, kAxisText, "middle", "400", day_label(day_labels[j]));
  }
  for (const TrendSeries* s : drawn) {
    std::string list;
    std::vector<std::pair<double, double>> points;
    // Point i belongs to day label i, so both lists must be in step. Days without a value are
    // skipped and the line joins their neighbours.
    for (size_t i = 0; i < s->points.size(); ++i) {
      auto v = finite_point(s->points[i]);
      if (!v) continue;
      const double x = 48 + (n == 1 ? 388.0 : static_cast<double>(i) * 776 / static_cast<double>(n - 1));
      points.emplace_back(x, y_of(*v));
      if (!list.empty()) list += ' ';
      list += rounded(x) + "," + rounded(y_of(*v));
    }
    if (points.size() >= 2) {
      out += "<polyline";
      attr(out, "points", list);
      attr(out, "fill", "none");
      attr(out, "stroke", s->color);
      attr(out, "stroke-width", "2");
      if (s->dashed) attr(out, "stroke-dasharray", "6 4");
      out += "/>";
    }
    // Drawn after the line so the dots lie on it; a series with a single value shows by its dot
    // alone.
    for (const auto& [x, y] : points) dot(out, rounded(x), rounded(y), "3", s->color, "1");
  }
  double lx = 48;
  for (const TrendSeries* s : drawn) {
    rect(out, coord(lx), "12", "14", "4", "2", s->color);
    append_text(out, rnd(lx + 18), 19, 11, kAxisText, "start", "400", s->name);
    lx += 13.0 * static_cast<double>(scalar_len(s->name)) + 26;
  }
  out += "</svg>";
  return out;
}

}  // namespace veltora::reports
