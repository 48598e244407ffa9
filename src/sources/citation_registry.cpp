#include "sources/citation_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "analysis/verdict.h"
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

struct UrlEntry {
  std::string url;
  int64_t count = 0;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  std::vector<std::string> providers;  // in order of first citation
  std::map<std::string, int64_t> hits;  // "own" and competitor names
};

// The URL table in order of first sight, so equal counts keep a repeatable order.
struct UrlTable {
  std::vector<UrlEntry> entries;
  std::unordered_map<std::string, size_t> index;

  UrlEntry& at(const std::string& url, int64_t time) {
    auto [it, added] = index.emplace(url, entries.size());
    if (added) entries.push_back({url, 0, time, time, {}, {}});
    return entries[it->second];
  }
};

// What one answer's text says, worked out once and added for each of its citations.
struct AnswerMentions {
  bool brand = false;
  std::vector<const std::string*> competitors;  // one per matching term, in term order
};

AnswerMentions mentions_in(std::string_view content, const std::vector<std::string>& brand,
                           const std::vector<std::pair<std::string, std::string>>& competitors) {
  AnswerMentions found;
  const std::string lowered = lower_full(content);
  found.brand = std::any_of(brand.begin(), brand.end(),
                            [&](const std::string& term) { return lowered.find(term) != std::string::npos; });
  for (const auto& [term, name] : competitors) {
    if (lowered.find(term) != std::string::npos) found.competitors.push_back(&name);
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

json entry_json(const UrlEntry& e, const std::optional<std::string>& own, const CompetitorHosts& competitors) {
  const std::string domain = normalize_domain(e.url).value_or("");
  const OwnerClass owner = owner_class(domain, own, competitors);
  auto competitor = competitors.find(domain);
  return {{"url", e.url},
          {"domain", domain},
          {"category", classify_domain_category(domain).value_or(kOtherCategory)},
          {"owner", owner.kind == OwnerClass::Kind::Own          ? "own"
                    : owner.kind == OwnerClass::Kind::Competitor ? "competitor"
                                                                 : "third"},
          {"competitorName", competitor == competitors.end() ? json(nullptr) : json(competitor->second)},
          {"count", e.count},
          {"providers", e.providers},
          {"firstSeen", e.first_seen},
          {"lastSeen", e.last_seen},
          {"brandHits", e.hits.empty() ? json::object() : json(e.hits)}};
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

  auto conn = pool.acquire();
  // One row per answer in time order; its citation elements as SQLite's json_each reads them (a
  // malformed list reads as empty instead of failing the whole statement).
  auto answers = conn->prepare(
      "SELECT pr.provider, s.created_at, s.content, s.citations FROM answer_snapshots s "
      "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?1 AND (?2 <= 0 OR s.created_at >= ?2) "
      "AND s.citations IS NOT NULL AND s.citations != '[]' ORDER BY s.created_at, s.rowid");
  auto elements = conn->prepare(
      "SELECT value FROM json_each(CASE WHEN json_valid(?1) THEN ?1 ELSE '[]' END) ORDER BY id");
  answers.bind_all(project_id, since);
  std::vector<std::string> urls;
  while (answers.step()) {
    elements.reset();
    elements.bind(1, answers.text(3));
    urls.clear();
    while (elements.step()) urls.push_back(elements.text(0));
    if (urls.empty()) continue;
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
    const std::string provider = answers.text(0);
    const int64_t time = answers.int64(1);
    const AnswerMentions mentioned = mentions_in(answers.text(2), brand, competitor_terms);
    for (const std::string& url : urls) {
      UrlEntry& e = table.at(url, time);
      ++e.count;
      e.first_seen = std::min(e.first_seen, time);
      e.last_seen = std::max(e.last_seen, time);
      if (std::find(e.providers.begin(), e.providers.end(), provider) == e.providers.end()) {
        e.providers.push_back(provider);
      }
      if (mentioned.brand) ++e.hits["own"];
      for (const std::string* name : mentioned.competitors) ++e.hits[*name];
    }
  }
  if (table.entries.empty()) return {{"empty", true}, {"items", json::array()}};

  std::vector<const UrlEntry*> order;
  order.reserve(table.entries.size());
  for (const UrlEntry& e : table.entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const UrlEntry* a, const UrlEntry* b) { return a->count > b->count; });
  json items = json::array();
  for (size_t i = 0; i < order.size() && i < kRegistryItemLimit; ++i) {
    items.push_back(entry_json(*order[i], own, competitors));
  }
  return {{"empty", false}, {"totalUrls", order.size()}, {"items", std::move(items)}};
}

}  // namespace veltora::sources
