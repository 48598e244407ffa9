/*
 * Reads and writes the projects table through short SQL statements, run on a pooled connection or
 * on one the caller already holds. Alias, competitor and site lists travel as JSON text: writers
 * store the text they are given without looking into it, and the readers that parse it fall back
 * to empty when its shape is wrong. Timestamps arrive as arguments, so the caller's clock decides
 * them. Only the delete opens a transaction of its own, because its check and its write must
 * agree.
 */
#include "database/repos/projects.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/refusal.h"
#include "database/pool.h"

namespace veltora::db {

std::vector<std::string> parse_name_list(std::string_view stored) {
  std::vector<std::string> out;
  auto parsed = parse_json(stored);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& el : *parsed) {
    auto s = json_str(el);
    // Discards the names gathered so far as well: ["A", 3] gives an empty list, not ["A"].
    if (!s) return {};
    out.emplace_back(*s);
  }
  return out;
}

bool project_exists(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
  st.bind(1, project_id);
  return st.step();
}

void require_project(DbPool& pool, const std::string& project_id) {
  if (!project_exists(pool, project_id)) throw Refusal(kProjectNotFound);
}

ProjectProfile get_project_profile(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  // A missing project turns into the struct's default member values here, so callers that must
  // tell the two apart need the overload below.
  return get_project_profile(*conn, project_id).value_or(ProjectProfile{});
}

std::optional<ProjectProfile> get_project_profile(Connection& conn, const std::string& project_id) {
  auto st = conn.prepare("SELECT name, brand_name, aliases, competitors, website, description FROM projects WHERE id = ?");
  st.bind(1, project_id);
  if (!st.step()) return std::nullopt;
  // Filled by position: the SELECT's column order must follow the member order of ProjectProfile.
  // All six are strings, so the compiler would not notice a swap.
  return ProjectProfile{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)};
}

std::map<std::string, std::string> load_competitor_sites(DbPool& pool, const std::string& project_id) {
  std::string stored;
  {
    // The inner scope ends the statement and the connection handle before the JSON is parsed.
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT competitor_sites FROM projects WHERE id = ?");
    st.bind(1, project_id);
    if (!st.step()) return {};
    stored = st.text(0);
  }
  std::map<std::string, std::string> sites;
  std::optional<nlohmann::json> parsed = parse_json(stored);
  if (!parsed || !parsed->is_object()) return {};
  for (const auto& [name, site] : parsed->items()) {
    // One bad value empties the whole map: {"A": "x", "B": null} yields nothing, not just A.
    if (!site.is_string()) return {};
    sites[name] = site.get<std::string>();
  }
  return sites;
}

std::vector<ProjectListRow> list_project_rows(DbPool& pool) {
  auto conn = pool.acquire();
  // rowid settles the order of projects that share a created_at.
  auto st = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
  std::vector<ProjectListRow> rows;
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2)});
  return rows;
}

void insert_new_project(DbPool& pool, const std::string& id, const std::string& name, const std::string& brand_name,
                        int64_t now) {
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
  // `p.now` is bound twice. An insert uses it for both timestamps; on conflict only updated_at is
  // in the SET list, so a row created at 100 and written again at 200 ends with created_at 100 and
  // updated_at 200.
  conn.execute(
      "INSERT INTO projects (id, name, brand_name, aliases, competitors, website, description, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
      "brand_name = excluded.brand_name, aliases = excluded.aliases, competitors = excluded.competitors, "
      "website = excluded.website, description = excluded.description, updated_at = excluded.updated_at",
      p.id, p.name, p.brand_name, p.aliases_json, p.competitors_json, p.website, p.description, p.now, p.now);
}

void insert_default_project(DbPool& pool, int64_t now) {
  // An existing "default" row is ignored rather than overwritten, so a renamed default project
  // keeps its name when this runs again.
  pool.execute(
      "INSERT OR IGNORE INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
      "VALUES (?, '默认项目', '我的品牌', '[]', '[]', ?, ?)",
      "default", now, now);
}

void update_competitor_sites(DbPool& pool, const std::string& project_id, const std::string& sites_json,
                             int64_t now) {
  pool.execute("UPDATE projects SET competitor_sites = ?, updated_at = ? WHERE id = ?", sites_json, now, project_id);
}

bool delete_project_unless_last(DbPool& pool, const std::string& id) {
  auto conn = pool.acquire();
  Transaction tx(*conn);  // IMMEDIATE: the count cannot change between the check and the delete
  int64_t count = 0;
  {
    auto st = conn->prepare("SELECT COUNT(*) FROM projects");
    if (st.step()) count = st.int64(0);
  }
  // Nothing has been written yet, so leaving without a commit loses nothing. True later means that
  // the check passed, not that a row went: with two projects and an unknown id, the DELETE matches
  // nothing.
  if (count < 2) return false;
  conn->execute("DELETE FROM projects WHERE id = ?", id);
  tx.commit();
  return true;
}

}  // namespace veltora::db
