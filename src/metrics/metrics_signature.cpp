#include "metrics/metrics_signature.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>
#include <vector>

#include "core/process_singleton.h"
#include "core/side_by_side.h"
#include "database/pool.h"
#include "database/unmapped_reads.h"
#include "metrics/unchanged_memo.h"

namespace veltora::metrics {

SignatureFacts read_signature_facts(db::Connection& c, const std::string& project_id) {
  auto st = c.prepare(
      "SELECT (SELECT COALESCE(MAX(created_at), 0) FROM probe_runs WHERE project_id = ?1), "
      "(SELECT COUNT(*) FROM probe_runs WHERE project_id = ?1), "
      "(SELECT COUNT(*) FROM calibration_runs WHERE project_id = ?1), "
      "(SELECT COALESCE(MAX(rowid), 0) FROM calibration_runs WHERE project_id = ?1)");
  st.bind(1, project_id);
  st.step();
  return {st.int64(0), st.int64(1), st.int64(2), st.int64(3)};
}

std::string signature_text(int64_t answers, int64_t verdicts, const SignatureFacts& f) {
  return fmt::format("{}:{}:{}:{}:{}:{}", answers, verdicts, f.newest_at, f.runs, f.calibrations,
                     f.newest_calibration);
}

std::string signature_key(const std::string& project_id) { return "signature:" + project_id; }

CountMark read_count_mark(db::Connection& c) {
  auto st = c.prepare(
      "SELECT sm.r, (SELECT quote(id) FROM answer_snapshots WHERE rowid = sm.r), am.r, "
      "(SELECT quote(id) FROM analysis_results WHERE rowid = am.r) "
      "FROM (SELECT COALESCE(MAX(rowid), 0) AS r FROM answer_snapshots) sm, "
      "(SELECT COALESCE(MAX(rowid), 0) AS r FROM analysis_results) am");
  st.step();
  return {st.int64(0), st.is_null(1) ? "NULL" : st.text(1), st.int64(2), st.is_null(3) ? "NULL" : st.text(3)};
}

namespace {

// Whether the rows marked by `mark` still stand where they stood.
bool count_mark_holds(db::Connection& c, const CountMark& mark) {
  auto st = c.prepare(
      "SELECT COALESCE((SELECT quote(id) FROM answer_snapshots WHERE rowid = ?1), 'NULL'), "
      "COALESCE((SELECT quote(id) FROM analysis_results WHERE rowid = ?2), 'NULL')");
  st.bind(1, mark.answer_rowid);
  st.bind(2, mark.verdict_rowid);
  st.step();
  return st.text(0) == mark.answer_id && st.text(1) == mark.verdict_id;
}

// The per-run counts of each project's last counted signature. Rows are only ever added, so two
// counts with the same totals saw the same rows. With a mark, the counts are those of exactly the
// rows at or below it, and the next count after a write reads only the rows above it.
struct CountedRuns {
  struct Entry {
    std::string signature;
    std::shared_ptr<const RunCounts> runs;
    std::optional<CountMark> mark;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> by_project;
};
CountedRuns& counted_runs() { return process_singleton<CountedRuns>(); }

}  // namespace

void keep_counted_runs(const std::string& project_id, const std::string& signature,
                       std::shared_ptr<const RunCounts> runs, std::optional<CountMark> mark) {
  CountedRuns& registry = counted_runs();
  std::lock_guard lock(registry.mutex);
  registry.by_project[project_id] = {signature, std::move(runs), std::move(mark)};
}

std::shared_ptr<const RunCounts> counted_run_counts(const std::string& project_id, const std::string& signature) {
  CountedRuns& registry = counted_runs();
  std::lock_guard lock(registry.mutex);
  auto it = registry.by_project.find(project_id);
  if (it == registry.by_project.end() || it->second.signature != signature) return nullptr;
  return it->second.runs;
}

namespace {

// The project's last counts that carry a mark.
std::optional<CountedRuns::Entry> marked_counts(const std::string& project_id) {
  CountedRuns& registry = counted_runs();
  std::lock_guard lock(registry.mutex);
  auto it = registry.by_project.find(project_id);
  if (it == registry.by_project.end() || !it->second.mark) return std::nullopt;
  return it->second;
}

// Connections that count a signature at most. The count probes the verdicts once per answer, so
// a large project's runs are split over idle connections of the pool and counted side by side; a
// busy pool leaves the count on fewer of them.
constexpr size_t kSignatureParts = 4;

// A counted signature with the per-run counts behind it and, when its counts are those of the rows
// at or below it, its mark.
struct Counted {
  std::string signature;
  std::shared_ptr<const RunCounts> runs;
  std::optional<CountMark> mark;
};

std::string signature_of(const RunCounts& runs, const SignatureFacts& facts) {
  int64_t answers = 0;
  int64_t verdicts = 0;
  for (const auto& [id, count] : runs) {
    answers += count.answers;
    verdicts += count.verdicts;
  }
  return signature_text(answers, verdicts, facts);
}

// The signature counted on `conn` and on up to `kSignatureParts - 1` idle connections of `pool`,
// each part in a snapshot of its own. The mark is read in the first part's snapshot: it holds for
// the counts only when nothing was written before the last part began, which the caller checks.
Counted count_signature(db::DbPool& pool, db::Connection& conn, const std::string& project_id) {
  std::vector<db::PooledConnection> helpers;
  while (helpers.size() + 1 < kSignatureParts) {
    std::optional<db::PooledConnection> helper = pool.try_acquire();
    if (!helper) break;
    helpers.push_back(std::move(*helper));
  }
  const size_t parts = helpers.size() + 1;
  SignatureFacts facts;
  CountMark mark;
  std::vector<std::vector<std::pair<std::string, RunCount>>> run_counts(parts);
  run_side_by_side(parts, [&](size_t part) {
    db::Connection& c = part == 0 ? conn : *helpers[part - 1];
    // The count runs only after a write, and a write makes SQLite drop every connection's memory map
    // of the file: read through the map, each page would cost a fresh page fault, several times the
    // cost of copying it from the system's file cache.
    const db::UnmappedReads unmapped(c);
    db::Transaction snapshot(c, db::Transaction::Mode::Deferred);
    if (part == 0) {
      facts = read_signature_facts(c, project_id);
      mark = read_count_mark(c);
    }
    // Counted run by run: the answer pass reads again only the runs whose verdict count moved.
    auto st = c.prepare(
        "SELECT pr.id, (SELECT COUNT(*) FROM answer_snapshots s WHERE s.run_id = pr.id), "
        "(SELECT COUNT(*) FROM answer_snapshots s JOIN analysis_results a ON a.snapshot_id = s.id "
        "WHERE s.run_id = pr.id) FROM probe_runs pr WHERE pr.project_id = ?1 AND pr.rowid % ?2 = ?3");
    st.bind(1, project_id);
    st.bind(2, static_cast<int64_t>(parts));
    st.bind(3, static_cast<int64_t>(part));
    while (st.step()) run_counts[part].emplace_back(st.text(0), RunCount{st.int64(1), st.int64(2)});
    snapshot.commit();
  });
  auto runs = std::make_shared<RunCounts>();
  for (auto& part : run_counts) {
    for (auto& [id, count] : part) runs->emplace(std::move(id), count);
  }
  // The first part's facts: read on the connection whose memo keeps the signature.
  std::string signature = signature_of(*runs, facts);
  return {std::move(signature), std::move(runs), mark};
}

// The signature after a write, from the last marked counts and the rows written since, in one
// snapshot on `conn`: what it reads grows with what was written, not with the project's history.
// Nullopt when the marked rows have moved or a counted run is gone (a project was deleted): then
// only a whole count is right.
std::optional<Counted> count_signature_since(db::Connection& conn, const std::string& project_id,
                                             const CountedRuns::Entry& last) {
  const CountMark& mark = *last.mark;
  db::Transaction snapshot(conn, db::Transaction::Mode::Deferred);
  if (!count_mark_holds(conn, mark)) return std::nullopt;
  const SignatureFacts facts = read_signature_facts(conn, project_id);
  const CountMark now = read_count_mark(conn);

  auto runs = std::make_shared<RunCounts>(*last.runs);
  std::vector<std::string> new_runs;
  size_t known = 0;
  {
    auto st = conn.prepare("SELECT id FROM probe_runs WHERE project_id = ?1");
    st.bind(1, project_id);
    while (st.step()) {
      std::string id = st.text(0);
      if (runs->count(id) > 0) {
        ++known;
      } else {
        new_runs.push_back(std::move(id));
      }
    }
  }
  if (known != runs->size()) return std::nullopt;

  // Runs the last count did not see are counted whole; the rows above the mark are added to the
  // others. A verdict row above the mark is counted with its answer wherever that lies; an answer
  // above the mark brings only its verdict rows at or below it.
  nlohmann::json listed = new_runs;
  {
    auto st = conn.prepare(
        "SELECT pr.id, (SELECT COUNT(*) FROM answer_snapshots s WHERE s.run_id = pr.id), "
        "(SELECT COUNT(*) FROM answer_snapshots s JOIN analysis_results a ON a.snapshot_id = s.id "
        "WHERE s.run_id = pr.id) FROM probe_runs pr WHERE pr.project_id = ?1 "
        "AND pr.id IN (SELECT value FROM json_each(?2))");
    st.bind(1, project_id);
    st.bind(2, listed.dump());
    while (st.step()) (*runs)[st.text(0)] = RunCount{st.int64(1), st.int64(2)};
  }
  const std::string fresh = listed.dump();
  {
    // The row ids above the mark are the few to read: NOT INDEXED keeps the planner from scanning a
    // covering index whole, which it may judge cheaper than a range of the table's large rows.
    auto st = conn.prepare(
        "SELECT s.run_id, COUNT(*), SUM((SELECT COUNT(*) FROM analysis_results a WHERE a.snapshot_id = s.id "
        "AND a.rowid <= ?3)) FROM answer_snapshots s NOT INDEXED WHERE s.rowid > ?2 "
        "AND +s.run_id IN (SELECT id FROM probe_runs WHERE project_id = ?1) "
        "AND +s.run_id NOT IN (SELECT value FROM json_each(?4)) GROUP BY s.run_id");
    st.bind(1, project_id);
    st.bind(2, mark.answer_rowid);
    st.bind(3, mark.verdict_rowid);
    st.bind(4, fresh);
    while (st.step()) {
      RunCount& count = (*runs)[st.text(0)];
      count.answers += st.int64(1);
      count.verdicts += st.int64(2);
    }
  }
  {
    auto st = conn.prepare(
        "SELECT s.run_id, COUNT(*) FROM analysis_results a NOT INDEXED CROSS JOIN answer_snapshots s "
        "ON s.id = a.snapshot_id "
        "WHERE a.rowid > ?2 AND +s.run_id IN (SELECT id FROM probe_runs WHERE project_id = ?1) "
        "AND +s.run_id NOT IN (SELECT value FROM json_each(?3)) GROUP BY s.run_id");
    st.bind(1, project_id);
    st.bind(2, mark.verdict_rowid);
    st.bind(3, fresh);
    while (st.step()) (*runs)[st.text(0)].verdicts += st.int64(1);
  }
  snapshot.commit();
  std::string signature = signature_of(*runs, facts);
  return Counted{std::move(signature), std::move(runs), now};
}

std::string remembered_signature(db::DbPool& pool, const std::string& project_id) {
  // Counting a project's verdict rows touches every answer: far too slow for a cache hit on a large
  // project, so the count is repeated only after a write, and then only over what was written.
  auto conn = pool.acquire();
  if (std::optional<std::string> known = recall(*conn, signature_key(project_id))) return std::move(*known);
  const MemoToken before = memo_token(*conn);
  std::optional<Counted> counted;
  if (std::optional<CountedRuns::Entry> last = marked_counts(project_id)) {
    counted = count_signature_since(*conn, project_id, *last);
  }
  bool one_snapshot = counted.has_value();
  if (!counted) counted = count_signature(pool, *conn, project_id);
  const bool unchanged = remember_on_pool(pool, *conn, before, signature_key(project_id), counted->signature);
  if (!one_snapshot && !unchanged) counted->mark.reset();
  keep_counted_runs(project_id, counted->signature, std::move(counted->runs), std::move(counted->mark));
  return std::move(counted->signature);
}

}  // namespace

std::string metrics_signature(db::DbPool& pool, const std::string& project_id) {
  return remembered_signature(pool, project_id);
}

}  // namespace veltora::metrics
