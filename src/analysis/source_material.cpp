// Rule texts and prompts of the cited-source analysis.

#include "analysis/source_material.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "analysis/texts.h"
#include "core/numfmt.h"
#include "core/unicode.h"

namespace veltora::analysis {

namespace {

using nlohmann::json;

// Limits the prompt's domain section: a group of 20 domains contributes its first 12, in the order
// the map lists them.
constexpr size_t kPromptDomainsPerGroup = 12;

// A static object, so that member can return a reference to it for an absent key without dangling.
const json& null_json() {
  static const json kNull;
  return kNull;
}

// Returns a reference into obj or to the shared null, so nested lookups can run through absent
// levels without a test at each step. The result is valid just as long as obj is.
const json& member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return null_json();
  auto it = obj.find(key);
  return it == obj.end() ? null_json() : *it;
}

// The unsigned test must come first, because is_number_integer is true for unsigned values too and
// get<int64_t> would turn anything above the signed maximum negative. Fractional numbers and
// numeric strings read as 0, so 3.0 gives 0.
int64_t whole(const json& v) {
  if (v.is_number_unsigned()) return saturating_i64(static_cast<double>(v.get<uint64_t>()));
  if (v.is_number_integer()) return v.get<int64_t>();
  return 0;
}

double share(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

std::string text_or(const json& v, std::string_view fallback) {
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

// The static empty array lets callers loop over a missing list and keep the reference.
const json& list(const json& v) {
  static const json kEmpty = json::array();
  return v.is_array() ? v : kEmpty;
}

// A group's figure: its `total` when that is an integer, else the sum of its domains' counts.
int64_t group_figure(const json& group) {
  const json& total = member(group, "total");
  // An integer total wins even when it is 0 or differs from the domains. Without one, domain
  // counts of 4 and 3 give 7.
  if (total.is_number_integer()) return whole(total);
  int64_t sum = 0;
  for (const json& d : list(member(group, "domains"))) sum += whole(member(d, "count"));
  return sum;
}

std::string url_path(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "/";
  // Starts past the three characters of "://", as the search would otherwise stop at the scheme's
  // own slashes.
  const size_t slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
}

// Blank knowledge yields an empty string, heading included, so callers can append the result
// unconditionally.
std::string brand_block(std::string_view knowledge) {
  if (non_ws_len(knowledge) == 0) return {};
  std::string out(texts::kBrandBackground);
  out.append("\n").append(knowledge).append("\n");
  return out;
}

// The length is deduced from the array, so instruction lines can be added in the texts without a
// change here.
template <size_t N>
std::string joined_lines(const std::string_view (&lines)[N]) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Turns a fraction into a percentage with one decimal: 0.256 becomes 25.6.
std::string percent_text(double rate) { return format_fixed(rate * 100.0, 1); }

}  // namespace

std::string short_cited_url(std::string_view url, std::string_view host) {
  return std::string(host) + url_path(url);
}

std::string citation_summary_markdown(const json& map) {
  const int64_t total = whole(member(map, "totalCitations"));
  // A missing or zero total would otherwise be a division by zero in the percentages below.
  const int64_t divisor = std::max<int64_t>(1, total);
  std::vector<std::string> lines;
  lines.push_back(fmt::format(fmt::runtime(texts::kSrcRuleTotal), total));

  // Absence is kept apart from zero: a count of 0 still gets its line, while a missing count gets
  // none.
  const json& own_json = member(member(member(map, "ownSite"), "stat"), "citations");
  std::optional<int64_t> own;
  if (own_json.is_number_integer()) own = whole(own_json);
  if (own) lines.push_back(fmt::format(fmt::runtime(texts::kSrcRuleOwn), *own, truncating_percent(*own, divisor)));

  const json& competitors = list(member(map, "competitorSites"));
  if (!competitors.empty()) {
    const json* strongest = nullptr;
    int64_t best = 0;
    for (const json& c : competitors) {
      const int64_t n = whole(member(member(c, "stat"), "citations"));
      // Ties go to the later site: with counts 5, 9 and 9 the third is named. The null test takes
      // the first site whatever its count, so the pointer is set after the loop.
      if (strongest == nullptr || n >= best) {
        strongest = &c;
        best = n;
      }
    }
    const std::string name = text_or(member(*strongest, "name"), "?");
    // An equal count is worded as not below, so 9 against 9 passes. A missing own count takes the
    // below wording.
    const std::string comparison =
        own && *own >= best ? fmt::format(fmt::runtime(texts::kSrcRuleNotBelow), name, best)
                            : fmt::format(fmt::runtime(texts::kSrcRuleBelow), name, best);
    lines.push_back(fmt::format(fmt::runtime(texts::kSrcRuleCompare), comparison));
  }

  std::vector<std::pair<std::string, int64_t>> categories;
  for (const json& g : list(member(map, "groups"))) {
    const json& category = member(g, "category");
    // Groups without a text category are left out here, whereas the prompt lists them under "?".
    if (!category.is_string()) continue;
    categories.emplace_back(category.get<std::string>(), group_figure(g));
  }
  // Largest first, with equal figures kept in map order. The check on the front entry below
  // depends on this sort.
  std::stable_sort(categories.begin(), categories.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (!categories.empty()) {
    std::string entries;
    for (const auto& [name, figure] : categories) {
      if (!entries.empty()) entries += texts::kNameSeparator;
      // Percentages are cut to whole numbers, so they need not add up to 100: three groups of 1
      // out of 3 show 33 each.
      entries += fmt::format(fmt::runtime(texts::kSrcRuleCategoryEntry), name, figure,
                             truncating_percent(figure, divisor));
    }
    lines.push_back(fmt::format(fmt::runtime(texts::kSrcRuleCategories), entries));
    // The signal appears when the catch-all category leads the sorted list, not merely when it is
    // present.
    if (categories.front().first == texts::kSrcOtherCategory) {
      const int64_t figure = categories.front().second;
      lines.push_back(
          fmt::format(fmt::runtime(texts::kSrcRuleOtherSignal), truncating_percent(figure, divisor), figure));
    }
  }
  lines.emplace_back(texts::kSrcRuleBaseline);

  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string top_cited_summary_markdown(const json& top) {
  const json& items = list(member(top, "items"));
  if (items.empty()) return std::string(texts::kTopRuleNone);
  int64_t divisor = whole(member(top, "totalRefs"));
  // Just zero is replaced here; a negative total is kept and handled by the percentage step below.
  if (divisor == 0) divisor = 1;

  // Nothing is sorted in this function: the first item is taken as the leader and the first three
  // as the top, so the list has to arrive with the highest counts first.
  const json& first = items.front();
  const std::string host = text_or(member(first, "host"), "");
  std::string out = fmt::format(fmt::runtime(texts::kTopRuleHead), host,
                                url_path(text_or(member(first, "url"), "")), whole(member(first, "count")));
  int64_t top3 = 0;
  for (size_t i = 0; i < items.size() && i < 3; ++i) top3 += whole(member(items[i], "count"));
  // Integer percent as value * 100 / divisor, whatever the divisor's sign.
  const int64_t pct = divisor > 0 ? truncating_percent(top3, divisor) : (top3 * 100) / divisor;
  out += '\n';
  out += fmt::format(fmt::runtime(texts::kTopRuleTop3), top3, pct);
  // The set counts distinct hosts. Items without a host share the empty string and add one site
  // between them.
  std::set<std::string> hosts;
  for (const json& item : items) hosts.insert(text_or(member(item, "host"), ""));
  out += '\n';
  out += fmt::format(fmt::runtime(texts::kTopRuleSites), hosts.size());
  out += '\n';
  out += texts::kTopRuleBaseline;
  return out;
}

std::string source_analysis_material(const json& map, std::string_view knowledge) {
  std::string out(texts::kSrcPromptHead);
  out += '\n';
  out += fmt::format(fmt::runtime(texts::kSrcPromptTotal), whole(member(map, "totalCitations")));
  out += '\n';
  out += texts::kSrcPromptSites;
  out += '\n';
  // Tests for the key, not its content: an ownSite of null still produces a line with "-", 0 and
  // 0.0, while an absent key produces none.
  if (map.is_object() && map.contains("ownSite")) {
    const json& stat = member(member(map, "ownSite"), "stat");
    out += fmt::format(fmt::runtime(texts::kSrcPromptOwn), text_or(member(stat, "domain"), "-"),
                       whole(member(stat, "citations")), percent_text(share(member(stat, "share"))));
    out += '\n';
  }
  for (const json& c : list(member(map, "competitorSites"))) {
    const json& stat = member(c, "stat");
    out += fmt::format(fmt::runtime(texts::kSrcPromptCompetitor), text_or(member(c, "name"), "?"),
                       text_or(member(stat, "domain"), "-"), whole(member(stat, "citations")),
                       percent_text(share(member(stat, "share"))));
    out += '\n';
  }
  out += texts::kSrcPromptCategories;
  out += '\n';
  const json& groups = list(member(map, "groups"));
  for (const json& g : groups) {
    const int64_t figure = group_figure(g);
    // Empty groups are dropped from this section only; their domains can still appear in the next
    // one.
    if (figure < 1) continue;
    out += fmt::format(fmt::runtime(texts::kSrcPromptCategory), text_or(member(g, "category"), "?"), figure);
    out += '\n';
  }
  out += texts::kSrcPromptDomains;
  out += '\n';
  for (const json& g : groups) {
    const std::string category = text_or(member(g, "category"), "-");
    const json& domains = list(member(g, "domains"));
    for (size_t i = 0; i < domains.size() && i < kPromptDomainsPerGroup; ++i) {
      out += fmt::format(fmt::runtime(texts::kSrcPromptDomain), text_or(member(domains[i], "domain"), "-"), category,
                         whole(member(domains[i], "count")));
      out += '\n';
    }
  }
  out += '\n';
  // The knowledge block ends with its own newline, so the instructions start on a fresh line with
  // or without it.
  out += brand_block(knowledge);
  out += joined_lines(texts::kSrcPromptInstructions);
  return out;
}

// Every listed item goes into the prompt with no cap, so the caller's list length determines the
// prompt's size.
std::string top_cited_analysis_material(const json& top, std::string_view knowledge) {
  std::string out(texts::kTopPromptHead);
  out += '\n';
  out += fmt::format(fmt::runtime(texts::kTopPromptTotals), whole(member(top, "totalRefs")),
                     whole(member(top, "uniqueUrls")));
  out += '\n';
  for (const json& item : list(member(top, "items"))) {
    out += fmt::format(fmt::runtime(texts::kTopPromptItem), text_or(member(item, "host"), "-"),
                       url_path(text_or(member(item, "url"), "")), whole(member(item, "count")));
    out += '\n';
  }
  out += '\n';
  out += brand_block(knowledge);
  out += joined_lines(texts::kTopPromptInstructions);
  return out;
}

}  // namespace veltora::analysis
