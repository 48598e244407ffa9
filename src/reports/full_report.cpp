/*
 * Builds the full report page as one string: head, title block, the sections in page order, then
 * the foot. The section functions here turn the metrics JSON into tables and inline SVG and pass
 * the finished body to section_html; the remaining sections come from shared builders. Platform
 * colours are worked out once and handed to both the platform and the trend section, so a platform
 * keeps its colour across the two. Nothing is kept between calls.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/markup.h"
#include "core/version.h"
#include "reports/blocks.h"
#include "reports/charts.h"
#include "reports/documents.h"
#include "reports/numbers.h"
#include "reports/page_markup.h"
#include "reports/read.h"
#include "reports/sections.h"

namespace veltora::reports {

using nlohmann::json;

namespace {

// A row without a numeric avgRank gets the placeholder text, so a platform that was never ranked
// cannot be mistaken for one with a rank figure.
std::string rank_text(const json& row) {
  return is_number_at(row, {"avgRank"}) ? decimals(read_number(row, {"avgRank"}), 1) : std::string(texts::kMissingRank);
}

// Empty when the id has no colour. The callers treat that differently: the bar chart receives the
// empty optional, the trend line falls back to #1d67f0.
std::optional<std::string> color_of(const std::map<std::string, std::string>& colors, const std::string& id) {
  auto it = colors.find(id);
  if (it == colors.end()) return std::nullopt;
  return it->second;
}

// Puts the score gauge, the comparison with the previous round and the metric cards into one body,
// with the commentary last.
std::string overview_section(const json& metrics, const ReportNote& note) {
  const double score = read_number(metrics, {"score", "overall"});
  const int64_t samples = read_integer(metrics, {"score", "samples"});
  std::string marker;
  // A previous round without samples is no baseline, so the page says this is the first round
  // instead of comparing with a score that nothing was measured for.
  if (read_integer(metrics, {"previousScore", "samples"}) > 0) {
    const double d = score - read_number(metrics, {"previousScore", "overall"});
    // A direction needs at least one full point: 71.0 after 70.2 is a difference of 0.8 and reads
    // as flat, while exactly 1 already reads as up.
    const bool up = d >= 1, down = d <= -1;
    marker = std::string("<span class=\"") + (up ? "delta-up" : down ? "delta-down" : "delta-flat") + "\">";
    marker += texts::kVersusLast;
    marker += up ? texts::kUp : down ? texts::kDown : texts::kFlat;
    marker += ' ';
    // The sign is dropped because the word before it carries the direction: a fall of 3.2 prints
    // as the down text followed by 3.2.
    marker += decimals(std::fabs(d), 1);
    marker += texts::kPointsSuffix;
    marker += "</span>";
  } else {
    marker = "<span class=\"delta-flat\">" + std::string(texts::kFirstRound) + "</span>";
  }
  // Both limits are inclusive and apply to the unrounded score: 80 is green, 79.9 and 50 are
  // amber, 49.9 is red.
  const std::string_view arc = score >= 80 ? "#10b981" : score >= 50 ? "#f59e0b" : "#f43f5e";
  std::string body = "<div class=\"score-head\"><div>";
  body += svg_score_gauge(score, 150, "#e8eef7", arc, "#1e293b", "#94a3b8");
  body += "</div><div class=\"score-info\"><div class=\"big\">" + decimals(score, 1) + "</div><div><b>";
  body += texts::kScoreLead;
  body += "</b>";
  body += texts::kScoreOutOf;
  body += "</div><div class=\"meta\" style=\"margin-top:6px\">" + marker;
  body += texts::kThisRoundLead;
  body += std::to_string(samples);
  body += texts::kSamplesTail;
  body += "</div><div class=\"meta\">";
  body += texts::kFormula;
  body += "</div></div></div><div class=\"five\">" + metric_cards_html(metrics) + "</div>";
  body += ai_note_html(note);
  return section_html(texts::kSection1, body);
}

// One pass over byProvider fills both the bars and the table rows, so chart and table list the
// platforms in the same order.
std::string platform_section(const json& metrics, const std::map<std::string, std::string>& colors,
                             const std::vector<PlatformChange>& changes, const ReportNote& note) {
  const json& providers = read_list(metrics, {"score", "byProvider"});
  std::vector<BarRow> bars;
  std::string rows;
  for (const json& row : providers) {
    const std::string id = read_text(row, {"provider"});
    const std::string name = platform_display_name(id);
    bars.push_back({name, color_of(colors, id), read_number(row, {"score"})});
    rows += "<tr>" + td(name) + td_html("<b>" + decimals(read_number(row, {"score"}), 1) + "</b>") +
            td(percent(read_number(row, {"mentionRate"}))) + td(percent(read_number(row, {"firstRate"}))) +
            td(percent(read_number(row, {"top3Rate"}))) + td(rank_text(row)) +
            td(decimals(read_number(row, {"sentiment"}), 2)) + "</tr>";
  }
  // The placeholder spans the seven cells that a row above has; a column added there must be added
  // here and in the headers too.
  if (providers.empty()) rows = empty_row(7, texts::kNoProbeRows);
  std::string body = chart_title(texts::kScoreBarsTitle);
  body += providers.empty() ? empty_state_box(texts::kNoPlatforms) : svg_bar_chart(bars, 100, "");
  body += chart_title(texts::kPlatformTableTitle, true);
  body += "<table>" + header_row(texts::kPlatformHeaders) + rows + "</table>";
  if (!changes.empty()) {
    body += chart_title(texts::kChangesTitle);
    body += "<table>" + header_row(texts::kChangeHeaders);
    for (const PlatformChange& c : changes) {
      // The change is already in percentage points, so it is printed with a unit and not through
      // percent, which takes the fractional rates.
      body += "<tr>" + td(c.label) + change_cell(finite_or_zero(c.change), decimals(c.change, 1) + std::string(texts::kPointsUnit)) +
              "</tr>";
    }
    body += "</table>";
  }
  body += ai_note_html(note);
  return section_html(texts::kSection2, body);
}

// Draws one line per platform plus one for the total over a shared list of days. Each series gets
// exactly one entry per day, empty where there is no value, because points are matched to days by
// position.
std::string trend_section(const json& metrics, const std::map<std::string, std::string>& colors, const ReportNote& note) {
  const json& by_day = read_list(metrics, {"byDay"});
  std::string chart;
  if (by_day.empty()) {
    chart = empty_state_box(texts::kNoTrend);
  } else {
    // The set merges the days that several platforms share and sorts them as text, which is time
    // order for dates written year first with fixed width.
    std::set<std::string> day_set;
    for (const json& item : by_day) {
      if (is_text_at(item, {"date"})) day_set.insert(read_text(item, {"date"}));
    }
    const std::vector<std::string> days(day_set.begin(), day_set.end());
    std::vector<TrendSeries> series;
    for (const json& row : read_list(metrics, {"score", "byProvider"})) {
      const std::string id = read_text(row, {"provider"});
      TrendSeries s{platform_display_name(id), color_of(colors, id).value_or("#1d67f0"), {}, false};
      for (const std::string& day : days) {
        // The first entry for this platform and day decides. If it has no numeric rate the point
        // stays empty, and later duplicates are not looked at. With three days and entries for the
        // first and third, the points are value, empty, value.
        std::optional<double> point;
        for (const json& item : by_day) {
          if (read_text(item, {"provider"}) == id && is_text_at(item, {"date"}) && read_text(item, {"date"}) == day) {
            if (is_number_at(item, {"mentionRate"})) point = read_number(item, {"mentionRate"});
            break;
          }
        }
        s.points.push_back(point);
      }
      series.push_back(std::move(s));
    }
    // The total is taken from day_rows, not averaged from the platform lines; a day it does not
    // list stays empty.
    const std::vector<DayRow> overall = day_rows(metrics);
    TrendSeries total{std::string(texts::kOverallSeries), "#0f172a", {}, true};
    for (const std::string& day : days) {
      auto it = std::find_if(overall.begin(), overall.end(), [&](const DayRow& r) { return r.date == day; });
      total.points.push_back(it == overall.end() ? std::nullopt : std::optional<double>(it->rate));
    }
    series.push_back(std::move(total));
    chart = svg_multi_trend_chart(days, series);
  }
  // The table follows byDay itself, so it also shows entries the chart leaves out, such as those
  // without a text date or of a platform missing from byProvider.
  std::string rows;
  for (const json& item : by_day) {
    rows += "<tr>" + td(platform_display_name(read_text(item, {"provider"}))) + td(read_text(item, {"date"})) +
            td(percent(read_number(item, {"mentionRate"}))) + td(rank_text(item)) +
            td(decimals(read_number(item, {"sentiment"}), 2)) + td(std::to_string(read_integer(item, {"samples"}))) +
            "</tr>";
  }
  if (by_day.empty()) rows = empty_row(6, texts::kNoDayRows);
  std::string body = chart_title(texts::kTrendTitle) + chart + chart_title(texts::kDayTableTitle, true);
  body += "<table>" + header_row(texts::kDayHeaders) + rows + "</table>";
  body += ai_note_html(note);
  return section_html(texts::kSection3, body);
}

std::string appendix(const json& metrics) {
  std::string body = chart_title(texts::kCalibreTitle) + "<table>" + header_row(texts::kCalibreHeaders);
  for (const json& card : read_list(metrics, {"calibre"})) {
    const json* calibrated = read_at(card, {"calibrated"});
    std::string status = std::string(texts::kNotCalibrated);
    // Only a JSON true counts as calibrated; a missing value, the number 1 or the text "true"
    // keeps the uncalibrated wording.
    if (calibrated && calibrated->is_boolean() && calibrated->get<bool>()) {
      // A negative agreement is raised to 0, so -5 prints as 0%.
      status = std::string(texts::kCalibrated) + std::to_string(std::max<int64_t>(0, read_integer(card, {"mentionAgreementPct"}))) + "%";
    }
    body += "<tr>" + td(read_text(card, {"name"})) + td(status) + td(read_text(card, {"calibreNote"})) + "</tr>";
  }
  body += "</table>" + chart_title(texts::kStabilityTitle, true) + "<table>" + header_row(texts::kStabilityHeaders);
  for (const json& row : read_list(metrics, {"stability"})) {
    body += "<tr>" + td(platform_display_name(read_text(row, {"provider"}))) +
            td(std::to_string(read_integer(row, {"questions"}))) + td(std::to_string(read_integer(row, {"agreed"}))) +
            td(percent(read_number(row, {"pct"}))) + "</tr>";
  }
  body += "</table>";
  return section_html(texts::kAppendix, body);
}

}  // namespace

// Names reach the page through append_xml_escaped, since a "<" or "&" in one would otherwise be
// read as markup; the fixed texts are appended as they stand.
std::string render_full_report(const WhiteLabel& white_label, std::string_view project_name,
                               std::string_view brand_name, const json& metrics, const json& source_map,
                               const ReportAuditSummary& audit, const std::vector<PlatformChange>& platform_changes,
                               const ReportNotes& notes, int64_t now) {
  const std::map<std::string, std::string> colors = provider_colors(metrics);
  std::string out = page_head(texts::kFullTitle, project_name, texts::kFullCss);
  out += "<h1>";
  append_xml_escaped(out, white_label.name);
  out += texts::kFullHeading;
  out += "</h1><p class=\"meta\">";
  out += texts::kFullMetaProject;
  append_xml_escaped(out, project_name);
  out += texts::kFullMetaBrand;
  append_xml_escaped(out, brand_name);
  out += texts::kFullMetaTime;
  // A time that cannot be formatted leaves the stamp blank, and the page still goes out.
  out += format_unix_seconds(now, false, "%Y-%m-%d %H:%M").value_or("");
  out += texts::kFullMetaVersion;
  out += kVersion;
  out += texts::kFullMetaEnd;
  out += "</p><div class=\"wm\"><b>";
  out += texts::kFullNoticeLead;
  out += "</b>";
  out += texts::kFullNotice;
  out += "</div>";
  // The order of these calls is the order on the page. The question-type, audit and appendix
  // sections take no commentary.
  out += overview_section(metrics, notes.overview);
  out += platform_section(metrics, colors, platform_changes, notes.platform);
  out += trend_section(metrics, colors, notes.trend);
  out += sentiment_section_html(metrics, notes.sentiment);
  out += question_type_section_html(metrics);
  out += sources_section_html(source_map, notes.sources);
  out += audit_section_html(audit);
  out += appendix(metrics);
  out += page_foot("foot", white_label.name, white_label.footer, texts::kFullFooter);
  return out;
}

}  // namespace veltora::reports
