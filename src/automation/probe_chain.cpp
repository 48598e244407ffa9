/*
 * Prices a probe round and runs the whole automated chain for one project. The body goes from
 * estimate through round lock, budget check, probe calls, analysis and diagnosis to the alert, and
 * leaves early with a skipped or failed outcome when questions, platforms, budget or a completed
 * round are lacking. One selection of keyed platforms serves both the estimate and the round.
 * After the round, errors from the analysis, the diagnosis and the sentiment read are logged and
 * replaced by a neutral value, so they don't turn the finished round into a failure.
 */
#include "automation/probe_chain.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis_pass.h"
#include "auth/vault.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "metrics/diagnosis.h"
#include "metrics/project_metrics.h"
#include "metrics/run_sets.h"
#include "probe/adapter.h"
#include "probe/cost.h"
#include "probe/round_inputs.h"
#include "probe/round_lock.h"
#include "process/events.h"
#include "scheduler/activities.h"
#include "scheduler/notify.h"
#include "scheduler/webhook.h"

namespace veltora::automation {

namespace {

using nlohmann::json;
using scheduler::AutomationOutcome;
namespace run_status = scheduler::run_status;

constexpr const char* kTarget = "veltora_lib::automation";
constexpr const char* kNoPlatform = "未配置任何可探测的平台 key";
constexpr const char* kNoDiagnosis = "未生成";

// The defaults suit the early exits, which report no cost; only the successful end passes one.
AutomationOutcome outcome(std::string_view status, std::string summary, json detail = json::object(),
                          double cost = 0) {
  return AutomationOutcome{std::string(status), std::move(summary), std::move(detail), cost};
}

// The catalogue entries of the keyed platforms, in catalogue order.
std::vector<const platforms::PlatformSpec*> keyed_platforms(const probe::PlatformKeyMap& keys) {
  std::vector<const platforms::PlatformSpec*> platforms;
  for (const auto& platform : platforms::platform_catalog()) {
    const auto key = keys.find(std::string(platform.id));
    // An entry with an empty key counts like no entry, and a key whose id is not in the catalogue
    // is ignored. The estimate and the round both go through here, so they agree on what a usable
    // platform is.
    if (key != keys.end() && !key->second.api_key.empty()) platforms.push_back(&platform);
  }
  return platforms;
}

// A failed read looks like an empty question pool to the callers: the estimate then holds 0
// questions and the chain records a skip.
std::vector<std::string> enabled_questions(db::DbPool& pool, const std::string& project_id) {
  try {
    return probe::load_enabled_questions(pool, project_id);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 项目 {} 问题读取失败: {}", project_id, e.what());
    return {};
  }
}

// Runs a fresh diagnosis and keeps only where it came from: the text in its "source" member,
// "rule" when that is absent or no string, and kNoDiagnosis when the run throws.
std::string diagnosis_source(db::DbPool& pool, const std::string& project_id) {
  try {
    const json record = metrics::run_diagnosis(pool, project_id);
    const json* source = json_member(record, "source");
    return source && source->is_string() ? source->get<std::string>() : "rule";
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 项目 {} 诊断生成失败: {}", project_id, e.what());
    return kNoDiagnosis;
  }
}

// Sums the negative counts over all returned entries. A failed read gives 0, which the chain
// treats as nothing to alert about.
std::int64_t latest_negatives(db::DbPool& pool, const std::string& project_id) {
  try {
    std::int64_t negatives = 0;
    for (const auto& counts : metrics::latest_sentiment_counts(pool, project_id)) negatives += counts.negative;
    return negatives;
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 项目 {} 情感统计读取失败: {}", project_id, e.what());
    return 0;
  }
}

AutomationOutcome probe_chain_body(db::DbPool& pool, const std::string& task_id, const std::string& project_id,
                                   const std::string& activity_id) {
  const RunEstimate estimate = estimate_run_cost(pool, project_id);
  // Questions are tested before platforms, so a project that lacks both is recorded as skipped,
  // not as failed.
  if (estimate.questions == 0) return outcome(run_status::kSkippedEmpty, "问题池为空，跳过");
  if (estimate.platforms == 0) return outcome(run_status::kFailed, kNoPlatform);

  // Held until the round has returned; it runs beside the project's other rounds.
  probe::RoundLock joined = probe::join_project_round(pool, project_id, probe::RoundStarter::Automation, task_id);

  // The estimate is what gets checked, because the real cost is known only after the calls. Going
  // over budget ends the run before any probe call, with the three figures kept in the detail.
  const scheduler::BudgetCheck budget = scheduler::check_automation_budget(pool, "探测链", estimate.estimate);
  if (budget.over()) {
    const std::string message = fmt::format("自动化任务已跳过：本次预估 ¥{:.3f} + 当月已花 ¥{:.3f} 超出月预算 ¥{:.2f}",
                                            budget.estimate, budget.spent, budget.budget);
    scheduler::send_desktop_notification(pool, message);
    push_webhook(pool, kAlertTitle, message);
    return outcome(run_status::kSkippedBudget, message,
                   json::object({{"est", budget.estimate}, {"spent", budget.spent}, {"budget", budget.budget}}));
  }

  probe::ProbeRoundRequest request;
  request.questions = enabled_questions(pool, project_id);
  // The estimate kept only counts and a sum, so questions and keys are read again for the request.
  // One key map supplies both the platform list and the keys handed to the round, so each listed
  // platform has its key.
  const probe::PlatformKeyMap keys = usable_probe_keys(pool);
  request.platforms = keyed_platforms(keys);
  request.samples = kAutomationSamples;

  auto& activities = scheduler::automation_activities();
  const auto track = scheduler::track_probe_progress(activities, activity_id, task_id);
  std::vector<probe::PlatformRunStats> stats;
  try {
    // The callback borrows `track`, which lives until this function ends and so outlasts the
    // round. The task id identifies the round, which is what lets it be cancelled by that id.
    stats = probe::run_probe_round(task_id, pool, project_id, request, keys,
                                   std::make_shared<probe::HttpProbeAdapter>(http::build_http_client()),
                                   [&track](json payload) { track(payload); });
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 任务 {} 探测执行失败: {}", task_id, e.what());
    return outcome(run_status::kFailed, fmt::format("探测执行失败：{}", e.what()));
  }
  joined = probe::RoundLock();  // the calls are over; the analysis and diagnosis are no round

  // From here the figures come from the round's own statistics, not from the earlier estimate.
  // Platforms at 0.010, 0.020 and 0.005 add up to 0.035, shown as ¥0.035.
  double total_cost = 0;
  std::uint64_t ok_calls = 0;
  json platforms = json::array();
  for (const auto& platform : stats) {
    total_cost += platform.est_cost;
    ok_calls += platform.ok_calls;
    platforms.push_back(json::object({{"platform", platform.platform_id},
                                      {"status", platform.status},
                                      {"okCalls", platform.ok_calls},
                                      {"failedCalls", platform.failed_calls},
                                      {"cost", platform.est_cost}}));
  }

  scheduler::set_activity_phase(activities, activity_id, "parsing", "探测完成，新回答解析中（逐条打分）");
  // Stays 0 when the analysis throws, and the chain goes on with that number in the phase text and
  // the summary. The pass is given a limit but no project, so its count is not tied to this
  // round's answers.
  std::uint64_t analyzed = 0;
  try {
    analyzed = analysis::analyze_pending_snapshots(pool, kAutomationAnalysisLimit);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 任务 {} 解析失败: {}", task_id, e.what());
  }
  scheduler::set_activity_phase(activities, activity_id, "diagnosing",
                                fmt::format("解析完成 {} 条，生成诊断中", analyzed));
  // The refresh, the diagnosis and the sentiment count come after the analysis so that they can
  // take its new verdicts into account.
  metrics::spawn_metrics_refresh(pool, project_id);
  const std::string source = diagnosis_source(pool, project_id);
  const std::int64_t negatives = latest_negatives(pool, project_id);

  if (negatives > 0) {
    const std::string message = fmt::format("自动化探测检测到 {} 条负面表述，请到看板查看", negatives);
    emit_event("automation-notice", json::object({{"level", "warn"}, {"message", message}}));
    scheduler::send_desktop_notification(pool, message);
    push_webhook(pool, kAlertTitle, message);
  }

  // Ten questions on two platforms at 3 samples each give at most 2 × 10 × 3 = 60 successful calls
  // here.
  std::string summary = fmt::format("{} 平台 × {} 题完成，{} 次成功调用，解析 {} 条，诊断：{}，费用 ¥{:.3f}", stats.size(),
                                    estimate.questions, ok_calls, analyzed, source, total_cost);
  if (negatives > 0) summary += fmt::format("；⚠ {} 条负面", negatives);
  json detail = json::object(
      {{"platforms", std::move(platforms)}, {"analyzed", analyzed}, {"diagnosisSource", source}, {"negatives", negatives}});
  return outcome(run_status::kSuccess, std::move(summary), std::move(detail), total_cost);
}

}  // namespace

std::optional<probe::PlatformKeyMap> read_usable_probe_keys(db::DbPool& pool) {
  try {
    // The master key is fetched inside the try as well, so trouble with it ends in the same log
    // line and nullopt as a failed key read.
    return probe::load_probe_platform_keys(pool, auth::existing_master_key());
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 平台 key 读取失败: {}", e.what());
    return std::nullopt;
  }
}

probe::PlatformKeyMap usable_probe_keys(db::DbPool& pool) {
  return read_usable_probe_keys(pool).value_or(probe::PlatformKeyMap{});
}

// Works from a count and a key map without touching the database, so keys already read can be
// reused. Platforms are counted even when `questions` is 0, which keeps the two reasons for not
// running apart.
RunEstimate estimate_for(std::uint64_t questions, const probe::PlatformKeyMap& keys) {
  RunEstimate estimate;
  estimate.questions = questions;
  for (const auto* platform : keyed_platforms(keys)) {
    estimate.estimate += probe::estimate_platform_cost(*platform, questions, kAutomationSamples).est_cost;
    ++estimate.platforms;
  }
  return estimate;
}

RunEstimate estimate_run_cost(db::DbPool& pool, const std::string& project_id) {
  return estimate_for(enabled_questions(pool, project_id).size(), usable_probe_keys(pool));
}

// Steps the body leaves outside its try blocks, such as taking the lock and checking the budget,
// rely on run_recorded_chain to turn a throw into an outcome. The lambda captures by reference, so
// it must not be kept beyond this call.
AutomationOutcome run_probe_chain(db::DbPool& pool, const std::string& task_id, const std::string& project_id,
                                  const std::string& activity_id) {
  return scheduler::run_recorded_chain(pool, task_id, "开始执行",
                                       [&] { return probe_chain_body(pool, task_id, project_id, activity_id); });
}

}  // namespace veltora::automation
