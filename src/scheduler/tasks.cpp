/*
 * Saves a project's automation task and keeps the scheduler's job in step with the stored row. A
 * save checks kind and cron first, then looks up the project and its existing row, writes, and
 * only then swaps the job, so a rejected or failed write leaves the running job alone.
 * set_automation_task adds a warning once the save has succeeded; the warning never undoes it. The
 * overlap check reduces each cron to a minute of the day and compares these across projects.
 */
#include "scheduler/tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "core/json_util.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/repos/projects.h"
#include "database/sqlite.h"
#include "scheduler/scheduler.h"

namespace veltora::scheduler {

namespace {

std::optional<db::AutomationTaskRow> first_of_kind(const std::vector<db::AutomationTaskRow>& tasks,
                                                   const std::string& kind) {
  // The row is returned as a copy, so it stays valid after the list is gone.
  auto found = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.kind == kind; });
  if (found == tasks.end()) return std::nullopt;
  return *found;
}

constexpr int kMinutesPerDay = 24 * 60;
// Tasks closer than this (the shorter way round the clock) compete for the same platforms.
constexpr int kOverlapMinutes = 61;

// An optional sign and one or more digits, nothing else.
std::optional<long long> plain_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits stay below 10^18, so the sum below cannot overflow a long long. A sign without
  // digits ends here too.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

bool is_task_kind(std::string_view kind) { return kind == "probe" || kind == "audit" || kind == "report"; }

std::string_view kind_label(std::string_view kind) {
  if (kind == "probe") return "探测链";
  if (kind == "audit") return "官网体检";
  if (kind == "report") return "诊断周报";
  return "未知任务";
}

// Only the second and third fields are read: "0 30 8 * * 1" gives 8 * 60 + 30 = 510, whatever its
// days are.
std::optional<int> cron_minute_of_day(std::string_view cron) {
  const auto fields = split_ws(cron);
  if (fields.size() != 6) return std::nullopt;
  const auto minute = plain_integer(fields[1]);
  const auto hour = plain_integer(fields[2]);
  if (!minute || !hour || *minute < 0 || *hour < 0 || *minute > 59 || *hour > 23) return std::nullopt;
  return static_cast<int>(*hour * 60 + *minute);
}

std::optional<std::string> overlap_warning(db::DbPool& pool, const std::string& saved_id, std::string_view cron) {
  const auto minute = cron_minute_of_day(cron);
  // A cron without one fixed time of day is not compared at all, so it gets no warning.
  if (!minute) return std::nullopt;
  std::vector<db::AutomationTaskRow> tasks;
  try {
    tasks = db::list_automation_tasks(pool, std::nullopt);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::automation", "[Automation] 任务列表读取失败，不检查时段重叠: {}", e.what());
    return std::nullopt;
  }
  for (const auto& task : tasks) {
    // The row is already saved when this runs; without the id test the task would meet itself at
    // distance 0.
    if (task.id == saved_id || !task.enabled) continue;
    const auto other = cron_minute_of_day(task.cron);
    if (!other) continue;
    // The distance must wrap at midnight: 23:50 is 1430 and 00:20 is 20, so apart is 1410, but
    // 1440 - 1410 = 30 minutes, which warns.
    const int apart = std::abs(*minute - *other);
    if (std::min(apart, kMinutesPerDay - apart) >= kOverlapMinutes) continue;
    // The id stands in as the name unless the project read below succeeds.
    std::string name = task.project_id;
    try {
      name = db::get_project_profile(pool, task.project_id).name;
    } catch (const std::exception& e) {
      VLOG_WARN("veltora_lib::automation", "[Automation] 项目 {} 读取失败，提醒里以 id 代名: {}", task.project_id, e.what());
    }
    // cron_minute_of_day accepted this cron, so six fields exist. The time is shown as typed,
    // without padding: minute 5 stays "5".
    const auto fields = split_ws(task.cron);
    return fmt::format(
        "与「{} · {}」（{}:{}）触发时刻相差不足 1 小时——同时探测会对相同平台叠加限流压力（系统已合并限流节奏，不会触发平台风控），建议错开 1 "
        "小时以上",
        name, kind_label(task.kind), fields[2], fields[1]);
  }
  return std::nullopt;
}

Expected<SetTaskResult, std::string> set_automation_task(const std::shared_ptr<Scheduler>& scheduler,
                                                         db::DbPool& pool, const std::string& project_id,
                                                         const std::string& kind, const std::string& cron,
                                                         bool enabled, const std::optional<std::string>& url) {
  auto saved = save_automation_task(scheduler, pool, project_id, kind, cron, enabled, url);
  if (!saved) return unexpected(saved.error());
  SetTaskResult result{saved->id, saved->runs_per_month, std::nullopt};
  // A schedule that never fires is reported even for a disabled task, and takes the place of the
  // overlap warning.
  if (saved->runs_per_month == 0) {
    result.overlap_warning = std::string(kNeverFiresWarning);
  } else if (enabled) {
    result.overlap_warning = overlap_warning(pool, saved->id, cron);
  }
  return result;
}

// The true turns on the once-a-day rule, which registration in the scheduler does not apply.
Expected<RunsPerMonth, std::string> check_task_schedule(std::string_view cron) { return validate_cron(cron, true); }

Expected<SavedTask, std::string> save_automation_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool,
                                                      const std::string& project_id, const std::string& kind,
                                                      const std::string& cron, bool enabled,
                                                      const std::optional<std::string>& url) {
  if (!is_task_kind(kind)) {
    return unexpected(fmt::format("不支持的任务类型：{}", kind));
  }
  auto runs = check_task_schedule(cron);
  if (!runs) return unexpected(runs.error());

  std::vector<db::AutomationTaskRow> tasks;
  try {
    if (!db::project_exists(pool, project_id)) return unexpected(std::string(db::kProjectNotFound));
    tasks = db::list_automation_tasks(pool, project_id);
  } catch (const db::DbError& e) {
    return unexpected(std::string(e.what()));
  }
  const auto existing = first_of_kind(tasks, kind);
  // Reusing the id makes the upsert change the existing row instead of adding a second one of this
  // kind; the job map is keyed by the same id.
  const std::string id = existing ? existing->id : new_uuid_v4();

  nlohmann::json config = nlohmann::json::object();
  if (kind == "audit") {
    // A given url wins, even an empty one; then the stored one; with neither, "url" is written as
    // null. Other kinds are stored with an empty object.
    auto address = url ? url : task_config_url(parse_task_config(existing));
    config["url"] = address ? nlohmann::json(*address) : nlohmann::json(nullptr);
  }

  try {
    db::upsert_automation_task(pool, id, project_id, kind, cron, enabled, dump_compact(config));
  } catch (const db::DbError& e) {
    return unexpected(std::string(e.what()));
  }
  // Registration leaves the map unchanged when it refuses a cron, so the old job is dropped first;
  // otherwise it could go on firing at the old time.
  unregister_automation_task(*scheduler, id);
  if (enabled) register_automation_task(scheduler, pool, id, cron);
  std::optional<PreviousSchedule> previous;
  // Taken from the row read before the upsert, so it holds the schedule that was replaced.
  if (existing) previous = PreviousSchedule{existing->cron, existing->enabled};
  return SavedTask{id, *runs, std::move(previous)};
}

std::optional<nlohmann::json> parse_task_config(const std::optional<db::AutomationTaskRow>& row) {
  if (!row) return std::nullopt;
  return parse_json(row->config_json);
}

// Returns a copy of the string, since the pointer found below leads into the local config.
std::optional<std::string> task_config_url(std::optional<nlohmann::json> config) {
  if (!config || !config->is_object()) return std::nullopt;
  const auto* url = json_member(*config, "url");
  if (!url || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace veltora::scheduler
