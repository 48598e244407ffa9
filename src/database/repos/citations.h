#pragma once
// Queries over a project's cited sources: cited hosts per platform, and the answers that cite.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text_keys.h"
#include "database/pool.h"

namespace veltora::db {

struct ProviderDomainCount {
  std::string provider;
  std::string domain;  // the cited host without leading "www." labels
  int64_t count = 0;   // at least 1
};

// The host of one cited URL with its leading "www." labels removed; nullopt when the URL does not
// parse or leaves no host.
std::optional<std::string> cited_domain(std::string_view url);

// How often each host was cited by each platform in the project's analysed answers (an answer
// counts once per analysis row). Citation lists that are not JSON arrays of strings and URLs
// that do not parse are skipped. No defined order.
std::vector<ProviderDomainCount> citations_by_provider(DbPool& pool, const std::string& project_id);

// One answer of a project whose citations are a JSON array of strings; the views live for the call.
struct CitingAnswer {
  std::string_view provider;
  int64_t created_at = 0;
  int64_t analyses = 0;  // its analysis rows
  const std::vector<std::string_view>& urls;
};

// Visits every answer of the project (analysed or not) whose citations are a JSON array of
// strings, in no fixed order, in one pass over the stored answers. Throws the database error.
void for_each_citing_answer(DbPool& pool, const std::string& project_id,
                            const std::function<void(const CitingAnswer&)>& visit);

// The counts of citations_by_provider, built up answer by answer; each distinct site or URL is
// parsed once.
class DomainCounter {
 public:
  DomainCounter();
  void add(const CitingAnswer& answer);
  std::vector<ProviderDomainCount> rows() const;

 private:
  DomainMemo domain_of_;
  std::vector<std::string> providers_;
  // Per platform, by the memo's domain text (its address is stable).
  std::vector<std::unordered_map<const std::string*, int64_t>> counts_;
};

}  // namespace veltora::db
