#pragma once
// Creating or changing a project's automation task of one kind (at most one per project and kind),
// and reading the site address of an audit task's configuration.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "database/repos/automation.h"
#include "scheduler/cron.h"

namespace veltora::scheduler {

class Scheduler;

// What the project's task of the kind was before a save changed it.
struct PreviousSchedule {
  std::string cron;
  bool enabled = true;
};

struct SavedTask {
  std::string id;
  RunsPerMonth runs_per_month = 0;
  std::optional<PreviousSchedule> previous;  // nullopt when the save created the task
};

// The one rule a stored task's schedule passes, whatever its kind and whoever stores it (the page,
// an agent, a sentence): a valid six-field cron that fires at most once a day. Its runs per month,
// or the text for the user.
Expected<RunsPerMonth, std::string> check_task_schedule(std::string_view cron);

// Checks kind ("probe", "audit", "report") and cron (check_task_schedule), writes the row (keeping
// the id of the project's task of that kind, an audit task keeping its stored url when none is
// given) and registers the task again (enabled) or drops its job (disabled). The error is the text
// for the user: the kind or cron message, or the database's own text.
Expected<SavedTask, std::string> save_automation_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool,
                                                      const std::string& project_id, const std::string& kind,
                                                      const std::string& cron, bool enabled,
                                                      const std::optional<std::string>& url);

// The row's configuration as JSON; nullopt without a row or when the text is not JSON.
std::optional<nlohmann::json> parse_task_config(const std::optional<db::AutomationTaskRow>& row);

// The string under "url" of a configuration object; nullopt in every other case.
std::optional<std::string> task_config_url(std::optional<nlohmann::json> config);

// Whether an automation task may be of this kind: "probe", "audit" or "report".
bool is_task_kind(std::string_view kind);

// The name of a kind on the page: "探测链", "官网体检", "诊断周报", else "未知任务".
std::string_view kind_label(std::string_view kind);

// hour × 60 + minute when both fields are single plain numbers in range; nullopt for steps, ranges,
// lists, "*" or anything but six fields.
std::optional<int> cron_minute_of_day(std::string_view cron);

// The warning for a task saved enabled at `cron`: the first other enabled task, of any project and
// kind in creation order, whose time of day lies less than 61 minutes away round the clock. Never
// fails: an unreadable task list gives no warning, an unreadable project its id as the name.
std::optional<std::string> overlap_warning(db::DbPool& pool, const std::string& saved_id, std::string_view cron);

inline constexpr std::string_view kNeverFiresWarning =
    "该时间表永远不会触发：没有哪一天同时符合所填的日、月与星期（例如 2 月 30 日），任务不会运行，请修改时间";

struct SetTaskResult {
  std::string id;
  RunsPerMonth runs_per_month = 0;
  // kNeverFiresWarning for a schedule that never fires, else the neighbour in time of an enabled task.
  std::optional<std::string> overlap_warning;
};

// Saves (save_automation_task), then warns of a schedule that never fires or looks for a neighbour in
// time. The error is the save's text.
Expected<SetTaskResult, std::string> set_automation_task(const std::shared_ptr<Scheduler>& scheduler,
                                                         db::DbPool& pool, const std::string& project_id,
                                                         const std::string& kind, const std::string& cron,
                                                         bool enabled, const std::optional<std::string>& url);

}  // namespace veltora::scheduler
