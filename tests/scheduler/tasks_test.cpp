// Saving a project's task of one kind: checks, the id kept or made, the stored configuration and the
// scheduler brought into line.

#include <gtest/gtest.h>

#include "core/json_util.h"
#include "scheduler/tasks.h"
#include "scheduler_fixture.h"

namespace veltora::scheduler::test {
namespace {

// Looks at both places a save must keep in step: the row in automation_tasks and the job held in
// the scheduler's memory.
class TaskRegistration : public SchedulerTest {
 protected:
  // Fixes the time zone for the length of each test, so the results do not depend on the machine's
  // setting.
  ScopedZone zone{"Asia/Shanghai"};
  std::string config_of(const std::string& id) {
    return query("SELECT config_json FROM automation_tasks WHERE id = '" + id + "'");
  }
  // Takes the jobs lock shared, since the map belongs to a running scheduler, and copies the cron
  // out before the lock is released. An empty string means that no job is registered.
  std::string cron_of(const std::string& id) {
    std::shared_lock lock(scheduler->jobs_mutex);
    auto found = scheduler->jobs.find(id);
    return found == scheduler->jobs.end() ? "" : found->second.cron;
  }
};

// The steps are not independent: each works on the row the previous step of its kind left behind,
// so inserting or moving one changes what the later ones should expect.
TEST_F(TaskRegistration, SavesFollowOneAnotherOnTheProjectsRowOfEachKind) {
  struct Step {
    const char* before;  // SQL run first, "{id}" standing for the kind's current task id
    const char* kind;
    const char* cron;
    bool enabled;
    std::optional<std::string> url;
    // Expectations: an error text, or the runs per month, whether the id is the earlier one, the
    // stored configuration and whether a job is registered.
    std::string error;
    // These defaults serve the refused steps, which stop at the error text and never compare them.
    unsigned runs = 0;
    bool same_id = false;
    const char* config = "";
    bool job = false;
  };
  // The audit steps follow one url through its saves: none is stored as null, a given one is
  // stored, a save without one keeps it, and a new one replaces it. A configuration that is broken
  // or whose url is not a string falls back to null. Probe and report store "{}" whatever was
  // there before.
  const Step steps[] = {
      {"", "probe", "0 0 8 * * 1", true, std::nullopt, "", 4, true, "{}", true},  // the seeded task
      {"UPDATE automation_tasks SET config_json = '{\"x\":1}' WHERE id = '{id}'", "probe", "0 0 9 * * *", true,
       std::nullopt, "", 30, true, "{}", true},
      {"", "Probe", "0 0 8 * * 1", true, std::nullopt, "不支持的任务类型：Probe"},
      {"", "audit", "0 0 * * * *", true, std::nullopt,
       "探测类任务频率上限为每天一次（小时位不可为 * 、步进或多值）"},
      {"", "audit", "0 0 8 1 * *", true, std::nullopt, "", 1, false, "{\"url\":null}", true},  // new, no url
      {"", "audit", "0 0 8 1 * *", true, "https://a.example/", "", 1, true, "{\"url\":\"https://a.example/\"}", true},
      {"", "audit", "0 0 7 1 * *", true, std::nullopt, "", 1, true, "{\"url\":\"https://a.example/\"}", true},
      {"", "audit", "0 0 7 1 * *", true, "https://b.example/", "", 1, true, "{\"url\":\"https://b.example/\"}", true},
      {"UPDATE automation_tasks SET config_json = 'not json' WHERE id = '{id}'", "audit", "0 0 7 1 * *", true,
       std::nullopt, "", 1, true, "{\"url\":null}", true},
      {"UPDATE automation_tasks SET config_json = '{\"url\":5}' WHERE id = '{id}'", "audit", "0 0 7 1 * *", true,
       std::nullopt, "", 1, true, "{\"url\":null}", true},
      {"", "audit", "0 0 7 1 * *", false, std::nullopt, "", 1, true, "{\"url\":null}", false},
      {"", "report", "0 30 9 * * 5", false, std::nullopt, "", 4, false, "{}", false},
      {"", "report", "0 30 9 * * 5", true, std::nullopt, "", 4, true, "{}", true},
  };
  std::map<std::string, std::string> ids;
  for (const auto& step : steps) {
    const std::string label = std::string(step.kind) + " " + step.cron;
    // Read before the save, and empty when the kind has no row yet. A newly made id then differs
    // from it, which is what same_id = false expects of the first audit and report steps.
    const auto id_before = query("SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = '" +
                                 std::string(step.kind) + "'");
    if (*step.before) {
      std::string sql = step.before;
      // Swaps the four characters of the placeholder for the id; SQL in the table must contain it,
      // or replace() throws.
      sql.replace(sql.find("{id}"), 4, id_before);
      exec(sql);
    }
    const auto rows_before = query("SELECT COUNT(*) FROM automation_tasks");
    auto saved = save_automation_task(scheduler, pool(), "default", step.kind, step.cron, step.enabled, step.url);
    if (!step.error.empty()) {
      ASSERT_FALSE(saved.ok()) << label;
      EXPECT_EQ(saved.error(), step.error) << label;
      // A refused save must not leave a row behind.
      EXPECT_EQ(query("SELECT COUNT(*) FROM automation_tasks"), rows_before) << label;
      continue;
    }
    ASSERT_TRUE(saved.ok()) << label << ": " << saved.error();
    EXPECT_EQ(saved->runs_per_month, step.runs) << label;
    EXPECT_EQ(saved->id == id_before, step.same_id) << label;
    EXPECT_EQ(saved->id.size(), 36u) << label;
    EXPECT_EQ(config_of(saved->id), step.config) << label;
    EXPECT_EQ(query("SELECT cron || '|' || enabled FROM automation_tasks WHERE id = '" + saved->id + "'"),
              std::string(step.cron) + "|" + (step.enabled ? "1" : "0"))
        << label;
    // A disabled task keeps its row but must have no job, so the expected cron is then empty.
    EXPECT_EQ(cron_of(saved->id), step.job ? step.cron : "") << label;
  }
}

TEST_F(TaskRegistration, DisablingLogsTheCancelledJobAndRegistersNone) {
  const auto id = default_task();
  // Registers the job first; otherwise there would be nothing to cancel and no line to find in the
  // log.
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_automation_task(scheduler, pool(), "default", "probe", "0 0 8 * * 1", false, std::nullopt).ok());
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[Scheduler] 已取消任务 " + id), std::string::npos) << log;
  EXPECT_EQ(log.find("[Scheduler] 已注册周期任务"), std::string::npos) << log;
  EXPECT_FALSE(has_job(id));
}

TEST_F(TaskRegistration, ADatabaseFailureIsReturnedAsItsTextAndLeavesTheSchedulerAlone) {
  const auto id = default_task();
  register_automation_task(scheduler, pool(), id, "0 0 8 * * 1");
  // The trigger lets the row be read but aborts its update, so the save fails only at the write.
  // Had the scheduler been changed before that, the disabling save would have removed the job, and
  // the 8 o'clock cron would be gone.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON automation_tasks BEGIN SELECT RAISE(ABORT, 'no writes'); END");
  auto saved = save_automation_task(scheduler, pool(), "default", "probe", "0 0 9 * * 1", false, std::nullopt);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("no writes"), std::string::npos) << saved.error();
  EXPECT_EQ(cron_of(id), "0 0 8 * * 1");
}

// An empty string still counts as a url and stays distinct from null. Broken JSON and a top level
// that is not an object give no url instead of an error.
TEST(TaskConfig, OnlyAStringUrlOfAnObjectIsAnAddress) {
  struct Case {
    std::optional<std::string> config_json;  // nullopt: no row
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"{\"url\":\"https://a.example/\"}", "https://a.example/"},
      {"{\"url\":\"\"}", ""},
      {"{\"url\":null}", std::nullopt},
      {"{\"url\":[\"x\"]}", std::nullopt},
      {"{}", std::nullopt},
      {"[\"https://a.example/\"]", std::nullopt},
      {"\"https://a.example/\"", std::nullopt},
      {"{\"url\":", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<db::AutomationTaskRow> row;
    if (c.config_json) row = db::AutomationTaskRow{.config_json = *c.config_json};
    EXPECT_EQ(task_config_url(parse_task_config(row)), c.url) << c.config_json.value_or("(no row)");
  }
}

}  // namespace
}  // namespace veltora::scheduler::test
