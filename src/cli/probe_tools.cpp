#include "cli/probe_tools.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "analysis/analysis_pass.h"
#include "auth/vault.h"
#include "cli/bootstrap.h"
#include "cli/readapi.h"
#include "cli/writeapi.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/process_singleton.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/automation.h"
#include "database/repos/probe_runs.h"
#include "probe/cost.h"
#include "probe/round.h"
#include "probe/round_lock.h"
#include "probe/round_inputs.h"
#include "process/runtime.h"
#include "scheduler/runs.h"

namespace veltora::cli {
namespace {

using nlohmann::json;
using Answer = Expected<json, std::string>;

constexpr const char* kLogTarget = "cv_mcp";
constexpr std::int64_t kStaleRunSeconds = 7200;
constexpr std::uint32_t kDefaultSamples = 3;
constexpr std::uint32_t kMaxSamples = 10;
constexpr std::int64_t kAnalysisLimit = 500;
constexpr const char* kCancelledNote = "已被取消";
constexpr const char* kAbandonedNote = probe::kAbandonedAgentNote;
constexpr const char* kNoTaskText = "任务不存在或已结束";

// Interrupted: given up because this process is ending (never seen by get_probe_status, which
// cannot be asked any more; written into the automation run's detail).
enum class TaskState { Running, Finished, Failed, Cancelled, Interrupted };

const char* state_text(TaskState state) {
  switch (state) {
    case TaskState::Running:
      return "running";
    case TaskState::Finished:
      return "finished";
    case TaskState::Failed:
      return "failed";
    case TaskState::Cancelled:
      return "cancelled";
    case TaskState::Interrupted:
      return "interrupted";
  }
  return "failed";
}

struct McpProbeTask {
  std::string project_id;
  std::optional<std::string> note;
  std::optional<json> summaries;
  std::int64_t started_at = 0;
  std::int64_t expected_snapshots = 0;
  TaskState state = TaskState::Running;
  bool round_begun = false;  // the background task is about to hand the round to the probe registry
  bool round_ended = false;  // the round has returned (the analysis may still run)
  bool job_done = false;     // the background task has ended
  // Its automation run, and whether that has been closed (by the task, or on the way out).
  std::optional<std::string> automation_run;
  bool run_closed = false;
  std::optional<db::DbPool> pool;  // the read-write pool the task writes through
};

struct McpProbeTasks {
  std::mutex mutex;
  std::condition_variable job_ended;
  std::map<std::string, McpProbeTask> tasks;
  bool ending = false;  // the process is on its way out: no round begins, none is analysed
};

McpProbeTasks& mcp_probe_tasks() { return process_singleton<McpProbeTasks>(); }

// What the background task owns.
struct ProbeJob {
  std::string project_id;
  std::vector<std::string> questions;
  std::vector<const platforms::PlatformSpec*> platforms;
  std::uint32_t samples = 0;
  std::string task_id;
  db::DbPool pool;
  std::optional<std::string> run_id;
  probe::PlatformKeyMap keys;
  std::int64_t started_at = 0;
  // The project's round lock, held until the task has closed its automation run.
  std::shared_ptr<probe::RoundLock> lock;
};

// The cost booked by the round's platform tasks in their probe_runs rows, cancelled and failed
// ones included (their partial totals are kept there).
double recorded_round_cost(db::DbPool& pool, const std::string& project_id, std::int64_t started_at) {
  try {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT IFNULL(SUM(estimated_cost), 0) FROM probe_runs WHERE project_id = ? AND created_at >= ?");
    st.bind_all(project_id, started_at);
    return st.step() ? st.real(0) : 0.0;
  } catch (const std::exception& e) {
    VLOG_WARN(kLogTarget, "[MCP] 探测费用读取失败: {}", e.what());
    return 0.0;
  }
}

// Claims the closing of the task's automation run: true for the first caller only.
bool claim_run_closing(const std::string& task_id) {
  std::lock_guard lock(mcp_probe_tasks().mutex);
  McpProbeTask& record = mcp_probe_tasks().tasks[task_id];
  if (record.run_closed) return false;
  record.run_closed = true;
  return true;
}

void close_task_run(db::DbPool& pool, const ProbeJob& job, TaskState state, const std::string& note, double cost) {
  if (!job.run_id || !claim_run_closing(job.task_id)) return;
  nlohmann::ordered_json detail;
  detail["mcpTaskId"] = job.task_id;
  detail["state"] = state_text(state);
  const std::string_view status = state == TaskState::Finished      ? scheduler::run_status::kSuccess
                                  : state == TaskState::Interrupted ? scheduler::run_status::kInterrupted
                                                                    : scheduler::run_status::kFailed;
  try {
    db::close_automation_run(pool, *job.run_id, status, "MCP 对话发起：" + note, dump_compact(detail), cost);
  } catch (const std::exception& e) {
    VLOG_WARN(kLogTarget, "[MCP] 自动化运行记录更新失败: {}", e.what());
  }
}

void run_mcp_probe_task(ProbeJob job) {
  bool skip_round = false;
  {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    McpProbeTask& record = mcp_probe_tasks().tasks[job.task_id];
    // Cancelled before the round began, or the process is ending.
    skip_round = record.state == TaskState::Cancelled || mcp_probe_tasks().ending;
    record.round_begun = !skip_round;
  }
  std::optional<std::vector<probe::PlatformRunStats>> stats;
  std::string error = probe::kRoundCancelledText;
  if (!skip_round) {
    try {
      auto adapter = std::make_shared<probe::HttpProbeAdapter>(http::build_http_client());
      stats = probe::run_probe_round(job.task_id, job.pool, job.project_id,
                                     {job.questions, job.platforms, job.samples}, job.keys, adapter,
                                     [](json) {});
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard lock(mcp_probe_tasks().mutex);
    mcp_probe_tasks().tasks[job.task_id].round_ended = true;
  }
  bool ending = false;
  {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    ending = mcp_probe_tasks().ending;
  }
  // The answers stored before a failure or a cancel are analysed too; on the way out they are left
  // to the next analysis pass (the desktop program's start, the next round).
  std::uint64_t analysed = 0;
  if (!ending) {
    try {
      analysed = analysis::analyze_pending_snapshots(job.pool, kAnalysisLimit);
    } catch (const std::exception& e) {
      VLOG_WARN(kLogTarget, "[MCP] 探测后解析失败: {}", e.what());
    }
  }

  TaskState state = TaskState::Failed;
  std::string note;
  {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    McpProbeTask& record = mcp_probe_tasks().tasks[job.task_id];
    if (record.state == TaskState::Cancelled) {
      state = TaskState::Cancelled;
      note = kCancelledNote;
    } else if (mcp_probe_tasks().ending && (!stats || ending)) {
      // Given up on the way out: the round was stopped, or its answers were left unanalysed.
      state = TaskState::Interrupted;
      note = kAbandonedNote;
    } else if (stats) {
      state = TaskState::Finished;
      note = fmt::format("已解析 {} 条，结果入看板", analysed);
      record.summaries = probe::run_stats_json(*stats);
    } else {
      note = error;
    }
    record.state = state;
    record.note = note;
  }

  double cost = 0;
  if (stats) {
    for (const auto& s : *stats) cost += std::isfinite(s.est_cost) ? s.est_cost : 0.0;
  } else {
    cost = recorded_round_cost(job.pool, job.project_id, job.started_at);
  }
  close_task_run(job.pool, job, state, note, cost);
  {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    mcp_probe_tasks().tasks[job.task_id].job_done = true;
  }
  mcp_probe_tasks().job_ended.notify_all();
}

// True when this process holds a running task of the project.
bool project_task_running(const std::string& project_id) {
  std::lock_guard lock(mcp_probe_tasks().mutex);
  for (const auto& [id, task] : mcp_probe_tasks().tasks) {
    if (task.project_id == project_id && task.state == TaskState::Running) return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint32_t> read_sample_count(const json& arguments) {
  const json* value = json_member(arguments, "sampleCount");
  std::optional<std::uint64_t> n = value != nullptr ? json_u64(*value) : std::nullopt;
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 1, kMaxSamples));
}

std::int64_t progress_pct(std::int64_t captured, std::int64_t expected) {
  if (expected == 0) return 0;
  return static_cast<std::int64_t>(
      round_half_away(static_cast<double>(captured) / static_cast<double>(expected) * 100.0));
}

Answer start_probe_task(DatabaseContext& context, const ProjectRef& project, const StartProbeArgs& args) {
  auto opened = open_write_pool(context);
  if (!opened) return unexpected(opened.error());
  db::DbPool pool = *opened;
  if (auto refused = check_write_enabled(pool)) return unexpected(std::move(*refused));

  std::vector<std::string> questions = probe::load_enabled_questions(pool, project.id);
  if (questions.empty()) {
    return unexpected(std::string("问题池为空——先在Veltora中配置问题，或通过 add_question 添加后再探测"));
  }

  const std::int64_t now = unix_now();
  const std::string task_id = new_uuid_v4();
  // One step that finds a live round of the project in any process (its rows written or not) or
  // takes the project for this round alone; rows a dead process left "running" are closed then,
  // those the lock file vouches for. Every other running row is judged by its age, as when no lock
  // file can be used at all: older than two hours it is left over, younger it is a round under way.
  probe::ProjectClaim claim =
      probe::claim_project_alone(pool, project.id, {probe::RoundStarter::Agent, static_cast<long>(::getpid()), task_id});
  if (claim.state == probe::RoundLiveness::Live) {
    return unexpected(probe::round_busy_text(claim.holders, static_cast<long>(::getpid())));
  }
  try {
    db::close_abandoned_runs(pool, project.id, now, now - kStaleRunSeconds);
  } catch (const db::DbError& e) {
    VLOG_WARN(kLogTarget, "[MCP] 过期探测标记失败: {}", e.what());
  }
  // Without the lock, a round of this process that has not written its rows yet counts as well.
  if (db::count_running_runs_since(pool, project.id, now - kStaleRunSeconds) > 0 ||
      (claim.state == probe::RoundLiveness::Unknown && project_task_running(project.id))) {
    return unexpected(probe::round_busy_text({}));
  }

  probe::PlatformKeyMap keys;
  try {
    // Only loaded: the console programs never create the master key.
    keys = probe::load_probe_platform_keys(pool, auth::existing_master_key());
  } catch (const auth::VaultError& e) {
    return unexpected(std::string(e.what()));
  }

  // Paused platforms are not in `keys`: they count as keyless and are never asked.
  std::vector<const platforms::PlatformSpec*> platforms;
  if (args.platform_ids) {
    for (const std::string& id : *args.platform_ids) {
      if (const platforms::PlatformSpec* platform = platforms::platform_by_id(id)) platforms.push_back(platform);
    }
  } else {
    for (const platforms::PlatformSpec& platform : platforms::platform_catalog()) {
      if (keys.contains(std::string(platform.id))) platforms.push_back(&platform);
    }
  }
  if (platforms.empty()) return unexpected(std::string("无有效平台——platform_ids 拼写错误或该机未配置任何平台 API key"));
  std::int64_t keyed = 0;
  for (const auto* platform : platforms) keyed += keys.contains(std::string(platform->id)) ? 1 : 0;
  if (keyed == 0) return unexpected(std::string("所选平台均未配置 API key——请先在Veltora「设置」配置"));

  const std::uint32_t samples = args.samples.value_or(kDefaultSamples);
  double estimate = 0;
  for (const auto* platform : platforms) {
    estimate += probe::estimate_platform_cost(*platform, questions.size(), samples).est_cost;
  }
  const scheduler::BudgetCheck budget = scheduler::check_automation_budget(pool, "MCP 探测", estimate);
  if (budget.over()) {
    return unexpected(fmt::format("已拒绝：本次预估 ¥{:.3f} + 当月已花 ¥{:.2f} 超出月预算 ¥{:.2f}（预算在Veltora「自动化」页设置）",
                                  budget.estimate, budget.spent, budget.budget));
  }
  const std::int64_t expected = keyed * static_cast<std::int64_t>(questions.size()) * samples;
  const std::string run_id = new_uuid_v4();

  // The claim goes with the background task, held until it has closed its automation run.
  auto lock = std::make_shared<probe::RoundLock>(std::move(claim.lock));
  // Every MCP round counts toward the budget: a project without a probe task first gets the weekly
  // one the desktop program's start-up would give it.
  db::seed_default_probe_tasks(pool, db::kDefaultProbeCron);
  std::optional<std::string> automation_task;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT id FROM automation_tasks WHERE project_id = ?1 AND kind = 'probe'");
    st.bind(1, project.id);
    if (st.step()) automation_task = st.text(0);
  }
  std::optional<std::string> written_run;
  if (automation_task) {
    nlohmann::ordered_json detail;
    detail["mcpTaskId"] = task_id;
    detail["platforms"] = keyed;
    detail["questions"] = questions.size();
    detail["samples"] = samples;
    db::insert_automation_run(pool, run_id, *automation_task, "MCP 对话发起：开始执行", dump_compact(detail));
    written_run = run_id;
  }

  const std::int64_t started_at = unix_now();
  {
    std::lock_guard lock_tasks(mcp_probe_tasks().mutex);
    McpProbeTask record;
    record.project_id = project.id;
    record.started_at = started_at;
    record.expected_snapshots = expected;
    record.automation_run = written_run;
    record.pool = pool;
    mcp_probe_tasks().tasks[task_id] = std::move(record);
  }
  json platform_ids = json::array();
  for (const auto* platform : platforms) platform_ids.push_back(platform->id);
  ProbeJob job{project.id,       questions,       platforms,  samples, task_id, pool,
               written_run,      std::move(keys), started_at, lock};
  spawn_detached([job = std::move(job)]() mutable { run_mcp_probe_task(std::move(job)); });

  const double rounded = round_half_away(estimate, 3);
  return json{{"taskId", task_id},
              {"project", {{"id", project.id}, {"name", project.name}}},
              {"questionsCount", questions.size()},
              {"platforms", std::move(platform_ids)},
              {"samples", samples},
              {"estCostYuan", std::isfinite(rounded) ? json(rounded) : json()},
              {"hint", "探测已在后台启动（本机 token 真实消费）。用 get_probe_status 轮询；完成后自动解析入看板。"}};
}

Answer probe_status(DatabaseContext& context, const std::string& task_id) {
  McpProbeTask record;
  {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    auto found = mcp_probe_tasks().tasks.find(task_id);
    if (found == mcp_probe_tasks().tasks.end()) {
      return unexpected(std::string(
          "任务不存在或已结束（仅本进程启动的任务可查询；历史轮次请用读工具 get_overview 查看看板数据）"));
    }
    record = found->second;
  }
  json answer = {{"taskId", task_id},
                 {"state", state_text(record.state)},
                 {"startedAt", record.started_at},
                 {"expectedSnapshots", record.expected_snapshots},
                 {"note", record.note ? json(*record.note) : json()}};
  if (record.state == TaskState::Running) {
    // A count only reads: the read-only pool serves it.
    auto conn = context.read_pool.acquire();
    auto st = conn->prepare(
        "SELECT COUNT(*) FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id "
        "WHERE pr.project_id = ?1 AND pr.created_at >= ?2");
    st.bind_all(record.project_id, record.started_at);
    st.step();
    const std::int64_t captured = st.int64(0);
    answer["capturedSnapshots"] = captured;
    answer["pct"] = progress_pct(captured, record.expected_snapshots);
  } else if (record.summaries) {
    answer["summaries"] = *record.summaries;
  }
  return answer;
}

Answer cancel_probe_task(const std::string& task_id) {
  auto mark_cancelled = [&](bool only_before_round) {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    auto found = mcp_probe_tasks().tasks.find(task_id);
    if (found == mcp_probe_tasks().tasks.end() || found->second.state != TaskState::Running) return false;
    if (only_before_round && found->second.round_begun) return false;
    found->second.state = TaskState::Cancelled;
    found->second.note = kCancelledNote;
    return true;
  };
  // Whether the round is between the background task's look at the record and its registration.
  auto registering = [&] {
    std::lock_guard lock(mcp_probe_tasks().mutex);
    auto found = mcp_probe_tasks().tasks.find(task_id);
    return found != mcp_probe_tasks().tasks.end() && found->second.state == TaskState::Running &&
           found->second.round_begun && !found->second.round_ended;
  };
  bool cancelled = probe::cancel_probe_round(task_id);
  // Not registered yet: the background task sees the mark before it begins the round.
  if (!cancelled && mark_cancelled(true)) return json{{"taskId", task_id}, {"cancelled", true}};
  // Begun but not registered: the registration follows within moments.
  for (int i = 0; !cancelled && i < 250 && registering(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancelled = probe::cancel_probe_round(task_id);
  }
  if (cancelled) mark_cancelled(false);
  if (!cancelled) return unexpected(std::string(kNoTaskText));
  return json{{"taskId", task_id}, {"cancelled", true}};
}

std::size_t abandon_probe_tasks(std::chrono::milliseconds bound) {
  auto& table = mcp_probe_tasks();
  std::vector<std::string> running;
  {
    std::lock_guard lock(table.mutex);
    table.ending = true;
    for (const auto& [id, task] : table.tasks) {
      if (!task.job_done) running.push_back(id);
    }
  }
  if (running.empty()) return 0;
  auto all_done = [&] {
    for (const auto& id : running) {
      if (!table.tasks[id].job_done) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // Again on every turn: a round may register only after the first cancel (it then stops at once).
    for (const auto& id : running) {
      probe::cancel_probe_round(id, probe::default_probe_runtime(), probe::CancelReason::Abandoned);
    }
    std::unique_lock lock(table.mutex);
    const auto turn = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (table.job_ended.wait_until(lock, turn, all_done)) return running.size();
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Tasks that did not stop in time: their automation runs are closed here; their probe runs read as
  // abandoned once this process has gone (its round locks go with it).
  for (const auto& id : running) {
    std::optional<std::string> run_id;
    std::optional<db::DbPool> pool;
    std::string project_id;
    std::int64_t started_at = 0;
    {
      std::lock_guard lock(table.mutex);
      McpProbeTask& record = table.tasks[id];
      if (record.job_done || record.run_closed || !record.automation_run || !record.pool) continue;
      record.run_closed = true;
      run_id = record.automation_run;
      pool = record.pool;
      project_id = record.project_id;
      started_at = record.started_at;
    }
    VLOG_WARN(kLogTarget, "[MCP] 探测任务 {} 未能及时停止，按中断结束", id);
    try {
      nlohmann::ordered_json detail;
      detail["mcpTaskId"] = id;
      detail["state"] = state_text(TaskState::Interrupted);
      db::close_automation_run(*pool, *run_id, scheduler::run_status::kInterrupted,
                               std::string("MCP 对话发起：") + kAbandonedNote, dump_compact(detail),
                               recorded_round_cost(*pool, project_id, started_at));
    } catch (const std::exception& e) {
      VLOG_WARN(kLogTarget, "[MCP] 自动化运行记录更新失败: {}", e.what());
    }
  }
  return running.size();
}

}  // namespace veltora::cli
