// Run records, the monthly budget and the run history over a real database file.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/refusal.h"
#include "database/repos/automation.h"
#include "database/settings.h"
#include "scheduler/runs.h"
#include "scheduler_fixture.h"

namespace veltora::scheduler::test {
namespace {

using nlohmann::json;

// Runs are written through the recording functions or by plain SQL, then read back by SQL or
// through the list and budget getters, so that both the stored text and the returned values are
// checked. The helpers insert rows directly where a test needs a start time, cost or detail text
// of its own choosing. Each test gets a fresh database with one seeded task, which is why some
// queries name no id.
class RunRecordsTest : public SchedulerTest {
 protected:
  void add_task(const std::string& id, const std::string& kind) {
    pool().execute("INSERT INTO automation_tasks (id, project_id, kind, cron, created_at) "
                   "VALUES (?, 'default', ?, '0 0 8 * * 1', 0)",
                   id, kind);
  }
  // Takes detail as raw text, so invalid JSON can be stored too. The run ends one second after it
  // starts.
  void insert_run(const std::string& id, const std::string& task, std::int64_t started, const std::string& detail,
                  double cost = 0, const char* status = "success") {
    pool().execute(
        "INSERT INTO automation_runs (id, task_id, status, summary, detail_json, cost, started_at, finished_at) "
        "VALUES (?, ?, ?, 's', ?, ?, ?, ?)",
        id, task, status, detail, cost, started, started + 1);
  }
};

TEST_F(RunRecordsTest, FinishWritesTheRowAndTheTaskAndGivesTheOutcomeBack) {
  const auto task = default_task();
  db::insert_automation_run(pool(), "r1", task, "开始执行", "{}");
  const std::int64_t before = unix_now();
  struct Case {
    std::string run_id;
    json detail;
    std::string stored;
  };
  // The second id has no row: the task must still be updated and the outcome returned, and the
  // count of 1 below shows that no row was created for it.
  const Case cases[] = {{"r1", json::object(), "{}"}, {"missing-run", json{{"b", 1}, {"a", "x"}}, ""}};
  for (const auto& c : cases) {
    AutomationOutcome in{"success", "完成", c.detail, 1.25};
    const auto out = finish_automation_run(pool(), c.run_id, task, in);
    EXPECT_EQ(out.status, in.status);
    EXPECT_EQ(out.summary, in.summary);
    EXPECT_EQ(out.detail, in.detail);
    EXPECT_EQ(out.cost, in.cost);
    EXPECT_EQ(query("SELECT last_status FROM automation_tasks WHERE id = '" + task + "'"), "success");
    EXPECT_GE(std::stoll(query("SELECT last_run_at FROM automation_tasks WHERE id = '" + task + "'")), before);
  }
  EXPECT_EQ(query("SELECT detail_json FROM automation_runs WHERE id = 'r1'"), "{}");
  EXPECT_EQ(query("SELECT status || '|' || summary || '|' || cost FROM automation_runs WHERE id = 'r1'"),
            "success|完成|1.25");
  EXPECT_EQ(query("SELECT count(*) FROM automation_runs"), "1");

  // Keys kept compact.
  db::insert_automation_run(pool(), "r2", task, "开始执行", "{}");
  finish_automation_run(pool(), "r2", task, {"failed", "x", json{{"b", 1}, {"a", "x"}}, 0});
  // nlohmann's default object sorts its keys, so b then a is stored with a first, and without
  // spaces.
  EXPECT_EQ(query("SELECT detail_json FROM automation_runs WHERE id = 'r2'"), R"({"a":"x","b":1})");
}

TEST_F(RunRecordsTest, FinishOnAClosedDatabaseLogsBothWarningsAndKeepsTheOutcome) {
  const auto task = default_task();
  // The id is read before the close, because default_task itself queries the pool.
  pool().close();
  ::testing::internal::CaptureStderr();
  const auto out = finish_automation_run(pool(), "r", task, {"success", "完成", json{{"k", 2}}, 3.5});
  const auto log = ::testing::internal::GetCapturedStderr();
  // The two writes fail separately: the first failure must not keep the second from being tried
  // and logged.
  EXPECT_NE(log.find("[Automation] 执行历史写入失败: "), std::string::npos) << log;
  EXPECT_NE(log.find("[Automation] 任务状态回写失败: "), std::string::npos) << log;
  EXPECT_EQ(out.status, "success");
  EXPECT_EQ(out.detail, (json{{"k", 2}}));
  EXPECT_EQ(out.cost, 3.5);
}

TEST_F(RunRecordsTest, AChainThatThrowsClosesItsRowAsFailed) {
  const auto task = default_task();
  // The return type is spelled out because a body that only throws would be deduced as void.
  const auto out = run_recorded_chain(pool(), task, "开始执行", []() -> AutomationOutcome {
    throw std::runtime_error("磁盘已满");
  });
  EXPECT_EQ(out.status, "failed");
  EXPECT_EQ(out.summary, "执行异常：磁盘已满");
  // IS NOT NULL yields 1, so the final 1 shows that the row was closed and not left running.
  EXPECT_EQ(query("SELECT status || '|' || summary || '|' || (finished_at IS NOT NULL) FROM automation_runs"),
            "failed|执行异常：磁盘已满|1");
}

TEST(AutomationBudgetText, ParsesDecimalTextsAndFallsBackTo20) {
  const double inf = std::numeric_limits<double>::infinity();
  // The whole text must be a number that is not negative: a space at either end, hex and NaN give
  // 20. A plus sign, an exponent and infinity are accepted, so "1e1" is 10, while "-inf" falls
  // back as a negative.
  const struct {
    const char* text;
    double want;
  } cases[] = {{"abc", 20},  {"-5", 20},    {" 30", 20}, {"30 ", 20}, {"", 20},   {"NaN", 20},  {"nan", 20},
               {"0x10", 20}, {"15", 15},    {"1e1", 10}, {"+15", 15}, {"12.50", 12.5}, {"0", 0}, {"inf", inf},
               {"Infinity", inf}, {"-inf", 20}};
  for (const auto& c : cases) EXPECT_EQ(parse_automation_budget(c.text), c.want) << c.text;
}

TEST_F(RunRecordsTest, BudgetReadsItsSettingAndSetsWithinBounds) {
  EXPECT_EQ(get_automation_budget_yuan(pool()), 20);  // absent
  // Written as a plain setting, past the bounds that set_automation_budget applies, to show that
  // the getter passes infinity on.
  db::set_setting(pool(), "automation_budget_yuan", "inf");
  EXPECT_TRUE(std::isinf(get_automation_budget(pool()).budget));

  const struct {
    // Both bounds are inclusive and the text has two decimals, so 12.5 is stored as "12.50". NaN
    // has its own row because it compares false with either bound.
    double yuan;
    const char* stored;  // nullptr: refused
  } cases[] = {{0, "0.00"}, {100000, "100000.00"}, {12.5, "12.50"}, {-1, nullptr}, {100000.01, nullptr},
               {std::nan(""), nullptr}};
  for (const auto& c : cases) {
    // A known old value shows that a refusal leaves the setting untouched.
    db::set_setting(pool(), "automation_budget_yuan", "before");
    if (c.stored) {
      set_automation_budget(pool(), c.yuan);
      EXPECT_EQ(db::get_setting(pool(), "automation_budget_yuan"), c.stored);
    } else {
      try {
        set_automation_budget(pool(), c.yuan);
        ADD_FAILURE() << c.yuan << " accepted";
      } catch (const Refusal& e) {
        EXPECT_STREQ(e.what(), "预算需在 0 - 100000 元之间");
      }
      EXPECT_EQ(db::get_setting(pool(), "automation_budget_yuan"), "before");
    }
  }
}

TEST_F(RunRecordsTest, SpendIsRoundedHalfAwayFromZeroToThreeDecimals) {
  const auto task = default_task();
  const struct {
    double cost;
    double shown;
  } cases[] = {{0.12345, 0.123}, {0.0006, 0.001}, {0, 0}};
  for (const auto& c : cases) {
    // Spend is a sum over runs, so the previous case's row has to go first. The new run starts now
    // to count towards the current month.
    exec("DELETE FROM automation_runs");
    insert_run("r", task, unix_now(), "{}", c.cost);
    EXPECT_DOUBLE_EQ(get_automation_budget(pool()).spent, c.shown) << c.cost;
  }
}

TEST_F(RunRecordsTest, RunListHonoursLimitsOrderAndBadDetail) {
  const auto task = default_task();
  const std::int64_t t0 = 1'700'000'000;
  // Integer division puts two runs in each second: r38 and r39 both start at t0 + 19, so start
  // time alone can't order them.
  for (int i = 0; i < 40; ++i) insert_run("r" + std::to_string(i), task, t0 + i / 2, "{\"i\":" + std::to_string(i) + "}");
  add_task("other-task", "audit");
  add_task("t-open", "report");
  insert_run("bad", "other-task", t0, "not json");
  const struct {
    std::optional<std::int64_t> limit;
    // No limit means 30, a negative one means no cap and 0 gives nothing. Forty rows are enough to
    // tell the default from the full list.
    std::size_t count;
  } cases[] = {{std::nullopt, 30}, {20, 20}, {-1, 40}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(list_automation_runs(pool(), task, c.limit).size(), c.count);

  const auto runs = list_automation_runs(pool(), task, 3);
  // Two runs per second: the later inserted of a second comes first.
  EXPECT_EQ(runs[0].id, "r39");
  EXPECT_EQ(runs[1].id, "r38");
  EXPECT_EQ(runs[2].id, "r37");
  EXPECT_EQ(runs[0].detail, (json{{"i", 39}}));

  const auto bad = list_automation_runs(pool(), "other-task", std::nullopt);
  ASSERT_EQ(bad.size(), 1u);
  // Detail that does not parse comes back empty, and the run is still listed.
  EXPECT_FALSE(bad[0].detail.has_value());
  EXPECT_TRUE(list_automation_runs(pool(), "no-such-task", std::nullopt).empty());

  // Inserted but never finished, so it stays "running" and has no finish time.
  db::insert_automation_run(pool(), "open", "t-open", "开始执行", "{}");
  const auto open = list_automation_runs(pool(), "t-open", std::nullopt);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].status, "running");
  EXPECT_FALSE(open[0].finished_at.has_value());
}

}  // namespace
}  // namespace veltora::scheduler::test
