/*
 * Turns a group name into its stored form and lists a project's questions over one leased
 * connection.
 */
#include "database/repos/questions.h"

#include "core/unicode.h"

namespace veltora::db {

std::string normalize_group_name(std::string_view group) {
  std::string_view trimmed = trim_ws(group);
  // Compared after trimming, so " 未分组 " also becomes "general".
  if (trimmed.empty() || trimmed == "未分组") return "general";
  return std::string(take_scalars(trimmed, 24));
}

std::vector<QuestionRow> list_question_rows(DbPool& pool, const std::string& project_id) {
  std::vector<QuestionRow> rows;
  auto conn = pool.acquire();
  // rowid settles equal created_at values, so the order does not vary between calls.
  auto st = conn->prepare(
      "SELECT id, question, question_type, enabled, category FROM question_pool WHERE project_id = ? ORDER BY created_at, rowid");
  st.bind(1, project_id);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.text(4)});
  return rows;
}

}  // namespace veltora::db
