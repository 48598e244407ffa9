/*
 * Lists a project's groups from two separate sources, the rows of question_groups and the
 * categories its questions carry, and adds new groups. Neither list contains the other: a group
 * may have no questions, and a question may carry a category that has no group row.
 */
#include "database/repos/question_groups.h"

#include "database/pool.h"

namespace veltora::db {

namespace {

// Runs `sql` for one project; the statement must take the project id as its first parameter and
// return the wanted text in its first column.
std::vector<std::string> texts(DbPool& pool, const char* sql, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  st.bind(1, project_id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace

std::vector<std::string> list_group_names(DbPool& pool, const std::string& project_id) {
  return texts(pool, "SELECT name FROM question_groups WHERE project_id = ? ORDER BY created_at, rowid", project_id);
}

std::vector<std::string> list_question_categories(DbPool& pool, const std::string& project_id) {
  // DISTINCT gives each category once, but without an ORDER BY the order is unspecified.
  return texts(pool,
               "SELECT DISTINCT category FROM question_pool WHERE project_id = ? AND category != 'general' "
               "AND category != '' AND category IS NOT NULL",
               project_id);
}

bool insert_group_if_absent(DbPool& pool, const std::string& id, const std::string& project_id, const std::string& name,
                            int64_t now) {
  // Selected from the project's row, so a project that is gone adds nothing instead of failing its key.
  return pool.execute(
             "INSERT OR IGNORE INTO question_groups (id, project_id, name, created_at) "
             "SELECT ?, id, ?, ? FROM projects WHERE id = ?",
             id, name, now, project_id) > 0;
}

}  // namespace veltora::db
