#pragma once
// The automation page's task list: each task with the estimated cost of one run and its runs per
// month, from which the page shows the expected monthly cost.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

// {"tasks": [{id, projectId, kind, cron, enabled, lastRunAt, lastStatus, estPerRun, runsPerMonth,
// url}, ...]} in creation order; all projects without a filter. Keys are read once for the whole
// list and questions once per project. Throws the database error of the task list only: the
// estimate, the cron check and the configuration degrade to 0, 0 and null.
nlohmann::json list_automation(db::DbPool& pool, const std::optional<std::string>& project_id);

}  // namespace veltora::automation
