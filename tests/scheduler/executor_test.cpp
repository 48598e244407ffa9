// The automation executor and run-now through a real bridge, with fake chains attached in place of
// the probe, audit and report runs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid.h"
#include "process/runtime.h"
#include "projects/project_bridge.h"
#include "scheduler/activities.h"
#include "scheduler/executor.h"

namespace veltora::scheduler {
namespace {

using nlohmann::json;

// A gate the test opens; a chain waits at it.
struct Gate {
  // Both promises are one-shot: a second set_value on either throws, so only one run may pass
  // through a gate.
  std::promise<void> entered;
  std::promise<void> open;
  // Taken from open, so it has to stay declared after it: members are initialised in declaration
  // order. Being shared, the future can be waited on more than once.
  std::shared_future<void> opened = open.get_future().share();
};

// Fixture that serves the automation commands over the bridge. A test installs fake chains with
// set_automation_chains, and the destructor puts back an empty set, so lambdas that captured one
// test's locals are not left installed for the next.
class ExecutorTest : public testing::ProjectBridgeTest {
 protected:
  ExecutorTest() : ProjectBridgeTest({automation_commands()}) {}
  ~ExecutorTest() override { set_automation_chains({}); }

  // A task row of the default project; kinds are unique per project, and its probe task is seeded.
  std::string add_task(const std::string& kind, const std::string& config = "{}") {
    // The config argument has no effect for this kind: the seeded row is returned as it stands.
    if (kind == "probe") return query("SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'");
    const std::string id = new_uuid_v4();
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, config_json, created_at) "
                 "VALUES (?, 'default', ?, '0 0 8 * * 1', ?, 0)",
                 id, kind, config);
    return id;
  }
  // First column of the first row as text. No row gives an empty string, the same as an empty
  // value.
  std::string query(const std::string& sql) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.text(0) : std::string();
  }
  // Filters by task id, so a test that adds its own task sees only that task's entries. The trip
  // through text turns whatever activity_to_json returns into plain json for comparing.
  std::vector<json> activities_of(const std::string& task_id) {
    std::vector<json> out;
    for (const auto& a : get_automation_activity(automation_activities())) {
      if (a.task_id == task_id) out.push_back(json::parse(activity_to_json(a).dump()));
    }
    return out;
  }
};

// Events of one name read from a page's stream until `count` arrived or the stream went quiet.
std::vector<json> read_events(EventSubscription& sub, const std::string& name, const std::string& task_id,
                              std::size_t count, std::vector<std::string>* texts = nullptr) {
  std::vector<json> out;
  while (out.size() < count) {
    // The 20 seconds apply to each wait, not to the whole read. On a timeout the events so far are
    // returned, so callers check the size before indexing.
    auto frame = sub.next(std::chrono::seconds(20));
    if (!frame) break;
    const auto data = frame->find("\ndata: ");
    // The newline after the name keeps a longer event name with the same beginning from matching.
    if (!frame->starts_with("event: " + name + "\n") || data == std::string::npos) continue;
    // Skips the 7 characters of the separator found above, its leading newline included.
    std::string text = frame->substr(data + 7);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto payload = json::parse(text);
    if (payload.value("taskId", "") != task_id) continue;
    out.push_back(std::move(payload));
    // Pushed together with the parsed payload, so texts[i] is the raw form of out[i].
    if (texts) texts->push_back(std::move(text));
  }
  return out;
}

TEST_F(ExecutorTest, RunNowAnswersTheOutcomeAndShowsTheRunEverywhere) {
  const auto task = add_task("probe");
  // The chain changes its phase halfway, which gives the stream a middle event between the start
  // and the finish.
  set_automation_chains({.probe = [](db::DbPool& p, const std::string& task_id, const std::string&,
                                     const std::string& activity_id) {
    return run_recorded_chain(p, task_id, "开始执行", [&] {
      set_activity_phase(automation_activities(), activity_id, "parsing", "解析中");
      return AutomationOutcome{"success", "完成了", json{{"n", 1}}, 0.12345};
    });
  }});
  // Subscribed before the command, because the run publishes its events before the answer comes
  // back.
  auto sub = event_hub().subscribe();
  const auto answer = ok("run_automation_now", {{"taskId", task}});
  EXPECT_EQ(answer, (json{{"task", task}, {"status", "success"}, {"summary", "完成了"}, {"detail", {{"n", 1}}},
                          {"cost", 0.12345}}));

  std::vector<std::string> texts;
  const auto events = read_events(*sub, "automation-activity", task, 3, &texts);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["finished"], false);
  EXPECT_EQ(events[0]["phase"], "probing");
  EXPECT_EQ(events[0]["note"], "开始执行");
  EXPECT_EQ(events[0]["projectName"], query("SELECT name FROM projects WHERE id = 'default'"));
  EXPECT_EQ(events[1]["phase"], "parsing");
  EXPECT_EQ(events[2]["finished"], true);
  EXPECT_EQ(events[2]["phase"], "success");
  EXPECT_EQ(events[2]["note"], "完成了");

  const auto runs = ok("list_automation_runs", {{"taskId", task}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "success");
  EXPECT_EQ(runs[0]["detail"], (json{{"n", 1}}));
  EXPECT_TRUE(runs[0]["finishedAt"].is_number());
  // An explicit null limit is accepted like a missing one.
  EXPECT_EQ(ok("list_automation_runs", {{"taskId", task}, {"limit", nullptr}}).size(), 1u);

  bool listed = false;
  for (const auto& a : ok("get_automation_activity")) listed = listed || a["taskId"] == task;
  EXPECT_TRUE(listed);
  // The events carry the members in the order the list writes them: the last one is the listed text.
  EXPECT_TRUE(texts[0].starts_with(R"({"activityId":")")) << texts[0];
  EXPECT_NE(ok_text("get_automation_activity").find(texts[2]), std::string::npos) << texts[2];
  // The single run cost 0.12345; spent shows it with three decimals as 0.123, while the answer
  // above kept every digit.
  EXPECT_EQ(ok("get_automation_budget"), (json{{"budget", 20}, {"spent", 0.123}}));
  EXPECT_EQ(query("SELECT last_status FROM automation_tasks WHERE id = '" + task + "'"), "success");

  EXPECT_EQ(ok("set_automation_budget", {{"yuan", 12.5}}), nullptr);
  EXPECT_EQ(ok("get_automation_budget")["budget"], 12.5);
  EXPECT_EQ(error("set_automation_budget", {{"yuan", -1}}), "预算需在 0 - 100000 元之间");
}

TEST_F(ExecutorTest, RunNowRefusesAnUnknownTaskAndRunsDisabledOnesWithTheirConfig) {
  EXPECT_EQ(error("run_automation_now", {{"taskId", "no-such-task"}}), "任务不存在");
  // This config does not parse. The run still goes ahead, and the chain receives a null config.
  const auto task = add_task("audit", "not json");
  pool.execute("UPDATE automation_tasks SET enabled = 0 WHERE id = ?", task);
  std::promise<json> seen;
  set_automation_chains({.audit = [&](db::DbPool&, const std::string&, const std::string&, const json& config) {
    seen.set_value(config);
    // JSON has no NaN, so the cost is expected as null in the answer.
    return AutomationOutcome{"success", "ok", json::object(), std::nan("")};
  }});
  const auto answer = ok("run_automation_now", {{"taskId", task}});
  EXPECT_TRUE(seen.get_future().get().is_null());
  EXPECT_TRUE(answer["cost"].is_null());
}

TEST_F(ExecutorTest, AnOverlappingStartIsRecordedAsSkippedAndTheFirstRunReleasesTheId) {
  const auto task = add_task("report");
  Gate gate;
  std::atomic<int> runs{0};
  set_automation_chains({.report = [&](db::DbPool& p, const std::string& task_id, const std::string&) {
    return run_recorded_chain(p, task_id, "开始生成报告", [&] {
      // Only the first run stops at the gate. The run after the release gets 1 here and passes
      // straight through, so it does not set the entered promise again.
      if (runs.fetch_add(1) == 0) {
        gate.entered.set_value();
        gate.opened.wait();
      }
      return AutomationOutcome{"success", "报告已导出：x", json::object(), 0};
    });
  }});
  // Runs on its own thread because the call returns only after the chain has ended. Until the join
  // below only EXPECT checks are used: an ASSERT would return with the thread still joinable,
  // which terminates the process.
  std::thread first([&] { execute_automation_task(pool, task, "report", "default", json::object()); });
  // From here the first run is inside its chain and holds the task id, so the next start is sure
  // to overlap.
  gate.entered.get_future().wait();

  const auto skipped = execute_automation_task(pool, task, "report", "default", json::object());
  EXPECT_EQ(skipped.status, "skipped_running");
  EXPECT_EQ(skipped.summary, "上一轮仍在执行中，本次跳过");
  EXPECT_EQ(skipped.cost, 0);
  // One skipped row, with zero cost and already finished. max(cost) is a real, so it prints as
  // 0.0.
  EXPECT_EQ(query("SELECT count(*) || '|' || max(cost) || '|' || (max(finished_at) IS NOT NULL) FROM automation_runs "
                  "WHERE status = 'skipped_running' AND task_id = '" + task + "'"),
            "1|0.0|1");
  // The skipped start adds no activity of its own; only the first run's is listed.
  EXPECT_EQ(activities_of(task).size(), 1u);

  gate.open.set_value();
  // Joining, not just opening the gate, makes sure the first run has let go of the id before the
  // next start.
  first.join();
  EXPECT_EQ(execute_automation_task(pool, task, "report", "default", json::object()).status, "success");
  // The gated run, the skipped one and the last one.
  EXPECT_EQ(query("SELECT count(*) FROM automation_runs WHERE task_id = '" + task + "'"), "3");
}

TEST_F(ExecutorTest, UnknownKindsMissingProjectsAndThrowingChainsEndFailed) {
  // Kinds are compared with case, so "Report" is as unknown as "content". Neither opens a run row,
  // yet each leaves a finished activity.
  for (const std::string kind : {"Report", "content"}) {
    const auto task = add_task(kind);
    const auto out = execute_automation_task(pool, task, kind, "default", json::object());
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(out.summary, "未知任务类型：" + kind);
    EXPECT_EQ(query("SELECT count(*) FROM automation_runs WHERE task_id = '" + task + "'"), "0");
    const auto shown = activities_of(task);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["phase"], "failed");
    EXPECT_EQ(shown[0]["finished"], true);
  }

  const auto task = add_task("probe");
  std::atomic<int> calls{0};
  set_automation_chains({.probe = [&](db::DbPool& p, const std::string& task_id, const std::string&,
                                      const std::string&) {
    // The first call throws inside run_recorded_chain, after its row was opened; the second throws
    // before any row exists.
    if (calls.fetch_add(1) == 0) {
      return run_recorded_chain(p, task_id, "开始执行", []() -> AutomationOutcome {
        throw std::runtime_error("坏了");
      });
    }
    throw std::runtime_error("在开行之前");
  }});
  const auto thrown = execute_automation_task(pool, task, "probe", "gone-project", json::object());
  EXPECT_EQ(thrown.status, "failed");
  EXPECT_EQ(thrown.summary, "执行异常：坏了");
  // The query reads the first row only: the opened row was closed as failed with the exception's
  // text.
  EXPECT_EQ(query("SELECT status || '|' || summary FROM automation_runs WHERE task_id = '" + task + "'"),
            "failed|执行异常：坏了");
  auto shown = activities_of(task);
  ASSERT_EQ(shown.size(), 1u);
  // No project has the id gone-project, so the activity falls back to a placeholder name.
  EXPECT_EQ(shown[0]["projectName"], "未命名项目");
  EXPECT_EQ(shown[0]["finished"], true);
  EXPECT_EQ(shown[0]["phase"], "failed");
  EXPECT_EQ(shown[0]["note"], "执行异常：坏了");

  // The id was let go: the next start runs (and its throw outside any row is caught too).
  const auto again = execute_automation_task(pool, task, "probe", "default", json::object());
  EXPECT_EQ(again.summary, "执行异常：在开行之前");
}

TEST_F(ExecutorTest, RunsBeyondTheRuntimeWorkersAllFinish) {
  struct Shared {
    // Eight more than the workers: with 4 workers, 12 runs overlap.
    unsigned count = runtime_worker_count() + 8;
    std::mutex mutex;
    std::condition_variable cv;
    unsigned entered = 0;
    unsigned done = 0;
  };
  // Held by shared pointer and captured by value, so runs still going when the assertion below
  // fails do not touch a destroyed object.
  auto shared = std::make_shared<Shared>();
  set_automation_chains({.audit = [shared](db::DbPool&, const std::string&, const std::string&, const json&) {
    // Every chain holds on until all have started, so more runs overlap than the runtime has workers;
    // then each waits for work of its own on the shared runtime, as a probe round does.
    {
      std::unique_lock lock(shared->mutex);
      ++shared->entered;
      shared->cv.notify_all();
      shared->cv.wait(lock, [&] { return shared->entered >= shared->count; });
    }
    // Shared with the spawned task, so the promise outlives set_value even if this chain wakes and
    // returns first.
    auto work = std::make_shared<std::promise<void>>();
    auto finished = work->get_future();
    spawn_detached([work] { work->set_value(); });
    // If the waiting runs occupied the runtime's own workers, the spawned work would never get a
    // turn and this wait would not end.
    finished.wait();
    {
      std::lock_guard lock(shared->mutex);
      ++shared->done;
    }
    shared->cv.notify_all();
    return AutomationOutcome{"success", "ok", json::object(), 0};
  }});
  for (unsigned i = 0; i < shared->count; ++i) {
    // Each id is unique, so no start is skipped as an overlap; a skipped one would not enter its
    // chain and the others would wait for it in vain.
    start_automation_run(pool, "bulk-" + std::to_string(i) + "-" + new_uuid_v4(), "audit", "default", json::object());
  }
  std::unique_lock lock(shared->mutex);
  // The time limit turns a deadlock into a failure that reports how many runs finished. The lock
  // is held again when the wait returns, so done can be read for the message.
  ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::minutes(5), [&] { return shared->done == shared->count; }))
      << shared->done << "/" << shared->count;
}

}  // namespace
}  // namespace veltora::scheduler
