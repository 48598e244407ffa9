/*
 * Counts how often each platform cites each host in a project's answers. for_each_citing_answer
 * streams the answers as views, DomainCounter::add folds them into per-platform counts, and rows
 * merges those into the result; citations_by_provider connects the three. The counts are keyed by
 * addresses inside the counter's own memo, so they have meaning only together with it.
 */
#include "database/repos/citations.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/json_util.h"
#include "core/text_keys.h"
#include "core/url_host.h"
#include "database/unmapped_reads.h"

namespace veltora::db {

std::optional<std::string> cited_domain(std::string_view url) {
  std::optional<std::string> host = url_host(url);
  if (!host) return std::nullopt;
  std::string_view domain = strip_leading_www(*host);
  // Stripping can leave nothing, and an empty domain must not become a counted row.
  if (domain.empty()) return std::nullopt;
  return std::string(domain);
}

void for_each_citing_answer(DbPool& pool, const std::string& project_id,
                            const std::function<void(const CitingAnswer&)>& visit) {
  auto conn = pool.acquire();
  const UnmappedReads unmapped(*conn);  // one pass over every answer
  // Counting analysis rows in a subquery keeps an unanalysed answer in the result with 0, where an
  // inner join would drop it.
  auto st = conn->prepare(
      "SELECT pr.provider, s.created_at, s.citations, "
      "(SELECT COUNT(*) FROM analysis_results a WHERE a.snapshot_id = s.id) "
      "FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
      "WHERE pr.project_id = ?1 AND s.citations IS NOT NULL AND s.citations != '[]'");
  st.bind(1, project_id);
  std::vector<std::string_view> views;
  while (st.step()) {
    const std::string citations = st.text(2);
    views.clear();
    // Declared outside the `if` because `views` points into these strings until visit returns.
    std::optional<std::vector<std::string>> parsed;
    if (!plain_string_list_views(citations, views)) {
      // A malformed list spoils its own answer only, never the whole pass.
      parsed = parse_string_list(citations);
      if (!parsed) continue;
      // assign also discards whatever the failed first attempt left in `views`.
      views.assign(parsed->begin(), parsed->end());
    }
    const std::string provider = st.text(0);
    visit(CitingAnswer{provider, st.int64(1), st.int64(3), views});
  }
}

DomainCounter::DomainCounter() : domain_of_([](std::string_view url) { return cited_domain(url); }) {}

void DomainCounter::add(const CitingAnswer& answer) {
  if (answer.analyses <= 0) return;
  auto named = std::find(providers_.begin(), providers_.end(), answer.provider);
  if (named == providers_.end()) {
    // providers_ and counts_ grow together, so one index serves both. insert may move the storage,
    // hence the iterator is taken anew.
    named = providers_.insert(named, std::string(answer.provider));
    counts_.emplace_back();
  }
  auto& counts = counts_[static_cast<size_t>(named - providers_.begin())];
  for (std::string_view url : answer.urls) {
    const std::optional<std::string>& domain = domain_of_(url);
    // An answer with 2 analysis rows and 3 URLs on one host adds 6. The key is the address of the
    // memo's string, so equal texts at different addresses stay apart until rows.
    if (domain) counts[&*domain] += answer.analyses;
  }
}

std::vector<ProviderDomainCount> DomainCounter::rows() const {
  // Different sites can share a domain ("www.a.com" and "a.com"): sum them by text.
  std::map<std::pair<std::string, std::string>, int64_t> counts;
  for (size_t p = 0; p < providers_.size(); ++p) {
    for (const auto& [domain, n] : counts_[p]) counts[{providers_[p], *domain}] += n;
  }
  std::vector<ProviderDomainCount> out;
  out.reserve(counts.size());
  for (const auto& [key, count] : counts) out.push_back({key.first, key.second, count});
  return out;
}

std::vector<ProviderDomainCount> citations_by_provider(DbPool& pool, const std::string& project_id) {
  DomainCounter counter;
  for_each_citing_answer(pool, project_id, [&](const CitingAnswer& answer) { counter.add(answer); });
  return counter.rows();
}

}  // namespace veltora::db
