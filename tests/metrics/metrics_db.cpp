/*
 * Creates a migrated database in a temporary directory and inserts fixture rows for the metrics
 * tests. The row helpers all write through exec, which uses the connection held in batch_ while a
 * batch is running and the pool otherwise. A project comes first, because the suffixed id it
 * returns is what questions and runs are then attached to; answers name a run, and verdicts name
 * an answer.
 */
#include "metrics_db.h"

#include "core/uuid.h"
#include "database/migrator.h"

namespace veltora::metrics::testing {

// dir_ is declared before pool_, so the directory exists before the database file is opened in it
// and is removed only after the pool is gone.
MetricsDb::MetricsDb()
    : pool_(db::DbPool::open(db::PoolOptions::read_write(dir_.path() / "corvane.db"))),
      suffix_("-" + new_uuid_v4().substr(0, 8)) {
  auto conn = pool_.acquire();
  db::run_migrations(*conn, db::embedded_migrations());
}

std::string MetricsDb::project(const std::string& name, int64_t created_at, const std::string& competitors,
                               const std::string& brand) {
  std::string id = name + suffix_;
  exec(
      "INSERT INTO projects (id, name, brand_name, competitors, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)", id,
      name, brand, competitors, created_at, created_at);
  return id;
}

void MetricsDb::question(const std::string& id, const std::string& project_id, const std::string& text,
                         const std::string& category, int enabled) {
  exec(
      "INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 1, 1)",
      id, project_id, text, category, enabled);
}

void MetricsDb::run(const std::string& id, const std::string& project_id, const std::string& provider,
                    int64_t created_at, const std::string& status) {
  exec("INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) VALUES (?, ?, ?, 'm', ?, ?)",
                id, project_id, provider, status, created_at);
}

void MetricsDb::answer(const std::string& id, const std::string& run_id, const std::string& question_id,
                       const std::string& question_text, int64_t sample, int64_t created_at,
                       const std::string& citations, const std::string& content, const std::string& type) {
  std::optional<std::string> qid;
  if (!question_id.empty()) qid = question_id;
  exec(
      "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, run_id, qid, question_text, type, sample, content, citations, created_at);
}

void MetricsDb::verdict(const std::string& snapshot_id, const Verdict& v) {
  // The counter keeps ids distinct when one answer gets several verdicts: two in a row for a4
  // become v1-a4 and v2-a4 in a fresh database.
  exec(
      "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, sentiment, details_json, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, 1)",
      "v" + std::to_string(++verdicts_) + "-" + snapshot_id, snapshot_id, v.mentioned, v.rank, v.sentiment, v.details);
}

void MetricsDb::batch(const std::function<void()>& fill) {
  batch_.emplace(pool_.acquire());
  try {
    // The transaction lives inside the try block, so it ends before batch_ gives up the connection
    // it runs on, also when fill throws and commit is skipped.
    db::Transaction tx(batch_->get());
    fill();
    tx.commit();
  } catch (...) {
    batch_.reset();
    throw;
  }
  batch_.reset();
}

std::string MetricsDb::scalar(const std::string& sql) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(sql);
  // Only the first column of the first row is read; no row gives an empty string.
  return st.step() ? st.text(0) : std::string();
}

}  // namespace veltora::metrics::testing
