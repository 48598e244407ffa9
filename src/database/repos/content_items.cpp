/*
 * Adds and removes registered articles; the insert runs on a connection the caller supplies, while
 * the delete goes through the pool.
 */
#include "database/repos/content_items.h"

namespace veltora::db {

void insert_content_item(Connection& conn, const ContentItemWrite& item) {
  conn.execute(
      "INSERT INTO content_items (id, project_id, url, title, note, domain, added_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      item.id, item.project_id, item.url, item.title, item.note, item.domain, item.added_at);
}

void delete_content_item(DbPool& pool, const std::string& item_id) {
  pool.execute("DELETE FROM content_items WHERE id = ?", item_id);
}

}  // namespace veltora::db
