#pragma once
// Reading a project's stored answers as they are: the paged answer list with verdicts and
// corrections, and the ranking of cited URLs.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// One page of the project's answers, newest first, each joined with its verdict row if any (an
// answer with two verdict rows is listed twice), as compact JSON text written row by row (a page of
// every answer is as large as the answers). `limit` and `offset` follow SQLite's LIMIT and OFFSET
// rules (a negative limit means all). Throws the database error.
std::string question_detail_page_text(db::DbPool& pool, const std::string& project_id, int64_t limit,
                                      int64_t offset);

// The same page as a value.
nlohmann::json question_detail_page(db::DbPool& pool, const std::string& project_id, int64_t limit, int64_t offset);

// Counts the counts a page past row 0 starts from (over every verdict, and each project's answers)
// and keeps them on the pool's connections until the next write, so the first such page after a
// start reads them from memory. Throws the database error.
void warm_question_detail_counts(db::DbPool& pool, const std::vector<std::string>& project_ids);

// The host of a URL as written: between "://" and the first "/" (empty without "://").
std::string cited_host(std::string_view url);

// Whether a URL lies on `filter` or one of its subdomains (or `filter` on a subdomain of it).
bool url_matches_host_filter(std::string_view url, std::string_view filter);

// {items, uniqueUrls, totalRefs, citedTotal}: the project's most cited URLs. Throws the database
// error.
nlohmann::json collect_top_cited_urls(db::DbPool& pool, const std::string& project_id, int64_t limit,
                                      const std::optional<std::string>& host,
                                      const std::optional<std::string>& provider);

}  // namespace veltora::metrics
