/*
 * Runs single-statement edits on question_pool, addressing rows by question id, project or group.
 * The updates stamp updated_at with the caller's `now`, so several edits can carry one time. Types
 * and categories are stored as given, without normalising. The edits by id report nothing back, so
 * a caller that needs to know whether the question exists has to ask question_project_id.
 */
#include "database/repos/question_edits.h"

#include "database/pool.h"

namespace veltora::db {

std::optional<std::string> question_project_id(DbPool& pool, const std::string& question_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT project_id FROM question_pool WHERE id = ?");
  st.bind(1, question_id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void update_question_text(DbPool& pool, const std::string& id, const std::string& text, int64_t now) {
  pool.execute("UPDATE question_pool SET question = ?, updated_at = ? WHERE id = ?", text, now, id);
}

void update_question_type(DbPool& pool, const std::string& id, const std::string& type, int64_t now) {
  pool.execute("UPDATE question_pool SET question_type = ?, updated_at = ? WHERE id = ?", type, now, id);
}

void update_question_category(DbPool& pool, const std::string& id, const std::string& category, int64_t now) {
  pool.execute("UPDATE question_pool SET category = ?, updated_at = ? WHERE id = ?", category, now, id);
}

void update_question_enabled(DbPool& pool, const std::string& id, bool enabled, int64_t now) {
  pool.execute("UPDATE question_pool SET enabled = ?, updated_at = ? WHERE id = ?", enabled ? 1 : 0, now, id);
}

void delete_question_row(DbPool& pool, const std::string& id) {
  pool.execute("DELETE FROM question_pool WHERE id = ?", id);
}

int64_t delete_project_questions(DbPool& pool, const std::string& project_id) {
  return pool.execute("DELETE FROM question_pool WHERE project_id = ?", project_id);
}

int64_t update_group_enabled(DbPool& pool, const std::string& project_id, const std::optional<std::string>& group,
                             bool enabled, int64_t now) {
  int flag = enabled ? 1 : 0;
  if (!group) {
    // NULL needs its own IS NULL test because = never matches it; without that test, such rows
    // would be skipped.
    return pool.execute(
        "UPDATE question_pool SET enabled = ?, updated_at = ? WHERE project_id = ? "
        "AND (category = 'general' OR category = '' OR category IS NULL)",
        flag, now, project_id);
  }
  // Passing "general" as the group reaches only rows holding that very text; rows with an empty or
  // NULL category need the call without a group.
  return pool.execute("UPDATE question_pool SET enabled = ?, updated_at = ? WHERE project_id = ? AND category = ?",
                      flag, now, project_id, *group);
}

}  // namespace veltora::db
