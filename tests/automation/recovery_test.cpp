// Start-up recovery over a database that a killed program left behind, and the tray's probe-all
// over several projects.

#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "automation/recovery.h"
#include "automation_fixture.h"
#include "database/repos/automation.h"
#include "probe/round_lock.h"
#include "process/events.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::automation::test {
namespace {

using namespace std::chrono_literals;

// Writes run rows in the state a killed program would leave them in, then reads back how recovery
// closed them.
class Recovery : public ChainTest {
 protected:
  void add_probe_run(const std::string& id, const std::string& status, std::optional<std::int64_t> finished_at) {
    pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, status, finished_at, created_at) "
                 "VALUES (?, 'default', 'qwen', 'qwen-plus', ?, ?, 1)",
                 id, status, finished_at);
  }
  void add_automation_run(const std::string& id, const std::string& status, std::optional<std::int64_t> finished_at) {
    // The summary, detail and cost are recognisable values, so a test can tell which of them
    // recovery replaces. An empty finished_at is stored as NULL.
    pool.execute("INSERT INTO automation_runs (id, task_id, status, summary, detail_json, cost, started_at, finished_at) "
                 "VALUES (?, ?, ?, '执行中', '{\"x\":1}', 0.25, 1, ?)",
                 id, probe_task(), status, finished_at);
  }
  // Gives "status|finished_at", with the word null for a run without an end, e.g.
  // "interrupted|1000". A missing row gives an empty string.
  std::string row(const std::string& table, const std::string& id) {
    return text("SELECT status || '|' || COALESCE(finished_at, 'null') FROM " + table + " WHERE id = '" + id + "'");
  }
  // Other events are dropped, though each restarts the half-second wait. The line breaks at the
  // end of the frame need no trimming, as the JSON parser skips trailing white space.
  std::vector<json> analyzed_events(EventSubscription& sub) {
    std::vector<json> out;
    while (auto frame = sub.next(500ms)) {
      if (frame->starts_with("event: metrics-updated\n")) out.push_back(json::parse(frame->substr(frame->find("\ndata: ") + 7)));
    }
    return out;
  }
};

TEST_F(Recovery, LeftoversAreClosedAndAtMost500AnswersAnalysedPerStart) {
  // A probe run still marked running is closed even if it has an end time, and that time is kept:
  // the result is interrupted|123, not 1000.
  add_probe_run("running-done", "running", 123);
  add_probe_run("running", "running", std::nullopt);
  add_probe_run("pending", "pending", std::nullopt);
  add_probe_run("completed", "completed", 50);
  add_automation_run("auto-open", "running", std::nullopt);
  // Automation runs follow another rule: one that already has an end time is left as it is, status
  // included.
  add_automation_run("auto-closed", "running", 77);
  add_automation_run("auto-success", "success", 60);
  pool.execute("INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES ('q', 'default', '问', 0, 0)");
  {
    auto conn = pool.acquire();
    // One hundred more than a single start may analyse, so the first recovery handles 500 and the
    // second the remaining 100.
    for (int i = 0; i < 600; ++i) {
      conn->execute("INSERT INTO answer_snapshots (id, run_id, question_id, content, created_at) VALUES (?, 'completed', 'q', ?, 1)",
                    "s" + std::to_string(i), "回答" + std::to_string(i));
    }
  }

  // Subscribed before recovery runs, as its event is published during the call.
  auto sub = event_hub().subscribe();
  ::testing::internal::CaptureStderr();
  const RecoveryReport first = run_startup_recovery(pool, 1000);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The three are running-done, running and pending; a pending run counts as interrupted too.
  EXPECT_EQ(first.interrupted_probe_runs, 3);
  EXPECT_EQ(first.interrupted_automation, 1);
  EXPECT_EQ(first.analyzed, 500u);
  EXPECT_EQ(first.refreshed_projects, 1u);
  EXPECT_NE(log.find("[Recovery] 启动恢复：标记 3 条中断探测运行、1 条中断自动化记录"), std::string::npos) << log;
  EXPECT_NE(log.find("[Recovery] 已补解析 500 条上次中断遗留的快照"), std::string::npos) << log;
  // One event for the whole batch, not one for each answer.
  EXPECT_EQ(analyzed_events(*sub), std::vector<json>{json({{"analyzed", 500}})});

  EXPECT_EQ(row("probe_runs", "running-done"), "interrupted|123");
  EXPECT_EQ(row("probe_runs", "running"), "interrupted|1000");
  EXPECT_EQ(row("probe_runs", "pending"), "interrupted|1000");
  EXPECT_EQ(row("probe_runs", "completed"), "completed|50");
  EXPECT_EQ(row("automation_runs", "auto-open"), "interrupted|1000");
  EXPECT_EQ(row("automation_runs", "auto-closed"), "running|77");
  EXPECT_EQ(row("automation_runs", "auto-success"), "success|60");
  // Only the summary is replaced; the detail and the cost already recorded survive.
  EXPECT_EQ(text("SELECT summary || '|' || detail_json || '|' || cost FROM automation_runs WHERE id = 'auto-open'"),
            std::string(kInterruptedSummary) + "|{\"x\":1}|0.25");
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_results"), 500);

  // The next start analyses the rest; the one after that finds nothing and says nothing.
  EXPECT_EQ(run_startup_recovery(pool, 2000).analyzed, 100u);
  EXPECT_EQ(analyzed_events(*sub), std::vector<json>{json({{"analyzed", 100}})});
  ::testing::internal::CaptureStderr();
  const RecoveryReport clean = run_startup_recovery(pool, 3000);
  const std::string quiet = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(clean.interrupted_probe_runs, 0);
  EXPECT_EQ(clean.interrupted_automation, 0);
  EXPECT_EQ(clean.analyzed, 0u);
  // The project's refresh happens at each start, even when nothing was left to close or analyse.
  EXPECT_EQ(clean.refreshed_projects, 1u);
  EXPECT_EQ(quiet.find("[Recovery]"), std::string::npos) << quiet;
  EXPECT_TRUE(analyzed_events(*sub).empty());
}

// A round that another process (cv_mcp) still runs holds its project's round lock: its rows are
// not closed under it; the same rows of a project whose lock is free are.
TEST_F(Recovery, RunsOfARoundStillHeldElsewhereAreKept) {
  // Both projects get the same rows, so the lock is the only thing that can explain a different
  // outcome.
  for (const std::string project : {"held", "dead"}) {
    pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, ?, 1, 1)", project,
                 project, project);
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
                 "VALUES (?, ?, 'probe', '0 0 8 * * 1', 1, '{}', 1)",
                 "task-" + project, project);
    pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) "
                 "VALUES (?, ?, 'qwen', 'qwen-plus', 'running', 1)",
                 "run-" + project, project);
    // The mcpTaskId in the detail marks a run as started by the agent, and only such a run is
    // spared while the lock is held.
    db::insert_automation_run(pool, "mcp-" + project, "task-" + project, "MCP 对话发起：开始执行",
                              R"({"mcpTaskId":"t","platforms":1,"questions":1,"samples":1})");
  }
  // A desktop chain's run of the held project is the desktop's own, left by its previous run.
  db::insert_automation_run(pool, "chain-held", "task-held", "开始执行", "not json");

  // Taken in the test's own process, under the same task id "t" that the agent's run records name.
  probe::RoundLock held = probe::join_project_round(pool, "held", probe::RoundStarter::Agent, "t");
  ASSERT_TRUE(held.held());
  const RecoveryReport report = run_startup_recovery(pool, 1000);
  // One probe run, run-dead, and two automation runs, mcp-dead and chain-held.
  EXPECT_EQ(report.interrupted_probe_runs, 1);
  EXPECT_EQ(report.interrupted_automation, 2);
  EXPECT_EQ(row("probe_runs", "run-held"), "running|null");
  EXPECT_EQ(row("automation_runs", "mcp-held"), "running|null");
  EXPECT_EQ(row("probe_runs", "run-dead"), "interrupted|1000");
  EXPECT_EQ(row("automation_runs", "mcp-dead"), "interrupted|1000");
  EXPECT_EQ(row("automation_runs", "chain-held"), "interrupted|1000");

  // Once that process has gone, the next start closes them too.
  held = probe::RoundLock();
  const RecoveryReport later = run_startup_recovery(pool, 2000);
  EXPECT_EQ(later.interrupted_probe_runs, 1);
  EXPECT_EQ(later.interrupted_automation, 1);
  EXPECT_EQ(row("probe_runs", "run-held"), "interrupted|2000");
  EXPECT_EQ(row("automation_runs", "mcp-held"), "interrupted|2000");
}

TEST_F(Recovery, TheTrayRunsEveryEnabledProbeTaskOneAfterAnother) {
  add_platform("qwen");
  // Switches off the tasks that start-up made, so only the projects below can run.
  pool.execute("UPDATE automation_tasks SET enabled = 0");
  int created = 1;
  for (const std::string name : {"甲", "乙", "丙", "丁"}) {
    const std::string project = new_uuid_v4();
    pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, ?, 1, 1)", project,
                 name, name);
    pool.execute("INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES (?, ?, ?, 0, 0)",
                 new_uuid_v4(), project, name + "问题");
    // created_at rises from 1 to 4 and fixes the expected order of the projects. The fourth
    // project's task is disabled and must not run.
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
                 "VALUES (?, ?, 'probe', '0 0 8 * * 1', ?, '{}', ?)",
                 new_uuid_v4(), project, name == "丁" ? 0 : 1, created++);
    // Enabled and older than the probe tasks, so nothing but its kind can keep an audit task out
    // of the run.
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
                 "VALUES (?, ?, 'audit', '0 0 8 * * 1', 1, '{}', 0)",
                 new_uuid_v4(), project);
  }
  std::atomic<int> audits{0};
  scheduler::AutomationChains chains;
  chains.probe = run_probe_chain;
  // Must never be called; it counts the calls so that the test can show there were none.
  chains.audit = [&](db::DbPool&, const std::string&, const std::string&, const json&) {
    ++audits;
    return scheduler::AutomationOutcome{"success", "", json::object(), 0};
  };
  // Replaces the whole set that the fixture installed, which is why the probe chain is named again
  // above.
  scheduler::set_automation_chains(chains);
  // Keeps each round open for a while, so rounds running side by side would mix their requests.
  probe_delay_ms = 50;

  // Returns only when the last round has ended; the checks below read the results without waiting.
  scheduler::run_probe_tasks_now(pool);

  EXPECT_EQ(audits, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status = 'success'"), 3);
  // Each project's three samples arrive before the next project's first: the rounds never overlap.
  std::string order;
  for (const auto& r : fake.requests()) {
    // Verdict and diagnosis prompts are left out, since they may quote a question and would add a
    // name that no probe call stands for.
    if (r.body.find(kVerdictMarker) != std::string::npos || r.body.find(kDiagnosisMarker) != std::string::npos) continue;
    for (const std::string name : {"甲", "乙", "丙", "丁"}) {
      if (r.body.find(name + "问题") != std::string::npos) order += name;
    }
  }
  // Three projects × 1 question × 3 samples make nine requests. Overlapping rounds would break up
  // the groups of three, and the fourth name would appear if its disabled task had run.
  EXPECT_EQ(order, "甲甲甲乙乙乙丙丙丙");
}

}  // namespace
}  // namespace veltora::automation::test

#endif
