#pragma once
// The outcome of one automation run, how it is written into the run history and the task row, the
// monthly automation budget and the run history as the page reads it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::scheduler {

namespace run_status {
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kSkippedRunning = "skipped_running";
inline constexpr std::string_view kSkippedBudget = "skipped_budget";
inline constexpr std::string_view kSkippedEmpty = "skipped_empty";
inline constexpr std::string_view kInterrupted = "interrupted";
}  // namespace run_status

struct AutomationOutcome {
  std::string status;
  std::string summary;  // one sentence for people
  nlohmann::json detail = nlohmann::json::object();
  double cost = 0;  // yuan
};

// Writes the outcome into the run row and the task's last-run fields and gives it back unchanged.
// Never throws: each failed write is logged and the other still runs.
AutomationOutcome finish_automation_run(db::DbPool& pool, const std::string& run_id, const std::string& task_id,
                                        AutomationOutcome outcome);

// The frame of every chain: opens the run row ("running", `start_summary`, "{}"; a failed insert is
// logged and the run goes on), runs `body` and closes the row with its outcome. A body that throws
// closes the row as `failed` with "执行异常：{e}" and that outcome is returned.
AutomationOutcome run_recorded_chain(db::DbPool& pool, const std::string& task_id, std::string_view start_summary,
                                     const std::function<AutomationOutcome()>& body);

inline constexpr double kDefaultAutomationBudget = 20;
inline constexpr double kMaxAutomationBudget = 100000;

// The stored budget text as a number: an optional sign, digits with fraction and exponent, or the
// words for infinity and NaN, nothing around them. Anything else, a negative value and NaN give 20.
double parse_automation_budget(std::string_view text);

// The monthly budget in yuan; every problem gives 20. Never throws.
double get_automation_budget_yuan(db::DbPool& pool);

struct AutomationBudget {
  double budget = kDefaultAutomationBudget;
  double spent = 0;  // this UTC month, rounded half away from zero to 3 decimals
};

// Throws DbError when the spend cannot be summed.
AutomationBudget get_automation_budget(db::DbPool& pool);

// A run's estimate against the month's spend and a budget.
struct BudgetCheck {
  double estimate = 0;
  double spent = 0;  // this UTC month; 0 when the spend could not be read
  double budget = kDefaultAutomationBudget;
  // The one budget rule: refused when the run would take the month past the budget.
  bool over() const { return spent + estimate > budget; }
};

// The month's spend against `budget` for a run of `estimate`. A spend that cannot be read is logged
// (naming `what`, the run) and counted as nothing spent, so a read fault alone blocks no run. Never throws.
BudgetCheck check_budget(db::DbPool& pool, std::string_view what, double estimate, double budget);
// The same against the stored monthly budget.
BudgetCheck check_automation_budget(db::DbPool& pool, std::string_view what, double estimate);

// Stores the budget with two decimals; refuses values outside 0 - 100000 (NaN included).
void set_automation_budget(db::DbPool& pool, double yuan);

struct AutomationRunRecord {
  std::string id;
  std::string status;
  std::string summary;
  std::optional<nlohmann::json> detail;  // nullopt when the stored text is not JSON
  double cost = 0;
  std::optional<std::int64_t> finished_at;
  std::int64_t started_at = 0;
};

inline constexpr std::int64_t kDefaultRunListLimit = 30;

// A task's runs, newest first (same second: newest inserted first). A negative limit lists all.
std::vector<AutomationRunRecord> list_automation_runs(db::DbPool& pool, const std::string& task_id,
                                                      std::optional<std::int64_t> limit);

}  // namespace veltora::scheduler
