/*
 * Lists, creates, edits and deletes projects. Single statements go through the pool;
 * upsert_project also accepts a caller's connection, so it can join a larger transaction. Deletion
 * is the one operation here that checks before it writes, and it holds a transaction across both
 * steps.
 */
#include "database/repos/project_edits.h"

#include "database/pool.h"

namespace veltora::db {

std::vector<ProjectListRow> list_project_rows(DbPool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
  std::vector<ProjectListRow> rows;
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2)});
  return rows;
}

void insert_new_project(DbPool& pool, const std::string& id, const std::string& name, const std::string& brand_name,
                        int64_t now) {
  // The lists start as empty JSON arrays; columns not named here take their table defaults.
  pool.execute(
      "INSERT INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
      "VALUES (?, ?, ?, '[]', '[]', ?, ?)",
      id, name, brand_name, now, now);
}

void upsert_project(DbPool& pool, const ProjectWrite& p) {
  auto conn = pool.acquire();
  upsert_project(*conn, p);
}

void upsert_project(Connection& conn, const ProjectWrite& p) {
  // created_at is missing from the update part, so an existing project keeps its first creation
  // time although `p.now` is bound for it. competitor_sites is left alone too;
  // update_competitor_sites writes it.
  conn.execute(
      "INSERT INTO projects (id, name, brand_name, aliases, competitors, website, description, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
      "brand_name = excluded.brand_name, aliases = excluded.aliases, competitors = excluded.competitors, "
      "website = excluded.website, description = excluded.description, updated_at = excluded.updated_at",
      p.id, p.name, p.brand_name, p.aliases_json, p.competitors_json, p.website, p.description, p.now, p.now);
}

void insert_default_project(DbPool& pool, int64_t now) {
  // The fixed id makes repeated calls harmless: an existing "default" project is ignored, and its
  // edited names survive.
  pool.execute(
      "INSERT OR IGNORE INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
      "VALUES (?, '默认项目', '我的品牌', '[]', '[]', ?, ?)",
      "default", now, now);
}

void update_competitor_sites(DbPool& pool, const std::string& project_id, const std::string& sites_json,
                             int64_t now) {
  pool.execute("UPDATE projects SET competitor_sites = ?, updated_at = ? WHERE id = ?", sites_json, now, project_id);
}

// True means the delete was carried out, even if `id` matched no row.
bool delete_project_unless_last(DbPool& pool, const std::string& id) {
  auto conn = pool.acquire();
  Transaction tx(*conn);  // IMMEDIATE: the count cannot change between the check and the delete
  int64_t count = 0;
  {
    auto st = conn->prepare("SELECT COUNT(*) FROM projects");
    if (st.step()) count = st.int64(0);
  }
  // With 2 projects one may go; with 1 the function leaves before anything is written.
  if (count < 2) return false;
  conn->execute("DELETE FROM projects WHERE id = ?", id);
  tx.commit();
  return true;
}

}  // namespace veltora::db
