/*
 * Opens, closes and queries probe runs. insert_probe_run opens a run, finish_probe_run or
 * add_to_resumed_run ends it with its totals, and close_abandoned_runs closes those still open
 * without touching tokens or cost. max_run_rowid yields a mark that close_abandoned_runs can take
 * as `after_rowid` to spare older rows. The last functions read a project's run ids and cut them
 * into JSON arrays, so that parallel readers can divide the answers by run.
 */
#include "database/repos/probe_runs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "core/clock.h"

namespace veltora::db {
namespace {

// Token totals are stored as signed 64-bit; a sum beyond that saturates instead of turning negative.
int64_t stored_count(uint64_t n) {
  // The comparison must happen unsigned, before the cast: 2^63 is stored as 2^63 - 1.
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

}  // namespace

void insert_probe_run(DbPool& pool, const NewProbeRun& run) {
  pool.execute(
      "INSERT INTO probe_runs (id, project_id, provider, model, web_variant, sample_count, question_count, status, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      run.id, run.project_id, run.provider, run.model, run.web_variant, run.sample_count, run.question_count,
      kRunRunning, unix_now());
}

void finish_probe_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                      uint64_t tokens_out, double estimated_cost) {
  // The present status is not checked, so a second call overwrites the first one's totals.
  pool.execute(
      "UPDATE probe_runs SET status = ?, total_tokens_in = ?, total_tokens_out = ?, estimated_cost = ?, finished_at = ? "
      "WHERE id = ?",
      status, stored_count(tokens_in), stored_count(tokens_out), estimated_cost, unix_now(), run_id);
}

void add_to_resumed_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                        uint64_t tokens_out, double cost) {
  // The sums are made inside the UPDATE, so no earlier read can be out of date: a stored 1000 and
  // `tokens_in` 200 become 1200, where finish_probe_run would leave 200.
  pool.execute(
      "UPDATE probe_runs SET status = ?, total_tokens_in = total_tokens_in + ?, total_tokens_out = total_tokens_out + ?, "
      "estimated_cost = estimated_cost + ?, finished_at = ? WHERE id = ?",
      status, stored_count(tokens_in), stored_count(tokens_out), cost, unix_now(), run_id);
}

int64_t close_abandoned_runs(DbPool& pool, const std::string& project_id, int64_t now,
                             std::optional<int64_t> created_before, std::optional<int64_t> after_rowid) {
  // An unset optional arrives as NULL and switches its condition off. Both bounds are strict: with
  // `created_before` 1000, a run created at 1000 stays open. The numbered parameters let one bound
  // value serve both the NULL test and the comparison.
  return pool.execute(
      "UPDATE probe_runs SET status = ?1, finished_at = COALESCE(finished_at, ?2) "
      "WHERE project_id = ?3 AND status IN ('pending','running') AND (?4 IS NULL OR created_at < ?4) "
      "AND (?5 IS NULL OR rowid > ?5)",
      kRunInterrupted, now, project_id, created_before, after_rowid);
}

int64_t max_run_rowid(DbPool& pool) {
  auto conn = pool.acquire();
  // MAX over an empty table returns one row holding NULL, which IFNULL turns into 0.
  auto st = conn->prepare("SELECT IFNULL(MAX(rowid), 0) FROM probe_runs");
  return st.step() ? st.int64(0) : 0;
}

std::vector<std::string> projects_with_open_runs(DbPool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT DISTINCT project_id FROM probe_runs WHERE status IN ('pending','running') ORDER BY project_id");
  std::vector<std::string> ids;
  while (st.step()) ids.push_back(st.text(0));
  return ids;
}

int64_t count_running_runs_since(DbPool& pool, const std::string& project_id, int64_t since) {
  auto conn = pool.acquire();
  // Counts "running" alone, while projects_with_open_runs also takes "pending". A run created
  // exactly at `since` is left out.
  auto st = conn->prepare("SELECT COUNT(*) FROM probe_runs WHERE project_id = ?1 AND status = ?2 AND created_at > ?3");
  st.bind_all(project_id, kRunRunning, since);
  return st.step() ? st.int64(0) : 0;
}

std::optional<int64_t> latest_answered_run_time(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT MAX(pr.created_at) FROM probe_runs pr WHERE pr.project_id = ?1 "
      "AND EXISTS (SELECT 1 FROM answer_snapshots s WHERE s.run_id = pr.id)");
  st.bind(1, project_id);
  if (!st.step()) return std::nullopt;
  // The aggregate returns a row even when no run matches; its NULL then becomes nullopt, so "no
  // answers" is not mistaken for time 0.
  return st.opt_int64(0);
}

std::vector<RoundRunRow> runs_created_between(DbPool& pool, const std::string& project_id, int64_t from, int64_t to) {
  auto conn = pool.acquire();
  // Both ends are included, and rowid puts the later insert first among runs of the same second.
  auto st = conn->prepare(
      "SELECT pr.id, pr.provider, pr.sample_count, pr.created_at, pr.status FROM probe_runs pr "
      "WHERE pr.project_id = ?1 AND pr.created_at BETWEEN ?2 AND ?3 ORDER BY pr.created_at DESC, pr.rowid DESC");
  st.bind_all(project_id, from, to);
  std::vector<RoundRunRow> rows;
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3), st.text(4)});
  return rows;
}

std::vector<std::string> project_run_ids(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  return project_run_ids(*conn, project_id);
}

std::vector<std::string> project_run_ids(Connection& conn, const std::string& project_id) {
  std::vector<std::string> ids;
  auto st = conn.prepare("SELECT id FROM probe_runs WHERE project_id = ?1 ORDER BY rowid");
  st.bind(1, project_id);
  while (st.step()) ids.push_back(st.text(0));
  return ids;
}

std::vector<std::string> run_id_batches(const std::vector<std::string>& ids, size_t parts) {
  // No more parts than ids, so no batch is empty when ids exist; at least one part, so `parts` 0
  // or an empty list cannot cause a division by zero below.
  parts = std::max<size_t>(1, std::min(parts, ids.size()));
  std::vector<std::string> batches;
  for (size_t p = 0; p < parts; ++p) {
    nlohmann::json list = nlohmann::json::array();
    // Each batch ends where the next begins, so no id is skipped or doubled: 7 ids in 3 parts give
    // the ranges 0-2, 2-4 and 4-7, end excluded, with sizes 2, 2 and 3. Multiplying before
    // dividing spreads the remainder.
    for (size_t i = ids.size() * p / parts; i < ids.size() * (p + 1) / parts; ++i) list.push_back(ids[i]);
    batches.push_back(list.dump());
  }
  return batches;
}

std::vector<std::string> project_run_id_batches(DbPool& pool, const std::string& project_id, size_t parts) {
  return run_id_batches(project_run_ids(pool, project_id), parts);
}

}  // namespace veltora::db
