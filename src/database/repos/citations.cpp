#include "database/repos/citations.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/json_util.h"
#include "core/text_keys.h"
#include "core/url_host.h"

namespace veltora::db {

std::optional<std::string> cited_domain(std::string_view url) {
  std::optional<std::string> host = url_host(url);
  if (!host) return std::nullopt;
  std::string_view domain = strip_leading_www(*host);
  if (domain.empty()) return std::nullopt;
  return std::string(domain);
}

std::vector<ProviderDomainCount> citations_by_provider(DbPool& pool, const std::string& project_id) {
  std::map<std::pair<std::string, std::string>, int64_t> counts;
  // Answers cite the same pages again and again: parse each distinct URL once.
  std::unordered_map<std::string, std::optional<std::string>> domain_of;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT pr.provider, s.citations FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
        "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?");
    st.bind(1, project_id);
    while (st.step()) {
      // A malformed list spoils its own answer only, never the whole count.
      std::optional<std::vector<std::string>> urls = parse_string_list(st.text(1));
      if (!urls) continue;
      const std::string provider = st.text(0);
      for (std::string& url : *urls) {
        auto found = domain_of.find(url);
        if (found == domain_of.end()) {
          std::optional<std::string> domain = cited_domain(url);
          found = domain_of.emplace(std::move(url), std::move(domain)).first;
        }
        if (found->second) ++counts[{provider, *found->second}];
      }
    }
  }
  std::vector<ProviderDomainCount> out;
  out.reserve(counts.size());
  for (auto& [key, count] : counts) out.push_back({key.first, key.second, count});
  return out;
}

std::vector<CalibrationRunRow> list_calibration_runs(DbPool& pool, const std::string& project_id, int64_t limit) {
  std::vector<CalibrationRunRow> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, provider, question_count, agree_count, agreement_pct, created_at FROM calibration_runs "
      "WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  st.bind_all(project_id, limit);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3), st.real(4), st.int64(5)});
  return rows;
}

}  // namespace veltora::db
