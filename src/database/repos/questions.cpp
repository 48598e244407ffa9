#include "database/repos/questions.h"

#include <optional>

#include "core/clock.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/question_type.h"

namespace veltora::db {
namespace {

std::optional<std::string> find_question(Connection& conn, const std::string& project_id, const std::string& question) {
  auto st = conn.prepare("SELECT id FROM question_pool WHERE project_id = ? AND question = ?");
  st.bind_all(project_id, question);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

}  // namespace

std::string normalize_group_name(std::string_view group) {
  std::string_view trimmed = trim_ws(group);
  if (trimmed.empty() || trimmed == "未分组") return "general";
  return std::string(take_scalars(trimmed, 24));
}

std::vector<QuestionRow> list_question_rows(DbPool& pool, const std::string& project_id) {
  std::vector<QuestionRow> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, question, question_type, enabled, category FROM question_pool WHERE project_id = ? ORDER BY created_at, rowid");
  st.bind(1, project_id);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.text(4)});
  return rows;
}

void insert_question(DbPool& pool, const std::string& project_id, const std::string& question,
                     std::string_view question_type, std::string_view group) {
  const std::string id = new_uuid_v4();
  const std::string category = normalize_group_name(group);
  const std::string type = normalize_question_type(question_type);
  const int64_t now = unix_now();
  pool.execute(
      "INSERT INTO question_pool (id, project_id, question, category, question_type, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
      id, project_id, question, category, type, now, now);
}

QuestionAdd insert_question_unless_same(DbPool& pool, const std::string& project_id, const std::string& question,
                                        std::string_view question_type, std::string_view group,
                                        const std::function<bool(const std::string&)>& same) {
  auto conn = pool.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
    st.bind(1, project_id);
    if (!st.step()) return QuestionAdd::NoProject;
  }
  {
    auto st = conn->prepare("SELECT question FROM question_pool WHERE project_id = ?");
    st.bind(1, project_id);
    while (st.step()) {
      if (same(st.text(0))) return QuestionAdd::Duplicate;
    }
  }
  const int64_t now = unix_now();
  conn->execute(
      "INSERT INTO question_pool (id, project_id, question, category, question_type, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
      new_uuid_v4(), project_id, question, normalize_group_name(group), normalize_question_type(question_type), now,
      now);
  tx.commit();
  return QuestionAdd::Added;
}

std::string find_or_insert_question(DbPool& pool, const std::string& project_id, const std::string& question,
                                    bool* inserted) {
  if (inserted != nullptr) *inserted = false;
  auto conn = pool.acquire();
  if (auto id = find_question(*conn, project_id, question)) return *id;
  // Looked up again under the write lock, so two callers with the same new text insert one row.
  Transaction tx(*conn);
  if (auto id = find_question(*conn, project_id, question)) return *id;
  const std::string id = new_uuid_v4();
  const int64_t now = unix_now();
  conn->execute(
      "INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, 'general', 1, ?, ?)",
      id, project_id, question, now, now);
  tx.commit();
  if (inserted != nullptr) *inserted = true;
  return id;
}

}  // namespace veltora::db
