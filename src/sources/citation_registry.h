#pragma once
// The citation registry of a project: every distinct cited URL with its host, category, owner,
// counts, platforms, first and last citation and the brand and competitor mentions of the citing
// answers. Computed on request; reaches no network and stores nothing.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

inline constexpr size_t kRegistryItemLimit = 500;

// A stored alias or competitor list: names trimmed of Unicode white space, blank ones dropped, in
// stored order; anything but a JSON array of strings gives no names.
std::vector<std::string> parse_name_list(std::string_view stored);

// Lower-cased brand terms: the trimmed brand, its aliases and, for a brand of 4 characters or
// more, its first 3 characters; empty terms dropped.
std::vector<std::string> brand_terms(std::string_view brand_name, std::string_view aliases);

// {"empty": true, "items": []} without a citation in the window, else {"empty": false,
// "totalUrls", "items"} with at most kRegistryItemLimit entries, most cited first. A `since_ts`
// above 0 keeps answers created at or after it. Throws the database error of the citation or
// profile read.
nlohmann::json citation_registry(db::DbPool& pool, const std::string& project_id, std::optional<int64_t> since_ts);

}  // namespace veltora::sources
