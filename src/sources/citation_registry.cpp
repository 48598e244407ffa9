#include "sources/citation_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "analysis/verdict.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "sources/categories.h"
#include "sources/competitor_sites.h"
#include "sources/texts.h"

namespace veltora::sources {

namespace {

using nlohmann::json;
constexpr const char* kLogTarget = "veltora_lib::sources::citation_registry";

// Where a citation stands in the answers' time order: answer time, answer row, place in its list.
struct Sight {
  int64_t time = 0;
  int64_t row = 0;
  size_t place = 0;
  auto operator<=>(const Sight&) const = default;
};

// Answers are read in storage order; what depends on the time order (the table's order, each
// URL's platform order) is kept as the earliest sight and sorted at the end.
struct UrlEntry {
  std::string url;
  Sight first;
  int64_t count = 0;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  std::vector<std::pair<uint32_t, Sight>> providers;  // platform number, its earliest sight
  int64_t brand_hits = 0;
  std::vector<int64_t> term_hits;  // by competitor term, sized on the first hit
};

struct UrlHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct UrlTable {
  std::vector<UrlEntry> entries;
  std::unordered_map<std::string, size_t, UrlHash, std::equal_to<>> index;

  UrlEntry& at(std::string_view url, const Sight& sight) {
    auto it = index.find(url);
    if (it == index.end()) {
      it = index.emplace(std::string(url), entries.size()).first;
      entries.push_back({std::string(url), sight, 0, sight.time, sight.time, {}, 0, {}});
    }
    UrlEntry& e = entries[it->second];
    e.first = std::min(e.first, sight);
    return e;
  }
};

// What one answer's text says, worked out once and added for each of its citations.
struct AnswerMentions {
  bool brand = false;
  std::vector<size_t> terms;  // matching competitor terms, in term order
};

AnswerMentions mentions_in(std::string_view content, const std::vector<std::string>& brand,
                           const std::vector<std::pair<std::string, std::string>>& competitors) {
  AnswerMentions found;
  const std::string lowered = lower_full(content);
  found.brand = std::any_of(brand.begin(), brand.end(),
                            [&](const std::string& term) { return lowered.find(term) != std::string::npos; });
  for (size_t i = 0; i < competitors.size(); ++i) {
    if (lowered.find(competitors[i].first) != std::string::npos) found.terms.push_back(i);
  }
  return found;
}

CompetitorHosts readable_competitor_hosts(db::DbPool& pool, const std::string& project_id) {
  try {
    return competitor_hosts(db::load_competitor_sites(pool, project_id));
  } catch (const std::exception& e) {
    // The registry still serves without competitor hosts.
    VLOG_WARN(kLogTarget, texts::kLogCompetitorSitesUnread, e.what());
    return {};
  }
}

json entry_json(const UrlEntry& e, const std::optional<std::string>& own, const CompetitorHosts& competitors,
               const std::vector<std::string>& provider_names,
               const std::vector<std::pair<std::string, std::string>>& terms) {
  const std::string domain = normalize_domain(e.url).value_or("");
  const OwnerClass owner = owner_class(domain, own, competitors);
  auto competitor = competitors.find(domain);
  std::vector<std::pair<uint32_t, Sight>> by_sight = e.providers;
  std::sort(by_sight.begin(), by_sight.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  json providers = json::array();
  for (const auto& [p, sight] : by_sight) providers.push_back(provider_names[p]);
  // Keyed by name: "own" for the brand, each competitor's name summed over its terms.
  std::map<std::string, int64_t> hits;
  if (e.brand_hits) hits["own"] += e.brand_hits;
  for (size_t t = 0; t < e.term_hits.size(); ++t) {
    if (e.term_hits[t]) hits[terms[t].second] += e.term_hits[t];
  }
  return {{"url", e.url},
          {"domain", domain},
          {"category", classify_domain_category(domain).value_or(kOtherCategory)},
          {"owner", owner.kind == OwnerClass::Kind::Own          ? "own"
                    : owner.kind == OwnerClass::Kind::Competitor ? "competitor"
                                                                 : "third"},
          {"competitorName", competitor == competitors.end() ? json(nullptr) : json(competitor->second)},
          {"count", e.count},
          {"providers", providers},
          {"firstSeen", e.first_seen},
          {"lastSeen", e.last_seen},
          {"brandHits", hits.empty() ? json::object() : json(hits)}};
}

}  // namespace

std::vector<std::string> parse_name_list(std::string_view stored) {
  std::vector<std::string> names;
  for (const std::string& name : analysis::parse_name_list(stored)) {
    std::string_view trimmed = trim_ws(name);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return names;
}

std::vector<std::string> brand_terms(std::string_view brand_name, std::string_view aliases) {
  const std::string_view brand = trim_ws(brand_name);
  std::vector<std::string> raw{std::string(brand)};
  for (std::string& alias : parse_name_list(aliases)) raw.push_back(std::move(alias));
  if (scalar_len(brand) >= 4) raw.emplace_back(take_scalars(brand, 3));
  std::vector<std::string> terms;
  for (const std::string& term : raw) {
    std::string lowered = lower_full(term);
    if (!lowered.empty()) terms.push_back(std::move(lowered));
  }
  return terms;
}

json citation_registry(db::DbPool& pool, const std::string& project_id, std::optional<int64_t> since_ts) {
  const int64_t since = since_ts.value_or(0);
  UrlTable table;
  std::optional<std::string> own;
  CompetitorHosts competitors;
  std::vector<std::string> brand;
  std::vector<std::pair<std::string, std::string>> competitor_terms;
  bool profile_read = false;

  std::vector<std::string> provider_names;
  auto conn = pool.acquire();
  // One row per answer, in storage order (no sort has to carry the answer texts).
  auto answer = conn->prepare(
      "SELECT s.rowid, pr.provider, s.created_at, s.content, s.citations FROM answer_snapshots s "
      "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?1 AND (?2 <= 0 OR s.created_at >= ?2) "
      "AND s.citations IS NOT NULL AND s.citations != '[]'");
  answer.bind_all(project_id, since);
  // A list that is not plain strings is read the way SQLite's json_each reads it (a malformed
  // list reads as empty instead of failing).
  auto elements = conn->prepare(
      "SELECT value FROM json_each(CASE WHEN json_valid(?1) THEN ?1 ELSE '[]' END) ORDER BY id");
  std::vector<std::string_view> views;
  std::vector<std::string> owned;
  while (answer.step()) {
    const std::string citations = answer.text(4);
    views.clear();
    if (!plain_string_list_views(citations, views)) {
      views.clear();
      owned.clear();
      elements.reset();
      elements.bind(1, citations);
      while (elements.step()) owned.push_back(elements.text(0));
      views.assign(owned.begin(), owned.end());
    }
    if (views.empty()) continue;
    if (!profile_read) {
      // Read only once a citation is known to exist, as an empty window reads nothing else.
      const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
      own = normalize_domain(profile.website);
      competitors = readable_competitor_hosts(pool, project_id);
      brand = brand_terms(profile.brand_name, profile.aliases);
      for (std::string& name : parse_name_list(profile.competitors)) {
        competitor_terms.emplace_back(lower_full(name), std::move(name));
      }
      profile_read = true;
    }
    const int64_t row = answer.int64(0);
    const std::string provider_name = answer.text(1);
    auto named = std::find(provider_names.begin(), provider_names.end(), provider_name);
    if (named == provider_names.end()) named = provider_names.insert(named, provider_name);
    const auto provider = static_cast<uint32_t>(named - provider_names.begin());
    const int64_t time = answer.int64(2);
    const AnswerMentions mentioned = mentions_in(answer.text(3), brand, competitor_terms);
    for (size_t place = 0; place < views.size(); ++place) {
      const Sight sight{time, row, place};
      UrlEntry& e = table.at(views[place], sight);
      ++e.count;
      e.first_seen = std::min(e.first_seen, time);
      e.last_seen = std::max(e.last_seen, time);
      auto seen = std::find_if(e.providers.begin(), e.providers.end(),
                               [&](const auto& p) { return p.first == provider; });
      if (seen == e.providers.end()) {
        e.providers.emplace_back(provider, sight);
      } else {
        seen->second = std::min(seen->second, sight);
      }
      if (mentioned.brand) ++e.brand_hits;
      if (!mentioned.terms.empty() && e.term_hits.empty()) e.term_hits.resize(competitor_terms.size());
      for (size_t t : mentioned.terms) ++e.term_hits[t];
    }
  }
  if (table.entries.empty()) return {{"empty", true}, {"items", json::array()}};

  // The order of first citation in time, then most cited first; equal counts keep that order.
  std::vector<const UrlEntry*> ranked;
  ranked.reserve(table.entries.size());
  for (const UrlEntry& e : table.entries) ranked.push_back(&e);
  std::sort(ranked.begin(), ranked.end(), [](const UrlEntry* a, const UrlEntry* b) { return a->first < b->first; });
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const UrlEntry* a, const UrlEntry* b) { return a->count > b->count; });
  json items = json::array();
  for (size_t i = 0; i < ranked.size() && i < kRegistryItemLimit; ++i) {
    items.push_back(entry_json(*ranked[i], own, competitors, provider_names, competitor_terms));
  }
  return {{"empty", false}, {"totalUrls", ranked.size()}, {"items", std::move(items)}};
}

}  // namespace veltora::sources
