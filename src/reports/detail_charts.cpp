/*
 * Holds two independent builders. The radar spaces its axes evenly round a fixed centre and draws
 * rings, labelled axes, the score polygon and its dots in that order, all with one angle function.
 * The other gathers hosts from three parts of the source map, keeps one entry for each host, and
 * returns ranked rows in the form the bar chart takes.
 */
#include "reports/detail_charts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/markup.h"
#include "reports/numbers.h"
#include "reports/read.h"
#include "reports/texts.h"

namespace veltora::reports {

using nlohmann::json;

namespace {

constexpr double kCx = 200, kCy = 142, kOuter = 88, kLabelRadius = 106;

// Starts at the top and, because y grows downwards, runs clockwise: with four axes the order is
// top, right, bottom, left.
double axis_angle(size_t i, size_t n) {
  return 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n) - std::numbers::pi / 2;
}

std::string radar_point(double radius, double angle) {
  return rounded(kCx + radius * std::cos(angle)) + "," + rounded(kCy + radius * std::sin(angle));
}

std::string radar_points(const std::vector<double>& radii) {
  std::string out;
  for (size_t i = 0; i < radii.size(); ++i) {
    if (i) out += ' ';
    out += radar_point(radii[i], axis_angle(i, radii.size()));
  }
  return out;
}

}  // namespace

std::string sentiment_radar_svg(const std::vector<AspectRow>& rows) {
  // With fewer than three axes the points enclose no area.
  if (rows.size() < 3) return empty_state_box(texts::kNoAspects);
  const size_t n = rows.size();
  std::string out = svg_root(400, 272);
  // The rings lie at 22, 44, 66 and 88, the last being kOuter, so they mark scores of 25, 50, 75
  // and 100.
  for (int k = 1; k <= 4; ++k) {
    out += "<polygon points=\"" + radar_points(std::vector<double>(n, 22.0 * k)) + "\" fill=\"none\" stroke=\"";
    out += k < 4 ? "#eef2f7" : "#dbe4ef";
    out += "\" stroke-width=\"1\"/>";
  }
  for (size_t i = 0; i < n; ++i) {
    const double a = axis_angle(i, n);
    out += "<line x1=\"200\" y1=\"142\" x2=\"" + rounded(kCx + kOuter * std::cos(a)) + "\" y2=\"" +
           rounded(kCy + kOuter * std::sin(a)) + "\" stroke=\"#eef2f7\" stroke-width=\"1\"/>";
    const double c = std::cos(a);
    // Side labels run away from the figure, not back over it; those near the vertical are centred.
    const std::string_view anchor = c < -0.25 ? "end" : c > 0.25 ? "start" : "middle";
    append_text(out, std::round(kCx + kLabelRadius * c), std::round(kCy + kLabelRadius * std::sin(a) + 4), 12,
                "#475569", anchor, "400", rows[i].label);
  }
  std::vector<double> radii;
  for (const AspectRow& row : rows) {
    // A score of 75 gives a radius of 66; the clamp keeps the polygon inside the outer ring.
    radii.push_back(kOuter * std::min(1.0, std::max(0.0, finite_or_zero(row.score) / 100)));
  }
  out += "<polygon points=\"" + radar_points(radii) +
         "\" fill=\"rgba(29,103,240,.14)\" stroke=\"#1d67f0\" stroke-width=\"2\"/>";
  for (size_t i = 0; i < n; ++i) {
    const double a = axis_angle(i, n);
    out += "<circle cx=\"" + rounded(kCx + radii[i] * std::cos(a)) + "\" cy=\"" + rounded(kCy + radii[i] * std::sin(a)) +
           "\" r=\"3\" fill=\"#1d67f0\" stroke=\"#fff\" stroke-width=\"1\"/>";
  }
  out += "</svg>";
  return out;
}

std::vector<BarRow> domain_citation_bars(const json& source_map) {
  struct Entry {
    int64_t count;
    std::string_view color;
  };
  std::map<std::string, Entry> hosts;  // by host, so equal counts come out in host order
  auto add = [&](const std::string& host, int64_t count, std::string_view color) {
    if (host.empty()) return;
    auto [it, inserted] = hosts.try_emplace(host, Entry{std::max<int64_t>(count, 0), color});
    // A host found again keeps its largest count, not a sum, with the colour of the list that gave
    // it. Ties keep the first colour, so the order of the calls below matters: own site at 5 and a
    // group at 7 gives 7 in the group's colour.
    if (!inserted && count > it->second.count) it->second = {count, color};
  };
  if (has_member(source_map, {"ownSite"})) {
    add(read_text(source_map, {"ownSite", "stat", "domain"}), read_integer(source_map, {"ownSite", "stat", "citations"}),
        "#1d67f0");
  }
  for (const json& site : read_list(source_map, {"competitorSites"})) {
    add(read_text(site, {"stat", "domain"}), read_integer(site, {"stat", "citations"}), "#f59e0b");
  }
  for (const json& group : read_list(source_map, {"groups"})) {
    for (const json& domain : read_list(group, {"domains"})) {
      add(read_text(domain, {"domain"}), read_integer(domain, {"count"}), "#0ea5e9");
    }
  }
  std::vector<std::pair<std::string, Entry>> ranked(hosts.begin(), hosts.end());
  // The sort has to be stable, or hosts with equal counts could lose the order the map gave them.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  if (ranked.size() > 8) ranked.resize(8);
  std::vector<BarRow> rows;
  for (const auto& [host, entry] : ranked) {
    rows.push_back({host, std::string(entry.color), static_cast<double>(entry.count)});
  }
  return rows;
}

}  // namespace veltora::reports
