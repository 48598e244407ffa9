/*
 * Keeps the automation tasks and the record of their runs. A run is inserted as 'running' with no
 * finish time and later closed by its id; runs that were never closed are found by that same pair
 * of conditions and marked 'interrupted'. The JSON predicate that recognises MCP probe runs is
 * shared by both recovery updates and the project listing, so they agree on what counts as one.
 * Calls borrow a connection each and are not joined in a transaction.
 */
#include "database/repos/automation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>

#include "core/clock.h"
#include "core/uuid.h"
#include "database/pool.h"

namespace veltora::db {

std::vector<AutomationTaskRow> list_automation_tasks(DbPool& pool, const std::optional<std::string>& project_id) {
  auto conn = pool.acquire();
  // A missing project id binds as NULL and turns the filter off; ?1 is numbered because it appears
  // twice.
  auto st = conn->prepare(
      "SELECT id, project_id, kind, cron, enabled, last_run_at, last_status, config_json FROM automation_tasks "
      "WHERE (?1 IS NULL OR project_id = ?1) ORDER BY created_at, rowid");
  st.bind(1, project_id);
  std::vector<AutomationTaskRow> rows;
  while (st.step()) {
    rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.boolean(4), st.opt_int64(5), st.text(6),
                    st.text(7)});
  }
  return rows;
}

std::optional<AutomationTaskBrief> get_automation_task(DbPool& pool, std::string_view task_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT id, project_id, kind, enabled, config_json FROM automation_tasks WHERE id = ?");
  st.bind(1, task_id);
  if (!st.step()) return std::nullopt;
  return AutomationTaskBrief{st.text(0), st.text(1), st.text(2), st.boolean(3), st.text(4)};
}

void upsert_automation_task(DbPool& pool, std::string_view id, std::string_view project_id, std::string_view kind,
                            std::string_view cron, bool enabled, std::string_view config_json) {
  const std::int64_t now = unix_now();
  // The conflict target needs a unique index on (project_id, kind). On a conflict the given `id`
  // and `now` are discarded, so callers must not assume that the id they passed is the stored one.
  pool.execute(
      "INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(project_id, kind) DO UPDATE SET cron = excluded.cron, "
      "enabled = excluded.enabled, config_json = excluded.config_json",
      id, project_id, kind, cron, enabled, config_json, now);
}

bool insert_automation_task_unless_present(DbPool& pool, std::string_view id, std::string_view project_id,
                                           std::string_view kind, std::string_view cron, bool enabled,
                                           std::string_view config_json) {
  // DO NOTHING reports zero changed rows, which is how a kept task is told from a created one.
  return pool.execute(
             "INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(project_id, kind) DO NOTHING",
             id, project_id, kind, cron, enabled ? 1 : 0, config_json, unix_now()) > 0;
}

void record_task_last_run(DbPool& pool, std::string_view task_id, std::string_view status) {
  pool.execute("UPDATE automation_tasks SET last_run_at = ?, last_status = ? WHERE id = ?", unix_now(), status,
               task_id);
}

// The caller supplies the run id and needs it again for close_automation_run().
void insert_automation_run(DbPool& pool, std::string_view run_id, std::string_view task_id,
                           std::string_view summary, std::string_view detail_json) {
  pool.execute(
      "INSERT INTO automation_runs (id, task_id, status, summary, detail_json, started_at) "
      "VALUES (?, ?, 'running', ?, ?, ?)",
      run_id, task_id, summary, detail_json, unix_now());
}

namespace {

// Whether a run row was written by the MCP probe tools: its detail names the MCP task. A detail
// that is not JSON names none.
constexpr const char* kIsMcpProbeRun =
    "(CASE WHEN json_valid(detail_json) THEN json_type(detail_json, '$.mcpTaskId') END) IS NOT NULL";

}  // namespace

// Setting finished_at also takes the run out of reach of the recovery updates, which require it to
// be NULL.
void close_automation_run(DbPool& pool, std::string_view run_id, std::string_view status, std::string_view summary,
                          std::string_view detail_json, double cost) {
  pool.execute(
      "UPDATE automation_runs SET status = ?, summary = ?, detail_json = ?, cost = ?, finished_at = ? WHERE id = ?",
      status, summary, detail_json, cost, unix_now(), run_id);
}

std::int64_t close_abandoned_automation_runs(DbPool& pool, std::string_view summary, std::int64_t now,
                                             const std::vector<std::string>& live_projects) {
  // The project list travels as one JSON array in ?3 and json_each unpacks it, so the SQL text
  // does not depend on its length. An empty list spares nothing: the EXISTS is false and every
  // open run is closed.
  nlohmann::json live = live_projects;
  return pool.execute(
      fmt::format("UPDATE automation_runs SET status = 'interrupted', summary = ?1, finished_at = ?2 "
                  "WHERE status = 'running' AND finished_at IS NULL AND NOT ({} "
                  "AND EXISTS (SELECT 1 FROM automation_tasks t WHERE t.id = automation_runs.task_id "
                  "AND t.project_id IN (SELECT value FROM json_each(?3))))",
                  kIsMcpProbeRun),
      summary, now, live.dump());
}

// `after_rowid` is an exclusive lower bound: with 40, only runs from rowid 41 on are closed. A
// value taken earlier from max_automation_run_rowid() thus leaves the runs that existed then
// untouched.
std::int64_t close_abandoned_mcp_probe_runs(DbPool& pool, std::string_view project_id, std::string_view summary,
                                            std::int64_t now, std::int64_t after_rowid) {
  return pool.execute(
      fmt::format("UPDATE automation_runs SET status = 'interrupted', summary = ?1, finished_at = ?2 "
                  "WHERE status = 'running' AND finished_at IS NULL AND {} AND rowid > ?4 "
                  "AND task_id IN (SELECT id FROM automation_tasks WHERE project_id = ?3)",
                  kIsMcpProbeRun),
      summary, now, project_id, after_rowid);
}

std::int64_t max_automation_run_rowid(DbPool& pool) {
  auto conn = pool.acquire();
  // MAX over an empty table is NULL, which IFNULL turns into 0, a bound below the rowids SQLite
  // assigns by default.
  auto st = conn->prepare("SELECT IFNULL(MAX(rowid), 0) FROM automation_runs");
  return st.step() ? st.int64(0) : 0;
}

std::vector<std::string> projects_with_open_mcp_probe_runs(DbPool& pool) {
  auto conn = pool.acquire();
  // The shared predicate names detail_json without a table, so no other table in this join may
  // have a column of that name.
  auto st = conn->prepare(fmt::format("SELECT DISTINCT t.project_id FROM automation_runs "
                                      "JOIN automation_tasks t ON t.id = automation_runs.task_id "
                                      "WHERE automation_runs.status = 'running' AND automation_runs.finished_at IS NULL "
                                      "AND {} ORDER BY t.project_id",
                                      kIsMcpProbeRun));
  std::vector<std::string> ids;
  while (st.step()) ids.push_back(st.text(0));
  return ids;
}

// For example, 1700000000 (14 November 2023, 22:13:20 UTC) gives 1698796800, the first of that
// month at midnight. A time that gmtime_r cannot convert gives 0, which makes the spend query
// count from the epoch.
std::int64_t utc_month_start(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return 0;
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // timegm reads the fields as UTC; mktime would apply the local time zone and shift the boundary.
  return static_cast<std::int64_t>(timegm(&tm));
}

double month_automation_spend(DbPool& pool) { return month_automation_spend(pool, unix_now()); }

double month_automation_spend(DbPool& pool, std::int64_t now_unix) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT SUM(cost) FROM automation_runs WHERE started_at >= ?");
  st.bind(1, utc_month_start(now_unix));
  if (!st.step()) return 0.0;
  // SUM over no rows is NULL, not zero, so the value is read as optional.
  return st.opt_real(0).value_or(0.0);
}

std::uint64_t seed_default_probe_tasks(DbPool& pool, std::string_view cron) {
  // The ids are collected first so that the statement and its lease end before the inserts, which
  // each acquire their own connection. Holding the lease would make a pool of one wait for itself
  // until the time-out.
  std::vector<std::string> projects;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT id FROM projects p WHERE NOT EXISTS "
        "(SELECT 1 FROM automation_tasks t WHERE t.project_id = p.id AND t.kind = 'probe')");
    while (st.step()) projects.push_back(st.text(0));
  }
  std::uint64_t created = 0;
  // Each insert stands alone, so after a failure a second call finds only the projects still
  // without a probe task. Tasks that appeared in between are not counted.
  for (const auto& project_id : projects) {
    // DO NOTHING, not an update: a probe task made between the read and this write (which the user
    // may have disabled or rescheduled on purpose) is kept as it is.
    if (insert_automation_task_unless_present(pool, new_uuid_v4(), project_id, "probe", cron, true, "{}")) ++created;
  }
  return created;
}

}  // namespace veltora::db
