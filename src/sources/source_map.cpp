/*
 * Turns the URLs cited in a project's answers into one JSON document of counts by host, category,
 * owner and platform, plus weekly figures. build_source_map loads the owners first, streams the
 * answers through CitationPass, and folds the resulting rows into a host table and a total. Each
 * host then gets one category, from the stored classes and, if asked for, a fresh model reply,
 * before the build functions cut and order their sections. Those sections share the table, the
 * total and the category map, so all three must be complete before the first section is built.
 */
#include "sources/source_map.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/text_keys.h"
#include "database/pool.h"
#include "database/repos/citations.h"
#include "database/repos/projects.h"
#include "database/settings.h"
#include "sources/competitor_sites.h"
#include "sources/texts.h"

namespace veltora::sources {

namespace {

using nlohmann::json;
constexpr const char* kLogTarget = "veltora_lib::sources::source_map";
constexpr size_t kGroupDomains = 12;
constexpr size_t kTopDomains = 10;
constexpr size_t kCellDomains = 10;
constexpr float kClassifyTemperature = 0.2f;
constexpr uint32_t kClassifyMaxTokens = 600;

// The citations of one host summed over the platforms. Rows arrive sorted by platform, so the
// provider list is in name order too.
struct HostStat {
  int64_t count = 0;
  std::vector<std::string> providers;  // in row order, each once
};

// Host -> stat, iterated in host byte order so every order the document leaves open repeats.
using HostTable = std::map<std::string, HostStat>;

// A sortable view of a host. The pointer borrows a map key or a row's domain, so that container
// must outlive the view and must not be changed meanwhile.
struct CountedHost {
  const std::string* host;
  int64_t count;
};

// Highest count first; equal counts keep their (host byte) order.
void sort_by_count(std::vector<CountedHost>& hosts) {
  // The sort has to be stable: callers fill the list from a HostTable, and that byte order is the
  // only tie-break for equal counts.
  std::stable_sort(hosts.begin(), hosts.end(),
                   [](const CountedHost& a, const CountedHost& b) { return a.count > b.count; });
}

// A fraction from 0 to 1, not a percentage: 3 of 12 gives 0.25. A total of 0 gives 0 instead of a
// division by zero.
double share_of(int64_t count, int64_t total) {
  return total > 0 ? static_cast<double>(count) / static_cast<double>(total) : 0.0;
}

// A host nobody cited still gets a full entry, with 0 citations and an empty provider list. The
// lookup is by exact host, so the counts of other hosts under the same domain are not added.
json domain_stat(const std::string& host, const HostTable& table, int64_t total) {
  auto it = table.find(host);
  int64_t citations = it == table.end() ? 0 : it->second.count;
  json providers = it == table.end() ? json::array() : json(it->second.providers);
  return {{"domain", host}, {"citations", citations}, {"share", share_of(citations, total)}, {"providers", providers}};
}

// Asks the parser model about at most kModelHostLimit hosts and stores what it answered.
DomainClasses classify_with_model(db::DbPool& pool, const HostTable& table, const DomainClasses& stored,
                                  const std::optional<std::string>& own, const CompetitorHosts& competitors) {
  std::vector<CountedHost> pending;
  for (const auto& [host, stat] : table) {
    if (needs_model_class(host, stored, own, competitors)) pending.push_back({&host, stat.count});
  }
  // Leaves before the credentials are loaded when no host needs a class.
  if (pending.empty()) return {};
  // Most cited first, so the limit drops the hosts that matter least. With 35 pending hosts the
  // top 20 are asked about and the other 15 go without a fresh class in this run.
  sort_by_count(pending);
  if (pending.size() > kModelHostLimit) pending.resize(kModelHostLimit);

  ai::ParserSetup setup = ai::load_parser_setup(pool);
  std::optional<std::string> key = setup.trimmed_key();
  // Without a provider or key the map is still built; hosts are then resolved from the stored
  // classes and an empty fresh set.
  if (!setup.provider || !key) return {};

  std::vector<std::string> hosts;
  hosts.reserve(pending.size());
  for (const CountedHost& h : pending) hosts.push_back(*h.host);
  http::Client client;
  ai::ModelReply reply = ai::call_parser_model(pool, client, *setup.provider, *key, classify_prompt(hosts),
                                               kClassifyTemperature, kClassifyMaxTokens);
  // An error is logged and dropped, not thrown, because the map can be built without the model. A
  // reply that is neither error nor text also yields no classes.
  if (reply.is_error()) VLOG_WARN(kLogTarget, texts::kLogClassifyFailed, reply.value);
  if (!reply.is_text()) return {};

  DomainClasses fresh;
  for (auto& [host, category] : classes_from_reply(reply.value)) {
    // The try block sits inside the loop so that one failed write does not keep the remaining
    // classes from being stored.
    try {
      db::set_setting(pool, db::setting_keys::domain_class_key(host), category);
    } catch (const std::exception& e) {
      // The class still serves this computation; the host is simply asked again next time.
      VLOG_WARN(kLogTarget, texts::kLogClassStoreFailed, host, e.what());
    }
    // The category is moved only now, after the store and the log line have had their use of the
    // pair.
    fresh.emplace(host, std::move(category));
  }
  return fresh;
}

// Groups cover third-party hosts only, yet shares are taken of all citations, own and competitor
// ones included, so the shares of all groups together can stay below 1.
json build_groups(const HostTable& table, const std::unordered_map<std::string, size_t>& category_of,
                  const std::optional<std::string>& own, const CompetitorHosts& competitors, int64_t total) {
  std::array<std::vector<CountedHost>, kCategoryNames.size()> by_category;
  for (const auto& [host, stat] : table) {
    if (owner_class(host, own, competitors).kind != OwnerClass::Kind::Third) continue;
    // at() throws for a host without a category; the caller fills category_of from this same
    // table, so every host is there.
    by_category[category_of.at(host)].push_back({&host, stat.count});
  }
  json groups = json::array();
  for (size_t c = 0; c < kCategoryNames.size(); ++c) {
    std::vector<CountedHost>& hosts = by_category[c];
    if (hosts.empty()) continue;
    sort_by_count(hosts);
    // The total and domainCount cover the whole category, while the list stops at kGroupDomains: a
    // category of 30 hosts reports domainCount 30 and 12 domains.
    int64_t group_total = 0;
    for (const CountedHost& h : hosts) group_total += h.count;
    json domains = json::array();
    for (size_t i = 0; i < hosts.size() && i < kGroupDomains; ++i) {
      domains.push_back({{"domain", *hosts[i].host},
                         {"count", hosts[i].count},
                         {"share", share_of(hosts[i].count, total)},
                         {"providers", table.at(*hosts[i].host).providers}});
    }
    groups.push_back({{"category", kCategoryNames[c]},
                      {"total", group_total},
                      {"domainCount", hosts.size()},
                      {"domains", std::move(domains)}});
  }
  return groups;
}

// Ranks all hosts together, so own and competitor sites appear here beside third-party ones,
// marked by "owner".
json build_top_domains(const HostTable& table, const std::optional<std::string>& own,
                       const CompetitorHosts& competitors, int64_t total) {
  std::vector<CountedHost> hosts;
  hosts.reserve(table.size());
  for (const auto& [host, stat] : table) hosts.push_back({&host, stat.count});
  sort_by_count(hosts);  // equal counts stay in host byte order
  json top = json::array();
  for (size_t i = 0; i < hosts.size() && i < kTopDomains; ++i) {
    const std::string& host = *hosts[i].host;
    OwnerClass owner = owner_class(host, own, competitors);
    const char* written = owner.kind == OwnerClass::Kind::Own          ? "own"
                          : owner.kind == OwnerClass::Kind::Competitor ? "comp"
                                                                       : "third";
    top.push_back({{"rank", i + 1},
                   {"domain", host},
                   {"count", hosts[i].count},
                   {"share", share_of(hosts[i].count, total)},
                   {"providers", table.at(host).providers},
                   {"owner", written},
                   {"ownerName", owner.kind == OwnerClass::Kind::Competitor ? json(owner.competitor) : json(nullptr)}});
  }
  return top;
}

// Sums the rows per platform and category. Unlike build_groups it does not filter by owner, so own
// and competitor hosts count under their category here.
json build_provider_matrix(const std::vector<db::ProviderDomainCount>& rows,
                           const std::unordered_map<std::string, size_t>& category_of) {
  struct Cell {
    int64_t count = 0;
    std::vector<CountedHost> hosts;
  };
  struct Platform {
    int64_t total = 0;
    // One slot per category, indexed like kCategoryNames. An unset slot means the platform cites
    // nothing in that category, and the output leaves it out.
    std::array<std::optional<Cell>, kCategoryNames.size()> cells;
  };
  std::map<std::string, Platform> platforms;
  for (const db::ProviderDomainCount& row : rows) {
    Platform& p = platforms[row.provider];
    p.total += row.count;
    std::optional<Cell>& cell = p.cells[category_of.at(row.domain)];
    if (!cell) cell.emplace();
    cell->count += row.count;
    // The rows hold each platform and host pair once, so a host enters a cell once and domainCount
    // is simply the list's length. The pointer refers into rows.
    cell->hosts.push_back({&row.domain, row.count});
  }
  std::vector<std::pair<const std::string*, const Platform*>> order;
  for (const auto& [id, p] : platforms) order.emplace_back(&id, &p);
  // The pairs come out of the map in platform id order, and the stable sort keeps that order for
  // equal totals.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->total > b.second->total; });

  json matrix = json::array();
  for (const auto& [id, p] : order) {
    json categories = json::array();
    for (size_t c = 0; c < kCategoryNames.size(); ++c) {
      if (!p->cells[c]) continue;
      std::vector<CountedHost> hosts = p->cells[c]->hosts;
      // The host name settles equal counts, so the order is fully determined and a plain sort is
      // enough.
      std::sort(hosts.begin(), hosts.end(), [](const CountedHost& a, const CountedHost& b) {
        return a.count != b.count ? a.count > b.count : *a.host < *b.host;
      });
      json domains = json::array();
      for (size_t i = 0; i < hosts.size() && i < kCellDomains; ++i) {
        domains.push_back({{"domain", *hosts[i].host}, {"count", hosts[i].count}});
      }
      categories.push_back({{"category", kCategoryNames[c]},
                            {"count", p->cells[c]->count},
                            {"domainCount", hosts.size()},
                            {"domains", std::move(domains)}});
    }
    matrix.push_back({{"provider", *id}, {"total", p->total}, {"categories", std::move(categories)}});
  }
  return matrix;
}

// The Monday (UTC) of a Unix time's week as a day number since 1970-01-01; nullopt outside the
// years 1 to 9999. Bounds checked on the raw value: converting an extreme time first would overflow.
std::optional<int64_t> monday_of(int64_t unix_seconds) {
  constexpr int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z, a Monday
  constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // Since the first accepted second falls on a Monday, going back to the week's start cannot leave
  // year 1.
  if (unix_seconds < kFirst || unix_seconds > kLast) return std::nullopt;
  int64_t day = unix_seconds / 86400;
  // Division truncates towards zero, so times before 1970 need a step down: -1 gives 0 with
  // remainder -1 and must become day -1.
  if (unix_seconds % 86400 < 0) --day;
  // 1970-01-01 was a Thursday: days since a Monday are (day + 3) mod 7.
  const int64_t since_monday = ((day + 3) % 7 + 7) % 7;
  // Day 0 is 3 days after its Monday and gives -3, 1969-12-29. Day -4, a Sunday, has (-4 + 3) % 7
  // = -1, which the added 7 turns into 6, giving -10, 1969-12-22.
  return day - since_monday;
}

std::string day_label(int64_t day) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The one pass over the answers: the counts per platform and host (analysed answers) and the weekly
// own and competitor citations (all answers). Each distinct site (or irregular URL) is worked out
// once, to its counted host and its owner, so every further URL costs a single lookup.
class CitationPass {
 public:
  // Keeps references to both arguments, so they must outlive the pass.
  CitationPass(const std::optional<std::string>& own, const CompetitorHosts& competitors)
      : own_(own), competitors_(competitors) {
    // Names go in first and are numbered afterwards: a competitor with two hosts is one map entry
    // and so one slot, and the slots follow name order.
    for (const auto& [host, name] : competitors) names_.emplace(name, 0);
    int32_t slot = 0;
    for (auto& [name, index] : names_) index = slot++;
  }

  // Weighs a URL in two ways. An answer with 2 analyses and two URLs of one host adds 4 to that
  // host's count, but the weekly figures gain 1 per URL whatever the number of analyses.
  void add(const db::CitingAnswer& answer) {
    // The pointer stays valid through the loop because counts_of, which may grow counts_, is
    // called only once per answer.
    std::vector<int64_t>* counts = answer.analyses > 0 ? &counts_of(answer.provider) : nullptr;
    const std::optional<int64_t> monday = monday_of(answer.created_at);
    Week* week = nullptr;
    for (std::string_view url : answer.urls) {
      const Site& site = site_of(url);
      if (counts != nullptr && site.host >= 0) {
        const auto host = static_cast<size_t>(site.host);
        // Vectors grow on demand. site_of has already registered the host, so hosts_.size() is
        // larger than its id.
        if (host >= counts->size()) counts->resize(hosts_.size());
        (*counts)[host] += answer.analyses;
      }
      // An answer with a time outside the supported years still counts for its hosts above; it is
      // left out of the trend only.
      if (!monday || site.owner == kNoHost) continue;
      // The week is created at the first URL that has an owner class. Third-party URLs qualify
      // too, so a week citing only others appears with own 0 and empty comps.
      if (week == nullptr) {
        week = &weeks_[*monday];
        week->comps.resize(names_.size());
      }
      if (site.owner == kOwn) {
        ++week->own;
      } else if (site.owner >= 0) {
        ++week->comps[static_cast<size_t>(site.owner)];
      }
    }
  }

  // As citations_by_provider gives them, ordered by platform then host.
  std::vector<db::ProviderDomainCount> rows() const {
    // Ids are given in order of first appearance, which depends on the order of the answers.
    // Sorting index lists puts the rows in name order without disturbing the ids.
    std::vector<size_t> providers(providers_.size());
    for (size_t i = 0; i < providers.size(); ++i) providers[i] = i;
    std::sort(providers.begin(), providers.end(), [&](size_t a, size_t b) { return providers_[a] < providers_[b]; });
    std::vector<size_t> hosts(hosts_.size());
    for (size_t i = 0; i < hosts.size(); ++i) hosts[i] = i;
    std::sort(hosts.begin(), hosts.end(), [&](size_t a, size_t b) { return hosts_[a] < hosts_[b]; });
    std::vector<db::ProviderDomainCount> out;
    for (size_t p : providers) {
      const std::vector<int64_t>& counts = counts_[p];
      for (size_t h : hosts) {
        // A platform's vector may be shorter than hosts_, since it grows only when that platform
        // cites a host; missing ids mean zero.
        if (h < counts.size() && counts[h] > 0) out.push_back({providers_[p], hosts_[h], counts[h]});
      }
    }
    return out;
  }

  // Weeks come out oldest first. Weeks without entries are not filled in, and a competitor without
  // citations in a week is absent from "comps" instead of 0.
  json trend() const {
    json trend = json::array();
    for (const auto& [monday, week] : weeks_) {
      json comps = json::object();
      for (const auto& [name, slot] : names_) {
        if (week.comps[static_cast<size_t>(slot)] > 0) comps[name] = week.comps[static_cast<size_t>(slot)];
      }
      trend.push_back({{"week", day_label(monday)}, {"own", week.own}, {"comps", std::move(comps)}});
    }
    return trend;
  }

 private:
  static constexpr int32_t kNoHost = -3;  // the URL has no host
  static constexpr int32_t kThird = -2;
  static constexpr int32_t kOwn = -1;     // competitors are their name's slot, from 0

  // The two members come from different functions, cited_domain and normalize_domain, so a URL may
  // have one without the other.
  struct Site {
    int32_t host = -1;        // the counted host (cited_domain), -1 for none
    int32_t owner = kNoHost;  // of the normalised host
  };
  struct Week {
    int64_t own = 0;
    std::vector<int64_t> comps;  // by name slot
  };

  // Both results are computed from the key, not the full URL, so that URLs sharing a front share
  // one entry. Without a plain front the whole URL is the key.
  const Site& site_of(std::string_view url) {
    const std::string_view key = DomainMemo::plain_front(url).value_or(url);
    auto found = sites_.find(key);
    if (found != sites_.end()) return found->second;
    Site site;
    if (std::optional<std::string> host = db::cited_domain(key)) {
      // The id is the size before the push, which keeps it equal to the host's index in hosts_.
      // The text is copied into the map first and only then moved.
      auto [it, fresh] = host_ids_.try_emplace(*host, static_cast<int32_t>(hosts_.size()));
      if (fresh) hosts_.push_back(std::move(*host));
      site.host = it->second;
    }
    if (std::optional<std::string> host = normalize_domain(key)) {
      OwnerClass owner = owner_class(*host, own_, competitors_);
      site.owner = owner.kind == OwnerClass::Kind::Own          ? kOwn
                   : owner.kind == OwnerClass::Kind::Competitor ? names_.at(owner.competitor)
                                                                : kThird;
    }
    return sites_.emplace(std::string(key), site).first->second;
  }

  // Remembers the platform of the previous answer, so a run of answers from one platform skips the
  // search. The returned reference lasts until a new platform is added.
  std::vector<int64_t>& counts_of(std::string_view provider) {
    if (last_provider_ >= providers_.size() || providers_[last_provider_] != provider) {
      auto named = std::find(providers_.begin(), providers_.end(), provider);
      if (named == providers_.end()) {
        // A new name is inserted at the end, together with an empty vector, so providers_ and
        // counts_ keep matching indices. insert returns a new iterator because the old one may be
        // invalid.
        named = providers_.insert(named, std::string(provider));
        counts_.emplace_back();
      }
      last_provider_ = static_cast<size_t>(named - providers_.begin());
    }
    return counts_[last_provider_];
  }

  const std::optional<std::string>& own_;
  const CompetitorHosts& competitors_;
  std::map<std::string, int32_t> names_;  // competitor name -> slot, in name order
  TextMap<Site> sites_;
  std::unordered_map<std::string, int32_t> host_ids_;
  std::vector<std::string> hosts_;
  std::vector<std::string> providers_;
  std::vector<std::vector<int64_t>> counts_;  // per platform, by host id
  size_t last_provider_ = 0;
  std::map<int64_t, Week> weeks_;  // by Monday
};

}  // namespace

std::optional<std::string> week_label(int64_t unix_seconds) {
  std::optional<int64_t> monday = monday_of(unix_seconds);
  if (!monday) return std::nullopt;
  return day_label(*monday);
}

std::string classify_prompt(const std::vector<std::string>& hosts) {
  std::string prompt(texts::kClassifyHead);
  for (size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (i) prompt += texts::kListSeparator;
    prompt += kCategoryNames[i];
  }
  prompt += texts::kClassifyHosts;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i) prompt += texts::kListSeparator;
    prompt += hosts[i];
  }
  return prompt;
}

std::map<std::string, std::string> classes_from_reply(std::string_view reply) {
  std::map<std::string, std::string> classes;
  // Text around the braces is ignored, so a model that adds remarks before or after its object
  // still gets its classes read.
  std::optional<std::string_view> span = ai::braced_span(reply);
  if (!span) return classes;
  std::optional<json> parsed = parse_json(*span);
  if (!parsed || !parsed->is_object()) return classes;
  for (const auto& [key, value] : parsed->items()) {  // ascending key byte order
    std::optional<std::string_view> text = json_str(value);
    // Entries are dropped one at a time: a value that is no string or names no known category does
    // not spoil the others.
    if (!text || !category_index(*text)) continue;
    // The prefix is stripped repeatedly, so "dclass:dclass:a.com" becomes "a.com" and
    // domain_class_key starts from the bare host.
    std::string_view host = key;
    while (host.starts_with(db::setting_keys::kDomainClassPrefix)) host.remove_prefix(db::setting_keys::kDomainClassPrefix.size());
    // Folding can make two keys equal. "A.com" precedes "a.com" in byte order, so the value of the
    // lower-case key overwrites the other.
    classes[ascii_lower(host)] = std::string(*text);
  }
  return classes;
}

DomainClasses stored_domain_classes(db::DbPool& pool) {
  DomainClasses stored;
  const std::string_view prefix = db::setting_keys::kDomainClassPrefix;
  for (auto& [key, value] : db::list_settings_like(pool, prefix)) {
    // LIKE ignores case: keep only rows that really carry the prefix.
    if (!key.starts_with(prefix)) continue;
    // Rows that differ only in the case of the host collapse into one entry, and the last one
    // listed wins.
    stored[ascii_lower(std::string_view(key).substr(prefix.size()))] = std::move(value);
  }
  return stored;
}

json build_source_map(db::DbPool& pool, const std::string& project_id, bool classify_with_model_flag) {
  // The owners are read first so the one pass over the answers can sort each site as it meets it.
  const db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  const std::optional<std::string> own = normalize_domain(profile.website);
  const CompetitorHosts competitors = competitor_hosts(db::load_competitor_sites(pool, project_id));
  CitationPass pass(own, competitors);
  db::for_each_citing_answer(pool, project_id, [&](const db::CitingAnswer& answer) { pass.add(answer); });
  std::vector<db::ProviderDomainCount> rows = pass.rows();
  // Only analysed answers produce rows, so a project whose answers are all unanalysed is reported
  // as empty even if the pass collected weekly figures.
  if (rows.empty()) return {{"empty", true}};

  HostTable table;
  int64_t total = 0;
  for (const db::ProviderDomainCount& row : rows) {
    HostStat& stat = table[row.domain];
    stat.count += row.count;
    total += row.count;
    // A host gets one row per platform, so this search is over a short list.
    if (std::find(stat.providers.begin(), stat.providers.end(), row.provider) == stat.providers.end()) {
      stat.providers.push_back(row.provider);
    }
  }

  const DomainClasses stored = stored_domain_classes(pool);
  const DomainClasses fresh =
      classify_with_model_flag ? classify_with_model(pool, table, stored, own, competitors) : DomainClasses{};

  std::unordered_map<std::string, size_t> category_of;
  category_of.reserve(table.size());
  for (const auto& [host, stat] : table) {
    // The dereference relies on resolve_domain_category giving one of the known category names,
    // whatever the stored and fresh classes hold.
    category_of.emplace(host, *category_index(resolve_domain_category(host, stored, fresh)));
  }

  json own_site = nullptr;
  // Stays null when the profile's website yields no host; an own site that nobody cites gets a
  // stat of zeros instead.
  if (own) own_site = {{"domain", *own}, {"stat", domain_stat(*own, table, total)}};
  json competitor_sites = json::array();
  // One entry per host, so a competitor with two sites is listed twice under the same name.
  for (const auto& [host, name] : competitors) {
    competitor_sites.push_back({{"name", name}, {"stat", domain_stat(host, table, total)}});
  }
  json matrix = build_provider_matrix(rows, category_of);
  // Taken before the matrix is moved into the result.
  const size_t provider_count = matrix.size();
  return {{"empty", false},
          {"totalCitations", total},
          {"groups", build_groups(table, category_of, own, competitors, total)},
          {"ownSite", std::move(own_site)},
          {"competitorSites", std::move(competitor_sites)},
          {"topDomains", build_top_domains(table, own, competitors, total)},
          {"providerCount", provider_count},
          {"providerMatrix", std::move(matrix)},
          {"trend", pass.trend()}};
}

}  // namespace veltora::sources
