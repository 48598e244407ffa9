#include "automation/recovery.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>

#include "analysis/analysis_pass.h"
#include "core/clock.h"
#include "core/log.h"
#include "database/repos/automation.h"
#include "database/repos/probe_runs.h"
#include "metrics/answers.h"
#include "metrics/project_metrics.h"
#include "probe/round_lock.h"
#include "process/events.h"

namespace veltora::automation {

namespace {

constexpr const char* kTarget = "veltora_lib::recovery";

}  // namespace

InterruptedRuns mark_interrupted_runs(db::DbPool& pool, std::int64_t now_unix) {
  std::set<std::string> projects;
  for (auto& id : db::projects_with_open_runs(pool)) projects.insert(std::move(id));
  for (auto& id : db::projects_with_open_mcp_probe_runs(pool)) projects.insert(std::move(id));
  // A round that cv_mcp still runs keeps its rows. The claims of the others are held until both
  // updates are done, so no round of those projects begins in between.
  std::vector<probe::RoundLock> claims;
  std::vector<std::string> live;
  InterruptedRuns marked;
  for (const std::string& project_id : projects) {
    probe::ProjectClaim claim = probe::claim_idle_project(pool, project_id);
    if (claim.state == probe::RoundLiveness::Live) {
      live.push_back(project_id);
      continue;
    }
    claims.push_back(std::move(claim.lock));
    marked.probe_runs += db::close_abandoned_runs(pool, project_id, now_unix);
  }
  marked.automation_runs = db::close_abandoned_automation_runs(pool, kInterruptedSummary, now_unix, live);
  return marked;
}

RecoveryReport run_startup_recovery(db::DbPool& pool, std::int64_t now_unix) {
  RecoveryReport report;
  try {
    const InterruptedRuns marked = mark_interrupted_runs(pool, now_unix);
    report.interrupted_probe_runs = marked.probe_runs;
    report.interrupted_automation = marked.automation_runs;
    if (marked.probe_runs + marked.automation_runs != 0) {
      VLOG_INFO(kTarget, "[Recovery] 启动恢复：标记 {} 条中断探测运行、{} 条中断自动化记录", marked.probe_runs,
                marked.automation_runs);
    }
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Recovery] 中断状态标记失败: {}", e.what());
  }

  try {
    report.analyzed = analysis::analyze_pending_snapshots(pool, kRecoveryAnalysisLimit);
    if (*report.analyzed > 0) {
      VLOG_INFO(kTarget, "[Recovery] 已补解析 {} 条上次中断遗留的快照", *report.analyzed);
      emit_event("metrics-updated", nlohmann::json::object({{"analyzed", *report.analyzed}}));
    }
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Recovery] 遗留快照补解析失败: {}", e.what());
  }

  std::vector<std::string> projects;
  try {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
    while (st.step()) projects.push_back(st.text(0));
  } catch (const std::exception& e) {
    // The refreshes only warm the dashboards; without the list there is nothing to refresh.
    VLOG_WARN(kTarget, "[Recovery] 项目列表读取失败，跳过看板预热: {}", e.what());
    return report;
  }
  // Before the refreshes open their connections' leases: kept on every connection of the pool, the
  // counts of a deep answer page are then read from memory on whichever one the page gets.
  try {
    metrics::warm_question_detail_counts(pool, projects);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Recovery] 答案分页计数预读失败: {}", e.what());
  }
  for (const auto& project_id : projects) metrics::spawn_metrics_refresh(pool, project_id);
  report.refreshed_projects = projects.size();
  return report;
}

void spawn_startup_recovery(db::DbPool pool) {
  std::thread([pool = std::move(pool)]() mutable { run_startup_recovery(pool, unix_now()); }).detach();
}

}  // namespace veltora::automation
