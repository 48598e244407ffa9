// The scheduler with an injected clock over a real database: one fire per matching minute, the
// last-fired record, lost and repeated local minutes, and tasks that changed under a job.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/groups.h"
#include "database/repos/automation.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "scheduler/tasks.h"
#include "scheduler_fixture.h"

namespace veltora::scheduler::test {
namespace {

// Most tests drive the scheduler by hand: pass_at sets the injected clock, makes one pass and then
// runs what the pass spawned, which ends in the recording executor. This happens on the test's own
// thread, so no real time has to go by. Tests that call start_scheduler get the real loop instead,
// whose injected wait blocks after one pass until it is stopped. The list of fired runs grows
// through a whole test, so later counts are running totals.
class SchedulerPasses : public SchedulerTest {
 protected:
  // Built after the base class, so database start-up still runs in the machine's zone. The tests'
  // times are read as +08:00 unless they set another zone.
  ScopedZone zone{"Asia/Shanghai"};
};

TEST_F(SchedulerPasses, AMatchingMinuteFiresOnceAlthoughSeveralPassesFallIntoIt) {
  const auto id = default_task();
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  // 2025-01-06 is a Monday; passes every 15 s from 07:59:50 to 08:01:05.
  for (const char* t : {"2025-01-06 07:59:50", "2025-01-06 08:00:05", "2025-01-06 08:00:20", "2025-01-06 08:00:35",
                        "2025-01-06 08:00:50", "2025-01-06 08:01:05"}) {
    // The four passes from 08:00:05 to 08:00:50 all match the cron. The first one fires and the
    // last-fired record holds back the other three.
    pass_at(t);
  }
  ASSERT_EQ(fired().size(), 1u);
  EXPECT_EQ(fired()[0].task_id, id);
  EXPECT_EQ(fired()[0].kind, "probe");
  EXPECT_EQ(fired()[0].project_id, "default");
  EXPECT_EQ(fired()[0].config, nlohmann::json::object());
  // Not on Tuesday, again on the next Monday.
  pass_at("2025-01-07 08:00:05");
  // The same weekday and time a week later is a different minute, so the record does not block it.
  pass_at("2025-01-13 08:00:10");
  EXPECT_EQ(fired().size(), 2u);
}

TEST_F(SchedulerPasses, ATaskRegisteredWithinItsMinuteFiresOnlyWhenAPassStillFallsIntoIt) {
  struct Case {
    const char* registered_before;  // the pass before registration
    const char* next_pass;
    std::size_t fires;
  };
  const Case cases[] = {
      {"2025-01-06 08:00:05", "2025-01-06 08:00:35", 1},  // registered at 08:00:20
      {"2025-01-06 08:00:40", "2025-01-06 08:01:05", 0},  // registered at 08:00:50
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    // Looked up again for each case, because the end of the loop renames the row.
    const auto id = default_task();
    // Any earlier job must be gone, or the pass before registration could fire it.
    unregister_automation_task(*scheduler, id);
    pass_at(c.registered_before);
    register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
    pass_at(c.next_pass);
    // A running total: 1 after the first case, still 1 after the second, whose next pass at
    // 08:01:05 is already past the minute.
    expected += c.fires;
    EXPECT_EQ(fired().size(), expected) << c.next_pass;
    // Another task id for the next case, so the last-fired minute of this one does not interfere.
    exec("UPDATE automation_tasks SET id = '" + id + "-x' WHERE id = '" + id + "'");
  }
}

TEST_F(SchedulerPasses, SavingTheTaskAgainInItsMinuteDoesNotFireTwice) {
  // Saving also registers the job, as the pass below fires without a separate registration.
  auto saved = save_automation_task(scheduler, pool(), "default", "probe", "0 0 8 * * 1", true, std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error();
  pass_at("2025-01-06 08:00:05");
  auto again = save_automation_task(scheduler, pool(), "default", "probe", "0 0 8 * * 1", true, std::nullopt);
  ASSERT_TRUE(again.ok());
  // The second save updates the same row. Because the id stays the same, the last-fired minute
  // still applies to the replaced job.
  EXPECT_EQ(again->id, saved->id);
  pass_at("2025-01-06 08:00:20");
  pass_at("2025-01-06 08:00:35");
  EXPECT_EQ(fired().size(), 1u);
}

TEST_F(SchedulerPasses, ALocalMinuteThatComesAgainFiresAgainAndASkippedOneIsLost) {
  const auto id = default_task();
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  const auto first = local_unix("2025-01-06 08:00:05");
  pass_at_unix(first);
  ASSERT_EQ(fired().size(), 1u);
  // The local clock goes back an hour (a zone one hour west) while Unix time runs on.
  zone.set("Asia/Bangkok");
  // 09:00:05 in Shanghai is 08:00:05 in Bangkok. The local minute is the same but the Unix minute
  // is not, so a record of local time alone would wrongly hold this fire back.
  pass_at_unix(first + 3600);
  EXPECT_EQ(fired().size(), 2u);
  // Fifteen seconds later is still the same minute, so the repeated one also fires just once.
  pass_at_unix(first + 3615);
  EXPECT_EQ(fired().size(), 2u);
  // The machine sleeps over the next Monday's 08:00: passes at 07:59:50 and 08:05:10 only.
  pass_at("2025-01-13 07:59:50");
  // No pass fell between 08:00:00 and 08:00:59, and a missed minute is not made up later.
  pass_at("2025-01-13 08:05:10");
  EXPECT_EQ(fired().size(), 2u);
}

TEST_F(SchedulerPasses, DaylightSavingChangesFireTheRepeatedMinuteTwiceAndTheSkippedOneNever) {
  zone.set("America/New_York");
  struct Case {
    const char* cron;
    const char* from;  // UTC
    const char* to;
    std::size_t fires;
  };
  // On 2 November 01:30 comes at 05:30 UTC and again at 06:30 UTC, after the clock goes back. On 9
  // March the clock jumps from 02:00 to 03:00 at 07:00 UTC, so 02:30 does not exist and 03:30
  // comes once, at 07:30 UTC.
  const Case cases[] = {
      {"0 30 1 * * *", "2025-11-02 03:00:00", "2025-11-02 09:00:00", 2},
      {"0 30 2 * * *", "2025-03-09 05:00:00", "2025-03-09 09:00:00", 0},
      {"0 30 3 * * *", "2025-03-09 05:00:00", "2025-03-09 09:00:00", 1},
  };
  for (const auto& c : cases) {
    const auto id = default_task();
    unregister_automation_task(*scheduler, id);
    exec("UPDATE automation_tasks SET cron = '" + std::string(c.cron) + "' WHERE id = '" + id + "'");
    register_automation_task(scheduler, pool(), id, c.cron);
    // Earlier cases' fires stay in the list, so only the difference counts.
    const auto before = fired().size();
    // Four passes a minute, as with the real interval: the six-hour window takes 1441 passes, both
    // ends included.
    for (auto t = utc_unix(c.from); t <= utc_unix(c.to); t += 15) pass_at_unix(t);
    EXPECT_EQ(fired().size() - before, c.fires) << c.cron;
  }
}

TEST_F(SchedulerPasses, ATaskDeletedOrDisabledMeanwhileIsDroppedAtItsNextFireWithoutARun) {
  struct Case {
    const char* change;
  };
  const Case cases[] = {{"UPDATE automation_tasks SET enabled = 0 WHERE id = '{}'"},
                        {"DELETE FROM automation_tasks WHERE id = '{}'"}};
  int week = 0;
  for (const auto& c : cases) {
    const auto id = default_task();
    // An empty id would turn the change below into a statement that hits no row.
    ASSERT_FALSE(id.empty());
    register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
    // The format string is picked at run time, so fmt::runtime is needed to skip the compile-time
    // check.
    exec(fmt::format(fmt::runtime(c.change), id));
    ::testing::internal::CaptureStderr();
    // The first case runs on 6 January and the second on 13 January, both at 08:00:05. Whole days
    // of 86400 s keep the local time because this zone has no clock change between them.
    pass_at_unix(local_unix("2025-01-06 08:00:05") + 7 * 86400 * week++);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(has_job(id)) << c.change;
    EXPECT_NE(log.find("[Scheduler] 已取消任务 " + id), std::string::npos) << log;
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(query("SELECT COUNT(*) FROM automation_runs"), "0");
    // A fresh enabled task for the next case.
    db::seed_default_probe_tasks(pool(), db::kDefaultProbeCron);
  }
}

TEST_F(SchedulerPasses, ATaskThatCannotBeReadKeepsItsJobForTheNextFire) {
  const auto id = default_task();
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  // With the table gone the read itself fails, which differs from a row that is missing: a missing
  // task loses its job, an unreadable one keeps it.
  exec("ALTER TABLE automation_tasks RENAME TO automation_tasks_away");
  ::testing::internal::CaptureStderr();
  pass_at("2025-01-06 08:00:05");
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Scheduler] 任务 " + id + " 读取失败，本次跳过: "), std::string::npos) << log;
  EXPECT_TRUE(has_job(id));
  EXPECT_TRUE(fired().empty());
  exec("ALTER TABLE automation_tasks_away RENAME TO automation_tasks");
  // The skipped minute is not retried; the kept job fires at its next match without being
  // registered again.
  pass_at("2025-01-13 08:00:05");
  ASSERT_EQ(fired().size(), 1u);
  EXPECT_EQ(fired()[0].task_id, id);
}

TEST_F(SchedulerPasses, AConfigurationThatIsNotJsonReachesTheExecutorAsNull) {
  const auto id = default_task();
  // Registration is given only the id and the cron, so the kind that reaches the executor has to
  // come from the row.
  exec("UPDATE automation_tasks SET kind = 'audit', config_json = 'not json' WHERE id = '" + id + "'");
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  pass_at("2025-01-06 08:00:05");
  ASSERT_EQ(fired().size(), 1u);
  EXPECT_EQ(fired()[0].kind, "audit");
  // Null is distinct from the empty object that the seeded task delivers, so an executor can tell
  // unreadable settings from absent ones.
  EXPECT_TRUE(fired()[0].config.is_null());
}

TEST_F(SchedulerPasses, AnInvalidCronIsLoggedAndLeavesAnEarlierJobInPlace) {
  const auto id = default_task();
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  ::testing::internal::CaptureStderr();
  // Weekdays run from 0 to 6, so 7 is not taken as another Sunday. The error is logged, not
  // thrown, and the earlier cron stays active.
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 7");
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Automation] 任务 " + id + " 注册失败: cron 段「7」取值超出范围 0-6"), std::string::npos) << log;
  // The job map is shared with the loop thread, so even a read takes the lock, in shared mode.
  std::shared_lock lock(scheduler->jobs_mutex);
  EXPECT_EQ(scheduler->jobs.at(id).cron, "0 0 8 * * 1");
}

TEST_F(SchedulerPasses, MalformedCronsInTheJobMapAreSkippedSilently) {
  {
    // Put straight into the map because registration would refuse such crons. The inner scope
    // frees the exclusive lock before the pass, which needs the map itself.
    std::unique_lock lock(scheduler->jobs_mutex);
    scheduler->jobs["a"] = ScheduledJob{"0 0 8 * *", [] { FAIL() << "five fields fired"; }};
    scheduler->jobs["b"] = ScheduledJob{"0 0 8 x * *", [] { FAIL() << "a letter fired"; }};
  }
  ::testing::internal::CaptureStderr();
  pass_at("2025-01-06 08:00:05");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SchedulerPasses, StartRegistersTheEnabledTasksAndASecondStartSpawnsNoLoop) {
  // A disabled task beside the enabled seeded one: the count in the log stays at 1 and this one
  // gets no job.
  exec("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, created_at) "
       "VALUES ('off', 'default', 'audit', '0 0 8 * * 2', 0, 1)");
  // An hour before the cron matches, so the loop's own first pass fires nothing.
  now = local_unix("2025-01-06 07:00:00");
  ::testing::internal::CaptureStderr();
  start_scheduler(scheduler, pool());
  start_scheduler(scheduler, pool());
  const auto log = ::testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[Automation] 已注册 1 个自动化任务"), 2u);
  // Each start registers the tasks again, hence two lines above, but the loop is started only
  // while none is running.
  EXPECT_EQ(count("[Scheduler] 调度器已启动（本地时间，15s 心跳）"), 1u);
  EXPECT_TRUE(has_job(default_task()));
  EXPECT_FALSE(has_job("off"));
  EXPECT_TRUE(scheduler_running(*scheduler));
  stop_scheduler(*scheduler);
  EXPECT_FALSE(scheduler_running(*scheduler));
  // Jobs survive a stop; a later start spawns a new loop.
  EXPECT_TRUE(has_job(default_task()));
}

TEST_F(SchedulerPasses, AFailedTaskListStillStartsTheLoop) {
  // Breaks the read of the task list, so the log has the failure and no count of registered tasks.
  // The fixture's destructor stops the loop.
  exec("ALTER TABLE automation_tasks RENAME TO automation_tasks_away");
  ::testing::internal::CaptureStderr();
  start_scheduler(scheduler, pool());
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Automation] 任务列表读取失败: "), std::string::npos) << log;
  EXPECT_EQ(log.find("[Automation] 已注册"), std::string::npos) << log;
  EXPECT_TRUE(scheduler_running(*scheduler));
}

TEST_F(SchedulerPasses, TheLoopPassesAtOnceAndAProjectCreatedMeanwhileFiresWithoutARestart) {
  // Set before the start, because the loop thread reads the clock as soon as it runs.
  now = local_unix("2025-01-06 08:00:05");
  start_scheduler(scheduler, pool());
  // The loop's first pass happens at once; its spawned run is queued for us.
  ASSERT_TRUE(veltora::testing::eventually([&] { return spawned_count() > 0; }));
  // Carried out on the test's thread. The loop now blocks in its wait, so the later pass comes
  // only from pass_at.
  run_spawned();
  ASSERT_EQ(fired().size(), 1u);

  // create_project through the command table, as the page calls it.
  auto state = std::make_shared<AppState>(AppState{pool(), scheduler});
  const CommandEntry* entry = nullptr;
  for (const auto& e : project_commands()) {
    if (e.name == "create_project") entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  std::optional<CommandAnswer> answer;
  CommandCall call{"create_project", json_payload({{"name", "新项目"}, {"brandName", "新品牌"}}), "main",
                   Responder([&](CommandAnswer a) { answer = std::move(a); })};
  run_command(*entry, call, state);
  // The answer has to be there when run_command returns, since nothing here waits for it.
  ASSERT_TRUE(answer && answer->kind == AnswerKind::Ok) << (answer ? answer->body : "");
  // The body is a JSON string, so parsing it removes the quotes before the id goes into the query.
  const auto project = nlohmann::json::parse(answer->body).get<std::string>();
  const auto task = query("SELECT id FROM automation_tasks WHERE project_id = '" + project + "'");
  EXPECT_TRUE(has_job(task));

  pass_at("2025-01-13 08:00:05");
  const auto runs = fired();
  // One run from the loop's first pass plus one for each of the two projects on the next Monday.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const Fired& f) { return f.project_id == project; }));
}

TEST(SchedulerStop, StopsALoopAtOnceAndLogs) {
  ScopedZone zone("UTC");
  auto scheduler = std::make_shared<Scheduler>();  // the real clock and wait
  testing::TempDir dir;
  auto pool = db::DbPool::open(db::PoolOptions::read_write(dir.path() / "empty.db"));
  ::testing::internal::CaptureStderr();
  start_scheduler(scheduler, pool);  // no tables: the list fails, the loop still runs
  stop_scheduler(*scheduler);
  // Read straight after the stop, so the stop line must be written before stop_scheduler returns.
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Scheduler] 调度器已停止"), std::string::npos);
  EXPECT_FALSE(scheduler_running(*scheduler));
}

}  // namespace
}  // namespace veltora::scheduler::test
