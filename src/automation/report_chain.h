#pragma once
// The work of an automation task of kind "report": the project's full report written into the
// reports folder and, when a recipient is set, mailed to it. A mail that fails leaves the report
// written and the run a success that says why the mail did not go out. Attached at start-up.

#include <string>

#include "scheduler/runs.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

// Never throws: every problem ends in the outcome written into its own run row (cost 0).
scheduler::AutomationOutcome run_report_chain(db::DbPool& pool, const std::string& task_id,
                                              const std::string& project_id);

}  // namespace veltora::automation
