#pragma once
// Creating or changing a project's automation task of one kind (at most one per project and kind),
// and reading the site address of an audit task's configuration.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "core/expected.h"
#include "database/repos/automation.h"
#include "scheduler/cron.h"

namespace veltora::scheduler {

class Scheduler;

struct SavedTask {
  std::string id;
  RunsPerMonth runs_per_month = 0;
};

// Checks kind ("probe", "audit", "report") and cron (once a day at most), writes the row (keeping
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

}  // namespace veltora::scheduler
