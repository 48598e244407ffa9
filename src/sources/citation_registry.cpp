#include "sources/citation_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "analysis/verdict.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/side_by_side.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/probe_runs.h"
#include "database/repos/projects.h"
#include "database/unmapped_reads.h"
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
// URL's platform order) is kept as the earliest sight and sorted at the end. The earliest sight's
// time is the URL's first citation time.
struct UrlEntry {
  Sight first;
  int64_t count = 0;
  int64_t last_seen = 0;
  std::vector<std::pair<uint32_t, Sight>> providers;  // platform number, its earliest sight
  int64_t brand_hits = 0;
  std::vector<int64_t> term_hits;  // by competitor term, sized on the first hit
};

using UrlEntries = TextMap<UrlEntry>;  // by URL
using CitedUrl = UrlEntries::value_type;

// The number of platform `name` in `names`, added at the end when new.
uint32_t platform_number(std::vector<std::string>& names, const std::string& name) {
  auto named = std::find(names.begin(), names.end(), name);
  if (named == names.end()) named = names.insert(named, name);
  return static_cast<uint32_t>(named - names.begin());
}

// Keeps the earliest sighting of each platform.
void note_platform(UrlEntry& e, uint32_t platform, const Sight& sight) {
  auto seen = std::find_if(e.providers.begin(), e.providers.end(), [&](const auto& p) { return p.first == platform; });
  if (seen == e.providers.end()) {
    e.providers.emplace_back(platform, sight);
  } else {
    seen->second = std::min(seen->second, sight);
  }
}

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

json entry_json(const CitedUrl& cited, const std::optional<std::string>& own, const CompetitorHosts& competitors,
               const std::vector<std::string>& provider_names,
               const std::vector<std::pair<std::string, std::string>>& terms) {
  const auto& [url, e] = cited;
  const std::string domain = normalize_domain(url).value_or("");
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
  return {{"url", url},
          {"domain", domain},
          {"category", classify_domain_category(domain).value_or(kOtherCategory)},
          {"owner", owner.kind == OwnerClass::Kind::Own          ? "own"
                    : owner.kind == OwnerClass::Kind::Competitor ? "competitor"
                                                                 : "third"},
          {"competitorName", competitor == competitors.end() ? json(nullptr) : json(competitor->second)},
          {"count", e.count},
          {"providers", providers},
          {"firstSeen", e.first.time},
          {"lastSeen", e.last_seen},
          {"brandHits", hits.empty() ? json::object() : json(hits)}};
}

// The project's profile as the registry reads it.
struct ProfileTerms {
  std::optional<std::string> own;
  CompetitorHosts competitors;
  std::vector<std::string> brand;
  std::vector<std::pair<std::string, std::string>> competitor_terms;
};

ProfileTerms read_profile_terms(db::DbPool& pool, const std::string& project_id) {
  ProfileTerms terms;
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  terms.own = normalize_domain(profile.website);
  terms.competitors = readable_competitor_hosts(pool, project_id);
  terms.brand = brand_terms(profile.brand_name, profile.aliases);
  for (std::string& name : parse_name_list(profile.competitors)) {
    terms.competitor_terms.emplace_back(lower_full(name), std::move(name));
  }
  return terms;
}

// Whether some answer in the window cites at least one element, as the passes below read the lists.
bool window_has_citation(db::DbPool& pool, const std::string& project_id, int64_t since) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT 1 FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?1 "
      "AND (?2 <= 0 OR s.created_at >= ?2) AND s.citations IS NOT NULL AND s.citations != '[]' "
      "AND EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(s.citations) THEN s.citations ELSE '[]' END)) "
      "LIMIT 1");
  st.bind_all(project_id, since);
  return st.step();
}

// The registry's one table, filled by the readers of all batches: everything an answer adds
// (counts, hits, earliest sightings, the widest span) combines in any order into what one pass over
// all answers in time order gives, so no reader holds a table of its own. Split by URL into parts
// with a lock each, so readers seldom wait for one another.
class SharedTable {
 public:
  uint32_t platform(const std::string& name) {
    std::lock_guard hold(names_lock_);
    return platform_number(names_, name);
  }

  // Adds one citation of an answer.
  void add(std::string_view url, const Sight& sight, uint32_t platform, const AnswerMentions& mentioned,
           size_t term_count) {
    const size_t hash = TextHash{}(url);
    Part& part = parts_[hash % kParts];
    std::lock_guard hold(part.lock);
    auto it = part.entries.find(url);
    if (it == part.entries.end()) {
      it = part.entries.emplace(std::string(url), UrlEntry{sight, 0, sight.time, {}, 0, {}}).first;
    }
    UrlEntry& e = it->second;
    e.first = std::min(e.first, sight);
    ++e.count;
    e.last_seen = std::max(e.last_seen, sight.time);
    note_platform(e, platform, sight);
    if (mentioned.brand) ++e.brand_hits;
    if (!mentioned.terms.empty() && e.term_hits.empty()) e.term_hits.resize(term_count);
    for (size_t t : mentioned.terms) ++e.term_hits[t];
  }

  // Once every reader has ended.
  std::vector<const CitedUrl*> entries() const {
    std::vector<const CitedUrl*> out;
    size_t total = 0;
    for (const Part& part : parts_) total += part.entries.size();
    out.reserve(total);
    for (const Part& part : parts_) {
      for (const CitedUrl& cited : part.entries) out.push_back(&cited);
    }
    return out;
  }
  const std::vector<std::string>& platform_names() const { return names_; }

 private:
  static constexpr size_t kParts = 32;
  struct Part {
    std::mutex lock;
    UrlEntries entries;
  };
  std::array<Part, kParts> parts_;
  std::mutex names_lock_;
  std::vector<std::string> names_;  // by platform number
};

// Adds the answers of one batch of runs (a JSON array of run ids) to `out`, each answer as it is
// read: its text is lower-cased once, and only that one answer is held.
void read_batch(db::DbPool& pool, const std::string& project_id, int64_t since, const std::string& run_ids,
                const ProfileTerms& terms, SharedTable& out) {
  auto conn = pool.acquire();
  const db::UnmappedReads unmapped(*conn);
  // One row per answer, in storage order (no sort has to carry the answer texts).
  auto answer = conn->prepare(
      "SELECT s.rowid, pr.provider, s.created_at, s.content, s.citations FROM answer_snapshots s "
      "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?1 AND (?2 <= 0 OR s.created_at >= ?2) "
      "AND s.citations IS NOT NULL AND s.citations != '[]' AND pr.id IN (SELECT value FROM json_each(?3))");
  answer.bind_all(project_id, since, run_ids);
  // A list that is not plain strings is read the way SQLite's json_each reads it (a malformed
  // list reads as empty instead of failing).
  auto elements = conn->prepare(
      "SELECT value FROM json_each(CASE WHEN json_valid(?1) THEN ?1 ELSE '[]' END) ORDER BY id");
  std::vector<std::string_view> views;
  std::vector<std::string> owned;
  std::optional<std::string> provider_name;  // of the previous answer, mostly the same
  uint32_t provider = 0;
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
    const int64_t row = answer.int64(0);
    std::string name = answer.text(1);
    if (name != provider_name) {
      provider = out.platform(name);
      provider_name = std::move(name);
    }
    const int64_t time = answer.int64(2);
    const AnswerMentions mentioned = mentions_in(answer.text(3), terms.brand, terms.competitor_terms);
    for (size_t place = 0; place < views.size(); ++place) {
      out.add(views[place], Sight{time, row, place}, provider, mentioned, terms.competitor_terms.size());
    }
  }
}

// Batches of runs read side by side: lower-casing the answer texts is most of the work.
constexpr size_t kRegistryBatches = 3;

}  // namespace

std::vector<std::string> parse_name_list(std::string_view stored) {
  std::vector<std::string> names;
  for (const std::string& name : db::parse_name_list(stored)) {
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
  // The profile is read only when a citation exists, as an empty window reads nothing else.
  if (!window_has_citation(pool, project_id, since)) return {{"empty", true}, {"items", json::array()}};
  const ProfileTerms terms = read_profile_terms(pool, project_id);
  std::vector<std::string> run_ids = db::project_run_id_batches(pool, project_id, kRegistryBatches);
  SharedTable shared;
  run_side_by_side(run_ids.size(), [&](size_t i) { read_batch(pool, project_id, since, run_ids[i], terms, shared); });
  std::vector<const CitedUrl*> ranked = shared.entries();
  if (ranked.empty()) return {{"empty", true}, {"items", json::array()}};
  const std::vector<std::string>& provider_names = shared.platform_names();
  const std::optional<std::string>& own = terms.own;
  const CompetitorHosts& competitors = terms.competitors;
  const std::vector<std::pair<std::string, std::string>>& competitor_terms = terms.competitor_terms;

  // The order of first citation in time, then most cited first; equal counts keep that order.
  std::sort(ranked.begin(), ranked.end(),
            [](const CitedUrl* a, const CitedUrl* b) { return a->second.first < b->second.first; });
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const CitedUrl* a, const CitedUrl* b) { return a->second.count > b->second.count; });
  json items = json::array();
  for (size_t i = 0; i < ranked.size() && i < kRegistryItemLimit; ++i) {
    items.push_back(entry_json(*ranked[i], own, competitors, provider_names, competitor_terms));
  }
  return {{"empty", false}, {"totalUrls", ranked.size()}, {"items", std::move(items)}};
}

}  // namespace veltora::sources
