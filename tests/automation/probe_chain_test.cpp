// The probe chain run by the executor through run-now on a real bridge: the round on the fake
// platform, analysis, diagnosis, the alert, and every early exit with its run record.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <future>
#include <thread>

#include "automation_fixture.h"
#include "probe/cost.h"
#include "process/events.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::automation::test {
namespace {

using namespace std::chrono_literals;

// Picks the data of one kind of event out of the raw frames. The line break after the name stops a
// longer name with the same beginning from matching, 7 is the length of "\ndata: ", and the
// trailing line breaks go so that the data can be compared with a dump().
std::vector<std::string> events_named(const std::vector<std::string>& frames, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    if (!frame.starts_with("event: " + name + "\n")) continue;
    std::string data = frame.substr(frame.find("\ndata: ") + 7);
    while (!data.empty() && data.back() == '\n') data.pop_back();
    out.push_back(std::move(data));
  }
  return out;
}

// Ends after 1.5 seconds without a frame. The wait starts anew with each frame, so a long burst is
// read whole.
std::vector<std::string> drain(EventSubscription& sub) {
  std::vector<std::string> frames;
  while (auto frame = sub.next(1500ms)) frames.push_back(*frame);
  return frames;
}

// Each id must be in the catalogue, since the lookup's result is dereferenced unchecked. The 3 is
// the number of samples asked per question, the same factor that turns 2 platforms and 3 questions
// into 18 calls.
double expected_estimate(std::uint64_t questions, std::initializer_list<const char*> ids) {
  double total = 0;
  for (const auto* id : ids) total += probe::estimate_platform_cost(*platforms::platform_by_id(id), questions, 3).est_cost;
  return total;
}

TEST_F(ChainTest, ARunProbesAnalysesDiagnosesAndAlertsOnNegativeAnswers) {
  add_platform("deepseek");
  add_platform("qwen");
  add_questions("default", 3);
  ok("set_webhook_settings", {{"url", fake.url("/hook")}, {"enabled", true}});
  // Every verdict of this run is now negative, so the count of negatives must equal the count of
  // answers.
  negative = true;
  const json saved = ok("set_automation_task",
                        {{"projectId", "default"}, {"kind", "probe"}, {"cron", "0 0 8 * * 1"}, {"enabled", true}});
  const std::string task = saved["id"];
  // Saving the task must update the project's existing probe task; a second row would have another
  // id.
  ASSERT_EQ(task, probe_task());

  // Subscribed before the run starts, or its first phases would be missed. The frames are read
  // only after the call has returned with the outcome.
  auto sub = event_hub().subscribe();
  const json outcome = ok("run_automation_now", {{"taskId", task}});
  const auto frames = drain(*sub);

  // 2 platforms × 3 questions × 3 samples. Each answer then gets one analysis row.
  EXPECT_EQ(probe_calls(), 18u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_results"), 18);
  EXPECT_EQ(outcome["status"], "success");
  const double cost = outcome["cost"];
  const std::string summary = fmt::format("2 平台 × 3 题完成，18 次成功调用，解析 18 条，诊断：llm，费用 ¥{:.3f}；⚠ 18 条负面", cost);
  EXPECT_EQ(outcome["summary"], summary);
  const json detail = outcome["detail"];
  EXPECT_EQ(detail["analyzed"], 18);
  EXPECT_EQ(detail["diagnosisSource"], "llm");
  EXPECT_EQ(detail["negatives"], 18);
  ASSERT_EQ(detail["platforms"].size(), 2u);
  EXPECT_EQ(detail["platforms"][0]["platform"], "qwen");  // catalogue order
  EXPECT_EQ(detail["platforms"][1]["platform"], "deepseek");
  double platform_costs = 0;
  for (const auto& p : detail["platforms"]) {
    EXPECT_EQ(p["okCalls"], 9);
    EXPECT_EQ(p["failedCalls"], 0);
    EXPECT_TRUE(p["status"].is_string());
    platform_costs += p["cost"].get<double>();
  }
  // The run's cost is exactly the sum over its platforms, with no further item beside them.
  EXPECT_DOUBLE_EQ(cost, platform_costs);
  // text() gives an empty string for a missing row, so this shows that a diagnosis was stored.
  EXPECT_NE(text("SELECT value FROM app_settings WHERE key = 'diagnosis:default'"), "");

  const json runs = ok("list_automation_runs", {{"taskId", task}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "success");
  EXPECT_EQ(runs[0]["summary"], summary);
  EXPECT_EQ(runs[0]["detail"], detail);
  EXPECT_DOUBLE_EQ(runs[0]["cost"].get<double>(), cost);

  std::vector<std::string> phases;
  for (const auto& data : events_named(frames, "automation-activity")) {
    const json a = json::parse(data);
    // Repeated events of one phase collapse into one entry, so the list below checks the order of
    // the phases and not how often each was announced.
    if (a["taskId"] == task && (phases.empty() || phases.back() != a["phase"])) phases.push_back(a["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"probing", "parsing", "diagnosing", "success"}));
  const auto progress = events_named(frames, "probe-progress");
  // A lower bound, because a call may report more than one step of progress. Each of them must
  // carry the task's id.
  EXPECT_GE(progress.size(), 18u);
  for (const auto& data : progress) EXPECT_EQ(json::parse(data)["taskId"], task);

  const std::string alert = "自动化探测检测到 18 条负面表述，请到看板查看";
  // Comparing dumped text works because nlohmann's json keeps object keys sorted, so both sides
  // write level before message.
  EXPECT_EQ(events_named(frames, "automation-notice"),
            std::vector<std::string>{json({{"level", "warn"}, {"message", alert}}).dump()});
  EXPECT_EQ(notifications(), std::vector<std::string>{"Veltora|" + alert});
  // The webhook may arrive after the run has returned. The result of the wait is not looked at;
  // the size check after it fails if nothing came.
  testing::eventually([&] { return !fake.requests_to("/hook").empty(); });
  const auto hooks = fake.requests_to("/hook");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_NE(hooks[0].body.find("【Veltora预警】\\n" + alert), std::string::npos) << hooks[0].body;
}

// The exits are reached in the order in which the chain checks: questions, then keys, then the
// budget. Each block repairs the previous obstacle before it sets up the next, and the run records
// pile up for the list at the end.
TEST_F(ChainTest, EveryEarlyExitIsRecordedWithItsOwnStatusAndText) {
  const std::string task = probe_task();
  auto run = [&] { return ok("run_automation_now", {{"taskId", task}}); };

  // No enabled question.
  json outcome = run();
  EXPECT_EQ(outcome["status"], "skipped_empty");
  EXPECT_EQ(outcome["summary"], "问题池为空，跳过");
  EXPECT_EQ(outcome["detail"], json::object());
  add_questions("default", 2);

  // No usable key: none, one that does not decrypt, a paused one, one outside the catalogue.
  const std::string no_key = "未配置任何可探测的平台 key";
  EXPECT_EQ(run()["summary"], no_key);
  db::save_provider_config(pool, "qwen", "", fake.url("/qwen"), "bm90IGEgY2lwaGVydGV4dA==");
  EXPECT_EQ(run()["summary"], no_key);
  // Cleared between the cases so that each failure comes from the one key under test.
  pool.execute("DELETE FROM provider_keys");
  add_platform("qwen");
  pool.execute("UPDATE provider_keys SET paused = 1");
  EXPECT_EQ(run()["summary"], no_key);
  pool.execute("DELETE FROM provider_keys");
  db::save_provider_config(pool, "openai", "", fake.url("/openai"), auth::encrypt_secret(auth::master_key_for_saving(), "k"));
  outcome = run();
  EXPECT_EQ(outcome["status"], "failed");
  EXPECT_EQ(outcome["summary"], no_key);
  EXPECT_EQ(probe_calls(), 0u);
  EXPECT_TRUE(notifications().empty());

  // The budget: spent + estimate equal to it runs, a hair above it is skipped with both alerts.
  pool.execute("DELETE FROM provider_keys");
  add_platform("qwen");
  ok("set_webhook_settings", {{"url", fake.url("/hook")}, {"enabled", true}});
  // Half a yuan spent in the current month. 0.5 is exact in binary, so the sum with the estimate
  // can be rebuilt here and compared to the last bit.
  pool.execute("INSERT INTO automation_runs (id, task_id, status, summary, detail_json, cost, started_at) "
               "VALUES ('spent', ?, 'success', '', '{}', 0.5, strftime('%s','now'))",
               task);
  const double est = expected_estimate(2, {"qwen"});
  // "{}" writes the shortest decimal that reads back as the same double. A fixed number of
  // decimals would lose the one-step difference that the two budgets rely on.
  auto set_budget = [&](double yuan) {
    pool.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('automation_budget_yuan', ?)",
                 fmt::format("{}", yuan));
  };
  // The largest double below spent + estimate: the budget is exceeded by the smallest possible
  // amount.
  set_budget(std::nextafter(0.5 + est, 0.0));
  outcome = run();
  const std::string message =
      fmt::format("自动化任务已跳过：本次预估 ¥{:.3f} + 当月已花 ¥0.500 超出月预算 ¥{:.2f}", est, std::nextafter(0.5 + est, 0.0));
  EXPECT_EQ(outcome["status"], "skipped_budget");
  EXPECT_EQ(outcome["summary"], message);
  EXPECT_DOUBLE_EQ(outcome["detail"]["est"].get<double>(), est);
  EXPECT_EQ(outcome["detail"]["spent"], 0.5);
  // A skipped run costs nothing, so the month's spending is still 0.5 when the exact budget is
  // tried below.
  EXPECT_EQ(outcome["cost"], 0);
  EXPECT_EQ(notifications(), std::vector<std::string>{"Veltora|" + message});
  testing::eventually([&] { return !fake.requests_to("/hook").empty(); });
  ASSERT_EQ(fake.requests_to("/hook").size(), 1u);
  EXPECT_NE(fake.requests_to("/hook")[0].body.find("【Veltora预警】\\n" + message), std::string::npos);
  EXPECT_EQ(probe_calls(), 0u);

  // Equal to the budget is still within it. The run makes 1 platform × 2 questions × 3 samples = 6
  // calls.
  set_budget(0.5 + est);
  outcome = run();
  EXPECT_EQ(outcome["status"], "success");
  EXPECT_EQ(probe_calls(), 6u);
  // Positive verdicts: no alert and no warning part.
  EXPECT_EQ(outcome["detail"]["negatives"], 0);
  EXPECT_EQ(outcome["summary"].get<std::string>().find("；⚠"), std::string::npos);
  // The one notification is still that of the budget skip.
  EXPECT_EQ(notifications().size(), 1u);

  // A limit of -1 must return all eight rows: seven runs and the spending row inserted by hand.
  const json runs = ok("list_automation_runs", {{"taskId", task}, {"limit", -1}});
  std::vector<std::string> statuses;
  for (const auto& r : runs) statuses.push_back(r["status"]);
  // Newest first; the hand-made spending row sits between the failed runs and the budget skip.
  EXPECT_EQ(statuses, (std::vector<std::string>{"success", "skipped_budget", "success", "failed", "failed", "failed",
                                                "failed", "skipped_empty"}));
}

TEST_F(ChainTest, ADiagnosisThatCannotBeMadeLeavesTheRunSuccessful) {
  add_platform("qwen");
  add_questions("default", 1);
  // Only the probe questions fail; the fake would still answer a diagnosis prompt. The missing
  // diagnosis therefore comes from having no analysed answer, and it does not turn the run into a
  // failure.
  probe_status = 500;  // every answer fails: nothing to diagnose
  const json outcome = ok("run_automation_now", {{"taskId", probe_task()}});
  EXPECT_EQ(outcome["status"], "success");
  EXPECT_EQ(outcome["detail"]["diagnosisSource"], "未生成");
  EXPECT_EQ(outcome["detail"]["analyzed"], 0);
  EXPECT_EQ(outcome["summary"], "1 平台 × 1 题完成，0 次成功调用，解析 0 条，诊断：未生成，费用 ¥" +
                                    fmt::format("{:.3f}", outcome["cost"].get<double>()));
}

TEST_F(ChainTest, ACancelledRoundFailsWithTheRoundsTextAndAnalysesNothing) {
  add_platform("qwen");
  add_questions("default", 3);
  // The delay keeps the round of 9 calls open long enough to be cancelled in the middle.
  probe_delay_ms = 300;
  const std::string task = probe_task();
  // The call blocks until the run ends, so it needs its own thread. If an assertion below leaves
  // the test early, the future's destructor waits for that thread, which uses locals by reference.
  auto running = std::async(std::launch::async, [&] { return ok("run_automation_now", {{"taskId", task}}); });
  ASSERT_TRUE(fake.wait_for_requests(1, 20s));
  // Cancelling is repeated until it is accepted, with status 200.
  ASSERT_TRUE(testing::eventually([&] { return call("cancel_probe_run", {{"taskId", task}}).status == 200; }));
  const json outcome = running.get();
  EXPECT_EQ(outcome["status"], "failed");
  EXPECT_EQ(outcome["summary"], "探测执行失败：已取消探测");
  EXPECT_EQ(outcome["detail"], json::object());
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_results"), 0);
  EXPECT_EQ(text("SELECT status FROM automation_runs WHERE task_id = '" + task + "'"), "failed");
}

TEST_F(ChainTest, NotificationsStopOnlyForExactlyFalse) {
  // The stored text is compared as it stands: another case or a leading blank does not switch
  // notifications off, and neither does a missing row.
  for (const auto& [value, shown] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"false", false}, {"False", true}, {" false", true}, {"true", true}}) {
    pool.execute("DELETE FROM app_settings WHERE key = 'notifications_enabled'");
    if (value) pool.execute("INSERT INTO app_settings (key, value) VALUES ('notifications_enabled', ?)", *value);
    // Notifications add up over the loop, so each value is judged by the increase.
    const auto before = notifications().size();
    scheduler::send_desktop_notification(pool, "正文");
    EXPECT_EQ(notifications().size() - before, shown ? 1u : 0u) << value.value_or("(none)");
  }
  EXPECT_EQ(notifications().back(), "Veltora|正文");
}

TEST_F(ChainTest, TheEstimateCountsEnabledQuestionsOnUsableCatalogueKeys) {
  EXPECT_EQ(estimate_run_cost(pool, "default").platforms, 0u);
  add_questions("default", 4);
  add_platform("qwen");
  add_platform("deepseek");
  // A third valid key, but for a platform outside the catalogue: the estimate must still count two
  // platforms.
  db::save_provider_config(pool, "openai", "", "", auth::encrypt_secret(auth::master_key_for_saving(), "k"));
  RunEstimate estimate = estimate_run_cost(pool, "default");
  EXPECT_EQ(estimate.questions, 4u);
  EXPECT_EQ(estimate.platforms, 2u);
  EXPECT_DOUBLE_EQ(estimate.estimate, expected_estimate(4, {"qwen", "deepseek"}));
  // Pausing a key takes its platform out of the count and its cost out of the estimate.
  pool.execute("UPDATE provider_keys SET paused = 1 WHERE provider = 'qwen'");
  estimate = estimate_run_cost(pool, "default");
  EXPECT_EQ(estimate.platforms, 1u);
  EXPECT_DOUBLE_EQ(estimate.estimate, expected_estimate(4, {"deepseek"}));
}

}  // namespace
}  // namespace veltora::automation::test

#endif
