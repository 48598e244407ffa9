#pragma once
// The scheduled site audit: the automation chain of an "audit" task. It audits the configured URL
// (or the project's web site) through the same pipeline as run_site_audit, records the run, and
// raises an alert when the score fell by 5 points or more against the previous audit of the site.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

#include "scheduler/runs.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

// Shows an alert text to the user (a desktop notification); failures are its own to log.
using AuditAlertNotifier = std::function<void(db::DbPool&, const std::string&)>;

// Never throws: every outcome ends as a finished run, which is returned.
scheduler::AutomationOutcome run_audit_task(db::DbPool& pool, const std::string& task_id, const std::string& project_id,
                                            const nlohmann::json& config, const AuditAlertNotifier& notify);

// Whether a fall from `previous` to `current` raises the alert: compared in tenths of a point,
// since one-decimal scores such as 64.1 -> 59.1 differ by 4.9999... in doubles.
bool audit_score_dropped(double previous, double current);

}  // namespace veltora::automation
