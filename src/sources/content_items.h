#pragma once
// The register of the user's own published articles (table content_items), with a live count of
// the project's citations that point at each article's host or exact URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

inline constexpr int64_t kContentItemLimit = 100;

struct ContentItem {
  std::string id;
  std::string url;
  std::string title;
  std::string note;
  std::string domain;
  int64_t citations_matched = 0;
  int64_t added_at = 0;
};

// Registers an article. Refuses ("URL 无效", "该 URL 已登记过", the limit text) as a Refusal; the
// checks and the insert run in one write transaction. Throws the database error otherwise.
ContentItem add_content_item(db::DbPool& pool, const std::string& project_id, std::string_view url,
                             const std::optional<std::string>& title, std::string_view note);

// The project's items, newest first, each with its live citation count (0 for all when the
// citations cannot be read). Throws the database error of the list read.
std::vector<ContentItem> list_content_items(db::DbPool& pool, const std::string& project_id);

// Removes the item whatever its project; an unknown id removes nothing.
void remove_content_item(db::DbPool& pool, const std::string& item_id);

// Does this cited value count for an item of this host and URL? SQL LIKE semantics of
// "%//host/%" and "%//www.host/%" (ASCII case-insensitive, "_" any one character), or equality.
bool citation_matches(std::string_view value, std::string_view domain, std::string_view url);

}  // namespace veltora::sources
