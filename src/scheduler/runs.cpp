/*
 * Records automation runs and guards their monthly budget. A chain's body runs between the insert
 * of its history row and the closing write that also updates the task row; database faults there
 * are logged and do not change the outcome. The budget is stored as text in the settings and
 * compared with the month's summed spend, with a default when it cannot be used. The history is
 * read back newest first.
 */
#include "scheduler/runs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/refusal.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/automation.h"
#include "database/settings.h"

namespace veltora::scheduler {

namespace {

constexpr const char* kAutomationTarget = "veltora_lib::automation";
constexpr std::string_view kBudgetKey = "automation_budget_yuan";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The two writes have separate try blocks, so a failed history write does not leave the task with
// an old last status.
AutomationOutcome finish_automation_run(db::DbPool& pool, const std::string& run_id, const std::string& task_id,
                                        AutomationOutcome outcome) {
  try {
    db::close_automation_run(pool, run_id, outcome.status, outcome.summary, dump_compact(outcome.detail),
                             outcome.cost);
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 执行历史写入失败: {}", e.what());
  }
  try {
    db::record_task_last_run(pool, task_id, outcome.status);
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 任务状态回写失败: {}", e.what());
  }
  return outcome;
}

AutomationOutcome run_recorded_chain(db::DbPool& pool, const std::string& task_id, std::string_view start_summary,
                                     const std::function<AutomationOutcome()>& body) {
  // Made here and not by the insert, so the closing write has its id even when the insert failed.
  const std::string run_id = new_uuid_v4();
  try {
    db::insert_automation_run(pool, run_id, task_id, start_summary, "{}");
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 执行历史写入失败: {}", e.what());
  }
  AutomationOutcome outcome;
  try {
    outcome = body();
  } catch (const std::exception& e) {
    VLOG_ERROR(kAutomationTarget, "[Automation] 任务 {} 执行异常: {}", task_id, e.what());
    // The failed outcome carries cost 0, so whatever the body spent before throwing is not in it.
    outcome = AutomationOutcome{std::string(run_status::kFailed), fmt::format("执行异常：{}", e.what()),
                                nlohmann::json::object(), 0};
  }
  return finish_automation_run(pool, run_id, task_id, std::move(outcome));
}

// Accepts the text only if strtod consumes all of it: "1e3" gives 1000, while "20 " stops at
// offset 2 of 3 and gives the default.
double parse_automation_budget(std::string_view text) {
  // strtod takes leading blanks and hexadecimal forms; the stored text must be a plain decimal.
  if (text.empty() || is_space(text.front())) return kDefaultAutomationBudget;
  const std::string owned(text);
  if (owned.find_first_of("xX") != std::string::npos) return kDefaultAutomationBudget;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(owned.c_str(), &end);
  // Also catches text without a number, where end stays at the start, and an embedded NUL, where
  // strtod stops early.
  if (end != owned.c_str() + owned.size()) return kDefaultAutomationBudget;
  // Written as a negation so that NaN, which fails every comparison, is rejected with the
  // negatives.
  if (!(value >= 0)) return kDefaultAutomationBudget;
  return value;
}

double get_automation_budget_yuan(db::DbPool& pool) {
  try {
    const auto text = db::get_setting(pool, kBudgetKey);
    return text ? parse_automation_budget(*text) : kDefaultAutomationBudget;
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 月预算读取失败，按默认值: {}", e.what());
    return kDefaultAutomationBudget;
  }
}

AutomationBudget get_automation_budget(db::DbPool& pool) {
  AutomationBudget out;
  out.budget = get_automation_budget_yuan(pool);
  // Rounded for display only; check_budget compares the unrounded sum.
  out.spent = round_half_away(db::month_automation_spend(pool), 3);
  return out;
}

// With 19.5 spent and a budget of 20, an estimate of 0.5 just fits and 0.75 is over. The check
// reserves nothing: runs checked at the same time see the same spend.
BudgetCheck check_budget(db::DbPool& pool, std::string_view what, double estimate, double budget) {
  BudgetCheck check{estimate, 0, budget};
  try {
    check.spent = db::month_automation_spend(pool);
  } catch (const std::exception& e) {
    VLOG_WARN(kAutomationTarget, "[Automation] 当月自动化花费读取失败，按 0 计（{}）: {}", what, e.what());
  }
  return check;
}

BudgetCheck check_automation_budget(db::DbPool& pool, std::string_view what, double estimate) {
  return check_budget(pool, what, estimate, get_automation_budget_yuan(pool));
}

void set_automation_budget(db::DbPool& pool, double yuan) {
  // The negated range also refuses NaN. The throw comes before the write, so the stored budget
  // stays as it was.
  if (!(yuan >= 0 && yuan <= kMaxAutomationBudget)) throw Refusal("预算需在 0 - 100000 元之间");
  char text[32];
  // The largest value prints as "100000.00", well within the buffer, in a form
  // parse_automation_budget reads back.
  std::snprintf(text, sizeof text, "%.2f", yuan);
  db::set_setting(pool, kBudgetKey, text);
}

std::vector<AutomationRunRecord> list_automation_runs(db::DbPool& pool, const std::string& task_id,
                                                      std::optional<std::int64_t> limit) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, status, summary, detail_json, cost, finished_at, started_at FROM automation_runs "
      "WHERE task_id = ? ORDER BY started_at DESC, rowid DESC LIMIT ?");
  st.bind(1, task_id);
  // SQLite takes a negative LIMIT as no limit and 0 as no rows.
  st.bind(2, limit.value_or(kDefaultRunListLimit));
  std::vector<AutomationRunRecord> runs;
  while (st.step()) {
    AutomationRunRecord run;
    // Indexes follow the SELECT's column order; change both together.
    run.id = st.text(0);
    run.status = st.text(1);
    run.summary = st.text(2);
    // A NULL detail is read as empty text, which is not JSON, and so ends as nullopt.
    run.detail = parse_json(st.opt_text(3).value_or(""));
    run.cost = st.opt_real(4).value_or(0);
    run.finished_at = st.opt_int64(5);
    run.started_at = st.int64(6);
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace veltora::scheduler
