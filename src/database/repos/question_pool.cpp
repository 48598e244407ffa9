/*
 * Reads and writes question_pool, from single-column edits to inserts that must not create
 * duplicates. Where a write depends on the stored texts, one transaction covers the reading, the
 * decision and the write, and a return before the commit leaves the table unchanged. The caller's
 * `same` and `pick` run while that transaction is open, so they should be quick and must not start
 * another write to the database, which would wait for the lock held here. New rows get a fresh
 * UUID and start enabled.
 */
#include "database/repos/question_pool.h"

#include <optional>

#include "core/clock.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/question_type.h"

namespace veltora::db {
namespace {

// Takes a connection instead of the pool so that find_or_insert_question can run the same look-up
// before and inside its transaction.
std::optional<std::string> find_question(Connection& conn, const std::string& project_id, const std::string& question) {
  auto st = conn.prepare("SELECT id FROM question_pool WHERE project_id = ? AND question = ?");
  st.bind_all(project_id, question);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

}  // namespace

std::optional<std::string> question_project_id(DbPool& pool, const std::string& question_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT project_id FROM question_pool WHERE id = ?");
  st.bind(1, question_id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

QuestionRename rename_question_unless_same(DbPool& pool, const std::string& id, const std::string& text,
                                           const std::function<bool(const std::string&)>& same) {
  auto conn = pool.acquire();
  // Opened before the first read, so neither the question's project nor the texts compared below
  // can change before the update.
  Transaction tx(*conn);
  std::string project_id;
  {
    auto st = conn->prepare("SELECT project_id FROM question_pool WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return QuestionRename::NoQuestion;
    project_id = st.text(0);
  }
  {
    // The question itself is left out by id, so it can be renamed to a variant of its own text:
    // with a `same` that ignores case, "abc" to "ABC" is no duplicate.
    auto st = conn->prepare("SELECT question FROM question_pool WHERE project_id = ? AND id <> ?");
    st.bind_all(project_id, id);
    while (st.step()) {
      if (same(st.text(0))) return QuestionRename::Duplicate;
    }
  }
  conn->execute("UPDATE question_pool SET question = ?, updated_at = ? WHERE id = ?", text, unix_now(), id);
  tx.commit();
  return QuestionRename::Renamed;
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
    // All three stored forms of "ungrouped" are matched; NULL needs IS NULL because = never
    // matches it.
    return pool.execute(
        "UPDATE question_pool SET enabled = ?, updated_at = ? WHERE project_id = ? "
        "AND (category = 'general' OR category = '' OR category IS NULL)",
        flag, now, project_id);
  }
  return pool.execute("UPDATE question_pool SET enabled = ?, updated_at = ? WHERE project_id = ? AND category = ?",
                      flag, now, project_id, *group);
}

QuestionAdd insert_question_unless_same(DbPool& pool, const std::string& project_id, const std::string& question,
                                        std::string_view question_type, std::string_view group,
                                        const std::function<bool(const std::string&)>& same) {
  auto conn = pool.acquire();
  Transaction tx(*conn);
  {
    // Checked first so that a missing project is answered as NoProject before any text is compared
    // or a row is inserted.
    auto st = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
    st.bind(1, project_id);
    if (!st.step()) return QuestionAdd::NoProject;
  }
  {
    auto st = conn->prepare("SELECT question FROM question_pool WHERE project_id = ?");
    st.bind(1, project_id);
    // Disabled questions are compared too, so a paused question still blocks a second copy.
    while (st.step()) {
      if (same(st.text(0))) return QuestionAdd::Duplicate;
    }
  }
  const int64_t now = unix_now();
  // Group and type are normalised here, but the question text is stored exactly as passed; any
  // trimming is up to the caller.
  conn->execute(
      "INSERT INTO question_pool (id, project_id, question, category, question_type, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
      new_uuid_v4(), project_id, question, normalize_group_name(group), normalize_question_type(question_type), now,
      now);
  tx.commit();
  return QuestionAdd::Added;
}

std::optional<size_t> insert_questions_picked(
    DbPool& pool, const std::string& project_id,
    const std::function<std::vector<NewQuestion>(const std::unordered_set<std::string>& stored)>& pick) {
  auto conn = pool.acquire();
  Transaction tx(*conn);
  std::vector<NewQuestion> picked;
  {
    // `stored` dies at the end of this block while NewQuestion holds string_views. `pick` must
    // return views into text that outlives this call, never into the set, or the inserts below
    // would read freed memory.
    std::unordered_set<std::string> stored;
    auto st = conn->prepare("SELECT question FROM question_pool WHERE project_id = ?");
    st.bind(1, project_id);
    while (st.step()) stored.insert(st.text(0));
    picked = pick(stored);
  }
  // Comes before the project check, so an empty choice returns 0 even when the project does not
  // exist.
  if (picked.empty()) return 0;
  {
    auto st = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
    st.bind(1, project_id);
    if (!st.step()) return std::nullopt;
  }
  // One time for the whole batch: its rows tie on created_at, and list_question_rows then orders
  // them by rowid.
  const int64_t now = unix_now();
  auto insert = conn->prepare(
      "INSERT INTO question_pool (id, project_id, question, category, question_type, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 1, ?, ?)");
  for (const NewQuestion& q : picked) {
    // The statement is prepared once and reused; SQLite accepts new bindings only after the
    // previous run has been reset.
    insert.reset();
    insert.bind_all(new_uuid_v4(), project_id, q.question, normalize_group_name(q.group),
                    normalize_question_type(q.type), now, now);
    insert.step();
  }
  tx.commit();
  return picked.size();
}

std::string find_or_insert_question(DbPool& pool, const std::string& project_id, const std::string& question,
                                    bool* inserted) {
  // Set before any return or throw, and turned true only after the commit, so the flag never
  // reports a row that was not stored.
  if (inserted != nullptr) *inserted = false;
  auto conn = pool.acquire();
  // A text that is already stored ends here without taking the write lock.
  if (auto id = find_question(*conn, project_id, question)) return *id;
  // Looked up again under the write lock, so two callers with the same new text insert one row.
  Transaction tx(*conn);
  if (auto id = find_question(*conn, project_id, question)) return *id;
  const std::string id = new_uuid_v4();
  const int64_t now = unix_now();
  // question_type is not named, so the table's default fills it.
  conn->execute(
      "INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, 'general', 1, ?, ?)",
      id, project_id, question, now, now);
  tx.commit();
  if (inserted != nullptr) *inserted = true;
  return id;
}


// Blank input and "未分组" both become "general", so the ungrouped questions share one stored name.
// The cut counts Unicode scalars, not bytes: a name of 30 Chinese characters keeps its first 24
// whole, where a byte cut could split one.
std::string normalize_group_name(std::string_view group) {
  std::string_view trimmed = trim_ws(group);
  if (trimmed.empty() || trimmed == "未分组") return "general";
  return std::string(take_scalars(trimmed, 24));
}

std::vector<QuestionRow> list_question_rows(DbPool& pool, const std::string& project_id) {
  std::vector<QuestionRow> rows;
  auto conn = pool.acquire();
  // The column order must follow the member order of QuestionRow, which is filled by position;
  // rowid settles the order of questions with the same created_at.
  auto st = conn->prepare(
      "SELECT id, question, question_type, enabled, category FROM question_pool WHERE project_id = ? ORDER BY created_at, rowid");
  st.bind(1, project_id);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.text(4)});
  return rows;
}

}  // namespace veltora::db
