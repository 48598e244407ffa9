/*
 * Turns the metrics, source map and audit data into the HTML of sections four to seven of the full
 * report. Most sections walk their input once, filling chart rows and table rows in the same loop
 * so that both show the same entries in the same order. Charts, tables and notes are then joined
 * into one body and wrapped by section_html. Strings passed between the helpers are finished
 * markup, and the column count given to empty_row has to match the header array of the same table.
 */
#include "reports/sections.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/markup.h"
#include "reports/blocks.h"
#include "reports/charts.h"
#include "reports/detail_charts.h"
#include "reports/numbers.h"
#include "reports/page_markup.h"
#include "reports/read.h"

namespace veltora::reports {

using nlohmann::json;

namespace {

// Inserts `rows` as it stands, so callers pass complete tr elements and not plain text.
std::string table(std::span<const std::string_view> headers, std::string_view rows) {
  return "<table>" + header_row(headers) + std::string(rows) + "</table>";
}

// Only the titles go through chart_title; both bodies are inserted unchanged as markup.
std::string charts_row(std::string_view first_title, std::string_view first, std::string_view second_title,
                       std::string_view second) {
  return "<div class=\"charts-row\"><div>" + chart_title(first_title) + std::string(first) + "</div><div>" +
         chart_title(second_title) + std::string(second) + "</div></div>";
}

// "竞品「name」官网", unescaped; a name that is no text reads "?".
std::string competitor_label(const json& site) {
  const std::string name = is_text_at(site, {"name"}) ? read_text(site, {"name"}) : std::string(texts::kUnnamedCompetitor);
  return std::string(texts::kCompetitorSiteHead) + name + std::string(texts::kCompetitorSiteTail);
}

// The null value is created once and kept for the whole run, so the returned reference stays valid
// when the path is missing. Otherwise it points into `doc`, which has to outlive its use.
const json& member_or_null(const json& doc, Path path) {
  static const json* const kNull = new json();
  const json* v = read_at(doc, path);
  return v ? *v : *kNull;
}

}  // namespace

std::string sentiment_section_html(const json& metrics, const ReportNote& note) {
  std::vector<SentimentRow> rows;
  std::string table_rows;
  for (const json& item : read_list(metrics, {"sentimentDist", "perProvider"})) {
    SentimentRow row{platform_display_name(read_text(item, {"provider"})), read_integer(item, {"positive"}),
                     read_integer(item, {"neutral"}), read_integer(item, {"negative"})};
    // The counts are widened to double before they are added, so large values cannot overflow an
    // integer sum. With 3 positive, 1 neutral and 1 negative the share is 3 * 100 / 5, shown as
    // 60%; a total of 0 skips the division.
    const double total = static_cast<double>(row.positive) + static_cast<double>(row.neutral) +
                         static_cast<double>(row.negative);
    const std::string share = total > 0 ? decimals(static_cast<double>(row.positive) * 100 / total, 0) + "%" : "0%";
    table_rows += "<tr>" + td(row.label) + td(std::to_string(row.positive)) + td(std::to_string(row.neutral)) +
                  td(std::to_string(row.negative)) + td(share) + "</tr>";
    // Moved only after the cells above have read the label and the counts.
    rows.push_back(std::move(row));
  }
  // The 5 is the number of entries in kSentimentHeaders.
  if (rows.empty()) table_rows = empty_row(5, texts::kNoSentiment);
  std::string body = charts_row(texts::kSentimentChartTitle, svg_sentiment_chart(rows, 420), texts::kAspectChartTitle,
                                sentiment_radar_svg(sentiment_aspect_rows(metrics)));
  body += chart_title(texts::kSentimentTableTitle, true);
  body += table(texts::kSentimentHeaders, table_rows);
  body += ai_note_html(note);
  return section_html(texts::kSection4, body);
}

std::string question_type_section_html(const json& metrics) {
  const auto types = question_type_rows(read_list(metrics, {"byType"}), read_list(metrics, {"previousByType"}));
  std::vector<TypeCompareRow> bars;
  std::string rows;
  for (const QuestionTypeRow& t : types) {
    bars.push_back({t.label, t.current_rate, t.previous_rate});
    // Rates are fractions, so the difference times 100 is in percentage points: 0.45 now against
    // 0.40 before gives 5.0pp.
    const double d = (t.current_rate - t.previous_rate) * 100;
    rows += "<tr>" + td(t.label) + td(percent(t.current_rate)) + td(percent(t.previous_rate)) +
            change_cell(d, decimals(d, 1) + std::string(texts::kPointsUnit)) + td(std::to_string(t.current_samples)) +
            "</tr>";
  }
  if (types.empty()) rows = empty_row(5, texts::kNoTypeRows);
  std::string body = chart_title(texts::kTypeChartTitle);
  body += svg_type_compare_chart(bars);
  body += chart_title(texts::kTypeTableTitle, true);
  body += table(texts::kTypeHeaders, rows);
  return section_html(texts::kSection5, body);
}

std::string sources_section_html(const json& source_map, const ReportNote& note) {
  const json* empty = read_at(source_map, {"empty"});
  // Only an `empty` that is present and boolean false counts as data; a missing field, null or
  // another type does not. The type test comes before get<bool>, which would throw on a
  // non-boolean.
  const bool has_data = empty != nullptr && empty->is_boolean() && !empty->get<bool>();
  const bool has_own = has_member(source_map, {"ownSite"});
  const json& sites = read_list(source_map, {"competitorSites"});

  std::string site_bars;
  std::string rows;
  // This choice covers the site bars and the table only. The cited domain bars below are read from
  // the source map in either case and have their own empty state.
  if (!has_data) {
    site_bars = empty_state_box(texts::kNoCitations);
    rows = empty_row(4, texts::kNoCitationRows);
  } else {
    std::vector<BarRow> bars;
    if (has_own) {
      bars.push_back({std::string(texts::kOwnSite), "#1d67f0",
                      static_cast<double>(read_integer(source_map, {"ownSite", "stat", "citations"}))});
      rows += domain_share_row_html(texts::kOwnSite, member_or_null(source_map, {"ownSite", "stat"}));
    }
    size_t i = 0;
    for (const json& site : sites) {
      // The shift by one leaves palette index 0 to the own site's blue. The first competitor takes
      // index 1, the seventh index 7, and the eighth comes round to 0.
      bars.push_back({competitor_label(site), std::string(SERIES_COLORS[(i + 1) % 8]),
                      static_cast<double>(read_integer(site, {"stat", "citations"}))});
      // A site without `stat` still gets a row, built from the shared null value.
      rows += domain_share_row_html(competitor_label(site), member_or_null(site, {"stat"}));
      ++i;
    }
    // The largest count sets the chart's scale: counts of 12 and 5 give 12. It stays 0 when there
    // are no bars.
    double top = 0;
    for (const BarRow& b : bars) top = std::max(top, b.value);
    site_bars = svg_bar_chart(bars, top, texts::kCountUnit);
    // Domain rows come after the site rows in the same table, and the group's category is repeated
    // on each of its rows.
    for (const json& group : read_list(source_map, {"groups"})) {
      for (const json& domain : read_list(group, {"domains"})) {
        rows += "<tr>" + td(read_text(group, {"category"})) + td(read_text(domain, {"domain"})) +
                td(std::to_string(read_integer(domain, {"count"}))) +
                td(decimals(read_number(domain, {"share"}) * 100, 1) + "%") + "</tr>";
      }
    }
  }
  const std::vector<BarRow> ranked = domain_citation_bars(source_map);
  std::string domain_bars;
  if (ranked.empty()) {
    domain_bars = empty_state_box(texts::kNoCitedDomains);
  } else {
    // The first bar's value is taken as the scale's top, which relies on domain_citation_bars
    // putting the largest first. front() needs the empty check above.
    domain_bars = svg_bar_chart(ranked, ranked.front().value, texts::kCountUnit);
  }
  std::string body = charts_row(texts::kSiteBarsTitle, site_bars, texts::kDomainBarsTitle, domain_bars);
  body += chart_title(texts::kSourceTableTitle, true);
  body += table(texts::kSourceHeaders, rows);
  body += ai_note_html(note);
  return section_html(texts::kSection6, body);
}

std::string audit_section_html(const ReportAuditSummary& audit) {
  if (audit.checks_total == 0) return {};
  std::vector<BarRow> bars;
  std::string rows;
  for (const AuditGroupScore& g : audit.groups) {
    // No colour is set here, so the choice is left to the chart.
    bars.push_back({g.label, std::nullopt, g.score});
    rows += "<tr>" + td(g.label) + td(decimals(g.score, 0) + std::string(texts::kOutOf100)) +
            td(std::string(texts::kWeightLead) + coord(g.weight) + std::string(texts::kPointsSuffix)) + "</tr>";
  }
  std::string facts = "<div class=\"audit-facts\"><span class=\"audit-big\">" + decimals(audit.score, 0) + "</span>";
  facts += texts::kAuditScoreTail;
  // The URL comes from the input and `facts` is inserted as markup, so it is escaped while it is
  // appended.
  append_xml_escaped(facts, audit.url);
  facts += texts::kAuditKindOpen;
  facts += audit.is_competitor ? texts::kAuditCompetitor : texts::kAuditOwn;
  facts += texts::kAuditKindClose;
  facts += "<br>";
  facts += checks_line(audit);
  facts += issues_line(audit);
  facts += "<table style=\"margin-top:10px\">" + header_row(texts::kAuditHeaders) + rows + "</table></div>";
  // The scale is fixed at 100 rather than the best score, so a group at 40 fills the same share of
  // the chart whatever the others reach.
  const std::string body =
      charts_row(texts::kAuditBarsTitle, svg_bar_chart(bars, 100, ""), texts::kAuditFactsTitle, facts);
  return section_html(texts::kSection7, body);
}

}  // namespace veltora::reports
