#pragma once
// Repository of the automation tables `automation_tasks` (one task per project and kind) and
// `automation_runs` (one row per firing). One statement per call; DbError passes through unchanged.
// Every write of both tables is here; when a run is closed, and with what, is the scheduler's
// (finish_automation_run), the MCP probe tools' and the start-up recovery's to decide.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {

class DbPool;

// The cron text every project's weekly probe task starts with: Mondays at 08:00:00 local time.
inline constexpr std::string_view kDefaultProbeCron = "0 0 8 * * 1";

struct AutomationTaskRow {
  std::string id;
  std::string project_id;
  std::string kind;  // "probe", "audit" or "report"
  std::string cron;  // six fields: second minute hour day-of-month month day-of-week (0 = Sunday)
  bool enabled = true;
  std::optional<std::int64_t> last_run_at;
  std::string last_status;
  std::string config_json;  // as stored: "{}" or, for audit tasks, {"url": ...}
};

struct AutomationTaskBrief {
  std::string id;
  std::string project_id;
  std::string kind;
  bool enabled = true;
  std::string config_json;
};

// Tasks of one project, or of all projects when `project_id` is empty, disabled ones included,
// oldest first (equal creation times in insertion order).
std::vector<AutomationTaskRow> list_automation_tasks(DbPool& pool, const std::optional<std::string>& project_id);

std::optional<AutomationTaskBrief> get_automation_task(DbPool& pool, std::string_view task_id);

// Creates the project's task of `kind`, or, when the project has one, changes only its cron,
// enabled flag and config (it keeps its id, creation time and last-run fields).
void upsert_automation_task(DbPool& pool, std::string_view id, std::string_view project_id, std::string_view kind,
                            std::string_view cron, bool enabled, std::string_view config_json);

// Creates the project's task of `kind` unless it has one, which is kept as it is. False when kept.
bool insert_automation_task_unless_present(DbPool& pool, std::string_view id, std::string_view project_id,
                                           std::string_view kind, std::string_view cron, bool enabled,
                                           std::string_view config_json);

// Stamps the task's last run: now, with the run's final status.
void record_task_last_run(DbPool& pool, std::string_view task_id, std::string_view status);

// Opens a run record in status "running" with cost 0, started now.
void insert_automation_run(DbPool& pool, std::string_view run_id, std::string_view task_id,
                           std::string_view summary, std::string_view detail_json);

// The one final update of a run: status, summary, detail, cost, finished now. An unknown id changes
// nothing.
void close_automation_run(DbPool& pool, std::string_view run_id, std::string_view status, std::string_view summary,
                          std::string_view detail_json, double cost);

// Closes runs still "running" without a finish time as "interrupted" with `summary` and `now` (detail
// and cost kept), except the MCP probe runs (a detail with `mcpTaskId`) of `live_projects`, whose
// process still runs them. Returns the rows changed.
std::int64_t close_abandoned_automation_runs(DbPool& pool, std::string_view summary, std::int64_t now,
                                             const std::vector<std::string>& live_projects);

// The same for the MCP probe runs of one project only (its round lock was found free), those above
// `after_rowid` only.
std::int64_t close_abandoned_mcp_probe_runs(DbPool& pool, std::string_view project_id, std::string_view summary,
                                            std::int64_t now, std::int64_t after_rowid);

// The highest rowid of automation_runs (0 when empty).
std::int64_t max_automation_run_rowid(DbPool& pool);

// Projects with an MCP probe run still "running", in id order.
std::vector<std::string> projects_with_open_mcp_probe_runs(DbPool& pool);

// Yuan spent by runs started since 00:00:00 UTC on day 1 of the current UTC month, every task and
// status alike; 0.0 when there is none.
double month_automation_spend(DbPool& pool);
double month_automation_spend(DbPool& pool, std::int64_t now_unix);
// 00:00:00 UTC on day 1 of the UTC month that holds `unix_seconds`.
std::int64_t utc_month_start(std::int64_t unix_seconds);

// Gives every project without a task of kind "probe" (enabled or not) an enabled probe task with
// `cron` and "{}". A task that appears in the meantime is left as it is. Returns the number of tasks
// created; the first failing write throws, and the tasks created before it stay.
std::uint64_t seed_default_probe_tasks(DbPool& pool, std::string_view cron);

}  // namespace veltora::db
