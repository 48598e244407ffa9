#pragma once
// How authoritative the parser model finds a project's most cited domains, cached per project.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace veltora::db {
class DbPool;
struct ProviderDomainCount;
}  // namespace veltora::db

namespace veltora::sources {

// Domain rows that reach the prompt.
inline constexpr size_t kAuthorityDomainLimit = 15;

// The cached scoring result; null when there is none or its text is not JSON. Throws the database
// error of a failed read.
nlohmann::json get_source_authority(db::DbPool& pool, const std::string& project_id);

// The prompt for the rows as given: most cited first, duplicates kept, at most 15.
std::string authority_prompt(std::vector<db::ProviderDomainCount> rows);

// Asks the parser model to score the most cited domains and caches the object it wrote (not
// validated). Refuses with the user's text; a failed scoring keeps the earlier entry.
nlohmann::json score_source_authority(db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::sources
