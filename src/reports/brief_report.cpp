/*
 * Renders a short HTML report as one string from the metrics and source-map JSON.
 * render_brief_report is the entry point: it appends head, hero, platforms, trend, sentiment and
 * conclusions in page order, then the note, sources, audit and foot. The helpers before it return
 * pieces of text or markup; the sources and audit blocks return an empty string when they have
 * nothing to show, which drops their section. Conclusion texts travel raw and are escaped when the
 * list is written. Nothing is kept between calls.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "core/clock.h"
#include "core/markup.h"
#include "reports/blocks.h"
#include "reports/charts.h"
#include "reports/documents.h"
#include "reports/numbers.h"
#include "reports/page_markup.h"
#include "reports/read.h"

namespace veltora::reports {

using nlohmann::json;

namespace {

// The color is a view, which holds because the items take it from string literals only; the text
// is raw and must be escaped on output.
struct ConclusionItem {
  std::string_view color;
  std::string text;
};

std::string rank_or_dash(const json& row) {
  return is_number_at(row, {"avgRank"}) ? decimals(read_number(row, {"avgRank"}), 1) : std::string(texts::kFlat);
}

// The first previous row of the same platform: same provider text, or both without one.
const json* previous_row(const json& metrics, const json& row) {
  const bool has_id = is_text_at(row, {"provider"});
  const std::string id = read_text(row, {"provider"});
  for (const json& prev : read_list(metrics, {"previousScore", "byProvider"})) {
    // The result points into the metrics list, so it is good only while metrics lives unchanged.
    if (is_text_at(prev, {"provider"}) ? has_id && read_text(prev, {"provider"}) == id : !has_id) return &prev;
  }
  return nullptr;
}

// Compares mention rates in percentage points and returns markup that starts with a space, ready
// to follow the rate in its cell: 0.42 now against 0.36 before is 6, an up mark and "6". A row
// with no earlier counterpart gets an empty string, not a flat mark.
std::string change_mark(const json& metrics, const json& row) {
  const json* prev = previous_row(metrics, row);
  if (prev == nullptr) return {};
  const double m = (read_number(row, {"mentionRate"}) - read_number(*prev, {"mentionRate"})) * 100;
  // Both limits are strict, so a change of half a point or less counts as flat. Anything beyond
  // rounds to at least 1, so a coloured mark does not stand beside a 0.
  if (m > 0.5) return " <span style=\"color:#52c41a\">" + std::string(texts::kUp) + decimals(m, 0) + "</span>";
  if (m < -0.5) return " <span style=\"color:#ff4d4f\">" + std::string(texts::kDown) + decimals(std::fabs(m), 0) + "</span>";
  return " <span style=\"color:#cbd5e1\">" + std::string(texts::kFlat) + "</span>";
}

// Runs its rules in a fixed order, each adding at most one item, and keeps the first four. The
// order is therefore the priority: moving a rule changes which findings survive.
std::vector<ConclusionItem> conclusions(const json& metrics, const json& source_map) {
  std::vector<ConclusionItem> items;
  const OverallRates rates = overall_rates(metrics);
  const int64_t samples = read_integer(metrics, {"score", "samples"});

  const json* best = nullptr;
  for (const json& row : read_list(metrics, {"score", "byProvider"})) {
    // With >= a later row replaces an equal one, so of two platforms at 70 the second is named.
    if (best == nullptr || read_number(row, {"score"}) >= read_number(*best, {"score"})) best = &row;
  }
  if (best != nullptr && read_number(*best, {"score"}) > 0) {
    items.push_back({"#52c41a", std::string(texts::kBestHead) + platform_display_name(read_text(*best, {"provider"})) +
                                    std::string(texts::kBestScore) + decimals(read_number(*best, {"score"}), 0) +
                                    std::string(texts::kBestMention) + percent(read_number(*best, {"mentionRate"})) +
                                    std::string(texts::kBestRank) + rank_or_dash(*best)});
  }
  // Without samples a low rate says nothing, so both rate warnings need at least one. A first rate
  // of 0.12 is reported as 12.
  if (samples > 0 && rates.first_rate < 0.15) {
    items.push_back({"#f59e0b", std::string(texts::kLowFirstHead) + decimals(rates.first_rate * 100, 0) +
                                    std::string(texts::kLowFirstTail)});
  }
  if (samples > 0 && rates.top3_rate < 0.1) {
    items.push_back({"#f59e0b", std::string(texts::kLowTop3Head) + decimals(rates.top3_rate * 100, 0) +
                                    std::string(texts::kLowTop3Tail)});
  }
  const int64_t negative = read_integer(metrics, {"sentimentDist", "negative"});
  const __int128 total = static_cast<__int128>(read_integer(metrics, {"sentimentDist", "positive"})) +
                         read_integer(metrics, {"sentimentDist", "neutral"}) + negative;
  if (total > 0) {
    // Division truncates, so the share must reach a full 10 percent: 19 of 200 gives 9 and no
    // item, 20 of 200 gives 10. The product is formed in 128 bits, since a large count times 100
    // could leave int64.
    const __int128 p = static_cast<__int128>(negative) * 100 / total;
    if (p >= 10) {
      items.push_back({"#ff4d4f", std::string(texts::kNegativeHead) + std::to_string(negative) +
                                      std::string(texts::kNegativeMiddle) + std::to_string(static_cast<int64_t>(p)) +
                                      std::string(texts::kNegativeTail)});
    }
  }
  if (read_integer(metrics, {"previousScore", "samples"}) > 0) {
    const double d = read_number(metrics, {"score", "overall"}) - read_number(metrics, {"previousScore", "overall"});
    // The limits apply to the exact difference, not the printed one: 0.96 would print as 1.0, yet
    // it counts as flat.
    if (d >= 1) {
      items.push_back({"#52c41a", std::string(texts::kScoreUpHead) + decimals(d, 1) + std::string(texts::kScoreUpTail)});
    } else if (d <= -1) {
      items.push_back(
          {"#ff4d4f", std::string(texts::kScoreDownHead) + decimals(std::fabs(d), 1) + std::string(texts::kScoreDownTail)});
    } else {
      items.push_back({"#94a3b8", std::string(texts::kScoreFlat)});
    }
  }
  if (source_map.is_object()) {
    const int64_t own = read_integer(source_map, {"ownSite", "stat", "citations"});
    const json* rival = nullptr;
    for (const json& site : read_list(source_map, {"competitorSites"})) {
      const int64_t c = read_integer(site, {"stat", "citations"});
      // Only a site cited more often than our own qualifies, and the last of equals wins: with own
      // 5 and rivals 8, 3 and 8 the third is named.
      if (c > own && (rival == nullptr || c >= read_integer(*rival, {"stat", "citations"}))) rival = &site;
    }
    if (rival != nullptr) {
      const std::string name = is_text_at(*rival, {"name"}) ? read_text(*rival, {"name"}) : std::string(texts::kRivalUnnamed);
      items.push_back({"#f59e0b", std::string(texts::kRivalHead) + name + std::string(texts::kRivalCited) +
                                      std::to_string(read_integer(*rival, {"stat", "citations"})) +
                                      std::string(texts::kRivalAbove) + std::to_string(own) + std::string(texts::kRivalTail)});
    }
  }
  // When all six rules fire, the score change and the rival comparison fall off the end.
  if (items.size() > 4) items.resize(4);
  return items;
}

std::string domain_or_dash(const json& doc, Path path) {
  return is_text_at(doc, path) ? read_text(doc, path) : std::string(texts::kMissingDomain);
}

// Builds at most six rows: our own site, two competitor sites and three cited domains.
std::string sources_block(const json& source_map) {
  const json* empty = read_at(source_map, {"empty"});
  // Only an explicit false lets the block through: a missing flag, one of another type and true
  // all suppress it. The type test guards get<bool>, which throws on a non-boolean.
  if (empty == nullptr || !empty->is_boolean() || empty->get<bool>()) return {};
  std::string rows;
  if (has_member(source_map, {"ownSite"})) {
    rows += "<tr>" + td(texts::kOwnSite) + td(domain_or_dash(source_map, {"ownSite", "stat", "domain"})) +
            td(std::to_string(read_integer(source_map, {"ownSite", "stat", "citations"}))) + "</tr>";
  }
  size_t shown = 0;
  for (const json& site : read_list(source_map, {"competitorSites"})) {
    if (shown++ == 2) break;
    const std::string name = is_text_at(site, {"name"}) ? read_text(site, {"name"}) : std::string(texts::kUnnamedCompetitor);
    rows += "<tr>" + td(std::string(texts::kCompetitorSiteHead) + name + std::string(texts::kCompetitorSiteTail)) +
            td(domain_or_dash(site, {"stat", "domain"})) + td(std::to_string(read_integer(site, {"stat", "citations"}))) +
            "</tr>";
  }
  // The limit of three spans the groups: with two domains in the first and five in the second, it
  // takes two and one. The inner break leaves just the domain loop, so the group loop repeats the
  // test.
  size_t pairs = 0;
  for (const json& group : read_list(source_map, {"groups"})) {
    for (const json& domain : read_list(group, {"domains"})) {
      if (pairs == 3) break;
      rows += "<tr>" + td(std::string(texts::kOftenCited) + read_text(group, {"category"})) +
              td(read_text(domain, {"domain"})) + td(std::to_string(read_integer(domain, {"count"}))) + "</tr>";
      ++pairs;
    }
    if (pairs == 3) break;
  }
  // The flag can be false while the lists hold nothing; then neither heading nor empty table is
  // written.
  if (rows.empty()) return {};
  return "<h2>" + std::string(texts::kBriefSources) + "</h2><div class=\"rank\"><table>" +
         header_row(texts::kBriefSourceHeaders) + rows + "</table></div>";
}

// With no checks counted the section is left out, so a score is not shown as if it had been
// measured.
std::string audit_block(const ReportAuditSummary& audit) {
  if (audit.checks_total == 0) return {};
  std::string out = "<h2>" + std::string(texts::kBriefAudit) + "</h2><div class=\"rank\"><div class=\"audit-line\">";
  out += "<span class=\"audit-score\">" + decimals(audit.score, 0) + "</span><span class=\"audit-lbl\">";
  out += texts::kAuditLblHead;
  out += audit.is_competitor ? texts::kAuditCompetitor : texts::kAuditOwn;
  out += texts::kAuditKindClose;
  out += "</span></div><p class=\"audit-meta\">" + checks_line(audit) + "</p>";
  out += issues_line(audit);
  out += "</div>";
  return out;
}

}  // namespace

// Here now is in Unix seconds and feeds only the date under the heading. The metrics hold this
// round in score and the one before in previousScore; without samples in the latter, the hero
// calls this a first round.
std::string render_brief_report(const WhiteLabel& white_label, std::string_view project_name,
                                std::string_view brand_name, const json& metrics, const json& source_map,
                                const ReportAuditSummary& audit, const ReportNotes& notes, int64_t now) {
  const double score = read_number(metrics, {"score", "overall"});
  const int64_t samples = read_integer(metrics, {"score", "samples"});
  std::string out = page_head(texts::kBriefTitle, project_name, texts::kBriefCss);
  out += "<h1>";
  append_xml_escaped(out, white_label.name);
  out += texts::kBriefHeading;
  out += "</h1><p style=\"text-align:center;font-size:12px;color:#64748b\">";
  append_xml_escaped(out, project_name);
  out += texts::kFooterSeparator;
  append_xml_escaped(out, brand_name);
  out += texts::kFooterSeparator;
  // A time that cannot be formatted leaves the date blank instead of failing the report.
  out += format_unix_seconds(now, true, "%Y-%m-%d").value_or("");
  out += "</p>";

  // Hero.
  std::string delta;
  if (read_integer(metrics, {"previousScore", "samples"}) > 0) {
    const double d = score - read_number(metrics, {"previousScore", "overall"});
    // These are the limits conclusions uses, so the hero and the list agree on direction. The
    // figure is shown even when flat: 70.4 after 70.0 gives the flat mark and 0.4.
    const bool up = d >= 1, down = d <= -1;
    delta = std::string("<div class=\"delta\" style=\"color:") + (up ? "#c8f7d0" : down ? "#ffd7d9" : "rgba(255,255,255,.75)") +
            "\">" + std::string(texts::kVersusLast) + std::string(up ? texts::kUp : down ? texts::kDown : texts::kFlat) +
            " " + decimals(std::fabs(d), 1) + std::string(texts::kPointsSuffix) + "</div>";
  } else {
    delta = "<div class=\"delta\" style=\"color:rgba(255,255,255,.75)\">" + std::string(texts::kFirstRound) + "</div>";
  }
  out += "<div class=\"hero\"><div class=\"hero-donut\">";
  out += svg_score_gauge(score, 120, "rgba(255,255,255,.30)", "#ffffff", "#ffffff", "rgba(255,255,255,.85)");
  out += "</div><div><div class=\"score\">" + decimals(score, 0) + "</div><div class=\"label\">";
  out += texts::kBriefScoreLabel;
  out += std::to_string(samples);
  out += texts::kSamplesTail;
  out += "</div>" + delta + "</div></div>";
  out += "<div class=\"grid\">" + metric_cards_html(metrics) + "</div>";

  // Platforms.
  const json& providers = read_list(metrics, {"score", "byProvider"});
  const std::map<std::string, std::string> colors = provider_colors(metrics);
  std::vector<BarRow> bars;
  std::string rows;
  for (const json& row : providers) {
    const std::string id = read_text(row, {"provider"});
    const std::string name = platform_display_name(id);
    auto color = colors.find(id);
    // Colours are looked up by the raw provider id, not the display name. A platform without one
    // passes nullopt, and the chart falls back to its default blue.
    bars.push_back({name, color == colors.end() ? std::nullopt : std::optional<std::string>(color->second),
                    read_number(row, {"score"})});
    rows += "<tr>" + td(name) + td_html("<b>" + decimals(read_number(row, {"score"}), 0) + "</b>") +
            td_html(percent(read_number(row, {"mentionRate"})) + change_mark(metrics, row)) +
            td(percent(read_number(row, {"firstRate"}))) + td(percent(read_number(row, {"top3Rate"}))) +
            td(rank_or_dash(row)) + td(percent(read_number(row, {"positiveRate"}))) + "</tr>";
  }
  // The 7 has to match the number of cells in the rows above.
  if (providers.empty()) rows = empty_row(7, texts::kNoProbeRows);
  out += "<h2>" + std::string(texts::kBriefPlatforms) + "</h2><div class=\"rank chart-block\">";
  // The list is tested here, although the chart handles an empty one itself, to choose the
  // message. Scores are drawn against a fixed 100, not against the best platform.
  out += providers.empty() ? empty_state_box(texts::kNoPlatforms) : svg_bar_chart(bars, 100, "");
  out += "</div><div class=\"rank\"><table>" + header_row(texts::kBriefPlatformHeaders) + rows + "</table></div>";

  // Trend.
  std::vector<std::optional<double>> values;
  std::vector<std::string> days;
  for (const DayRow& day : day_rows(metrics)) {
    values.emplace_back(day.rate);
    days.push_back(day.date);
  }
  out += "<h2>" + std::string(texts::kBriefTrend) + "</h2><div class=\"rank chart-block\">" +
         svg_trend_chart(values, days) + "</div>";

  // Sentiment.
  const int64_t positive = read_integer(metrics, {"sentimentDist", "positive"});
  const int64_t neutral = read_integer(metrics, {"sentimentDist", "neutral"});
  const int64_t negative = read_integer(metrics, {"sentimentDist", "negative"});
  const __int128 total = static_cast<__int128>(positive) + neutral + negative;
  out += "<h2>" + std::string(texts::kBriefSentiment) + "</h2><div class=\"rank chart-block\">";
  out += total < 1 ? empty_state_box(texts::kNoSentiment)
                   : svg_sentiment_chart({{std::string(texts::kAllAnswers), positive, neutral, negative}}, 690);
  out += "</div>";

  // Conclusions.
  out += "<h2>" + std::string(texts::kBriefConclusions) + "</h2><ul class=\"bullets\">";
  const std::vector<ConclusionItem> items = conclusions(metrics, source_map);
  for (const ConclusionItem& item : items) {
    out += "<li><span class=\"dot\" style=\"background:" + std::string(item.color) + "\"></span>";
    append_xml_escaped(out, item.text);
    out += "</li>";
  }
  if (items.empty()) out += "<li style=\"color:#94a3b8\">" + std::string(texts::kNoConclusions) + "</li>";
  out += "</ul>";

  out += ai_note_html(notes.overview);
  // These two blocks bring their own headings and may be empty, so they are appended without a
  // test.
  out += sources_block(source_map);
  out += audit_block(audit);
  out += page_foot("meta", white_label.name, white_label.footer, texts::kBriefFooter);
  return out;
}

}  // namespace veltora::reports
