/*
 * Stores probe answers and reads back what a resumed round needs to know: which samples exist and
 * which question a text belongs to. Each pool-based call borrows its own connection for the length
 * of the call.
 */
#include "database/repos/answer_snapshots.h"

#include "core/clock.h"
#include "core/uuid.h"

namespace veltora::db {

void insert_answer_snapshot(DbPool& pool, const NewAnswerSnapshot& s) {
  pool.execute(
      "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, usage_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      new_uuid_v4(), s.run_id, s.question_id, s.question_text, s.question_type, s.sample_index, s.content,
      s.citations_json, s.usage_json, unix_now());
}

int64_t count_pending_snapshots(DbPool& pool) {
  auto conn = pool.acquire();
  return count_pending_snapshots(*conn);
}

// For example, five answers with ids, three of them with verdicts, plus one with a NULL id give 2
// + 1 = 3. EXCEPT also drops duplicates, which is harmless only while ids are unique.
int64_t count_pending_snapshots(Connection& conn) {
  // A merge of the two id indexes (the ordered EXCEPT) instead of one verdict lookup per answer: a
  // quarter of the cost on a large file. Ids are unique; a NULL id matches no verdict.
  auto st = conn.prepare(
      "SELECT (SELECT COUNT(*) FROM (SELECT id FROM answer_snapshots WHERE id IS NOT NULL "
      "EXCEPT SELECT snapshot_id FROM analysis_results ORDER BY 1)) "
      "+ (SELECT COUNT(*) FROM answer_snapshots WHERE id IS NULL)");
  // The result needs no check, since a SELECT of two counts yields one row even on empty tables.
  st.step();
  return st.int64(0);
}

std::optional<std::string> question_type_of(DbPool& pool, const std::string& question_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT question_type FROM question_pool WHERE id = ?");
  st.bind(1, question_id);
  if (!st.step()) return std::nullopt;
  return st.opt_text(0);
}

std::set<std::pair<std::string, int64_t>> stored_answer_pairs(DbPool& pool, const std::string& run_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT question_id, sample_index FROM answer_snapshots WHERE run_id = ?1");
  st.bind(1, run_id);
  std::set<std::pair<std::string, int64_t>> pairs;
  while (st.step()) pairs.emplace(st.text(0), st.int64(1));
  return pairs;
}

std::map<std::string, std::string> question_ids_by_text(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT id, question FROM question_pool WHERE project_id = ? ORDER BY rowid");
  st.bind(1, project_id);
  // emplace keeps the entry already there, so with the rows in rowid order the earliest question
  // wins for a repeated text.
  std::map<std::string, std::string> ids;
  while (st.step()) ids.emplace(st.text(1), st.text(0));
  return ids;
}

}  // namespace veltora::db
