#pragma once
// The articles registered for citation tracking (table content_items).

#include <cstdint>
#include <string>

#include "database/pool.h"

namespace veltora::db {

struct ContentItemWrite {
  std::string id;
  std::string project_id;
  std::string url;
  std::string title;
  std::string note;
  std::string domain;
  int64_t added_at = 0;
};

// Inserts on the caller's connection, so the duplicate and limit checks share its transaction.
// Throws DbError.
void insert_content_item(Connection& conn, const ContentItemWrite& item);

// Removes one article (nothing when the id is unknown). Throws DbError.
void delete_content_item(DbPool& pool, const std::string& item_id);

}  // namespace veltora::db
