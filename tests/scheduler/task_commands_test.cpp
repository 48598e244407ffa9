// The task commands of the automation page through a real bridge: saving with the time-slot warning,
// the task list with its estimates, and tasks made from one sentence (keyword rules, then the parser
// model on the fake platform).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "core/uuid.h"
#include "database/repos/provider_keys.h"
#include "fakes/fake_ai_platform.h"
#include "platforms/catalog.h"
#include "probe/cost.h"
#include "probe/round.h"
#include "projects/project_bridge.h"
#include "scheduler/nl_task.h"
#include "scheduler/tasks.h"

namespace veltora::scheduler {
namespace {

using nlohmann::json;
namespace fake_ai = veltora::testing::fake_ai;

// A time is given only when minute and hour are each one in-range number. Stars, steps, ranges and
// lists give none, and so do five or seven fields instead of six. The day, month and weekday
// fields play no part: a task for the first of the month still has its minute.
TEST(CronMinuteOfDay, OnlyPlainMinuteAndHourNumbersGiveATime) {
  // The expected value is hour times 60 plus minute, so 23:30 is 23 * 60 + 30 = 1410 and 23:59 is
  // the largest, 1439. Surrounding blanks, a plus sign and a leading zero still count as a plain
  // number.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"0 0 8 * * 1", 480},      {"0 30 23 * * *", 1410}, {"  0 +5 +0 * * *  ", 5}, {"0 59 23 1 * *", 1439},
      {"0 0 * * * *", {}},       {"0 */5 8 * * *", {}},   {"0 0 8-9 * * *", {}},    {"0 0,30 8 * * *", {}},
      {"0 60 8 * * *", {}},      {"0 0 24 * * *", {}},    {"0 -1 8 * * *", {}},     {"0 0 8 * *", {}},
      {"0 0 8 * * * *", {}},     {"0 0 08 * * *", 480},   {"0 0 8/2 * * *", {}},    {"", {}},
  };
  for (const auto& [cron, minute] : cases) EXPECT_EQ(cron_minute_of_day(cron), minute) << cron;
}

// A sentence needs both a kind and a schedule to give an intent. Without an hour, or with one that
// cannot be used such as 25, the schedule falls to 8 o'clock; a sentence lacking either part
// yields nullopt.
TEST(KeywordIntent, TheRulesReadKindAndScheduleInTheirOrder) {
  struct Case {
    std::string sentence;
    std::optional<TaskIntent> intent;
  };
  // Several rows pin which rule wins when more than one matches. "周三和周一" gives weekday 1 although
  // Wednesday is written first, and "诊断周报" gives a report although "诊断" alone gives a probe.
  // Reordering the rules can change these answers without breaking the simpler rows.
  const std::vector<Case> cases = {
      {"每周一体检官网", TaskIntent{"audit", "0 0 8 * * 1"}},
      {"每天9点探测", TaskIntent{"probe", "0 0 9 * * *"}},
      {"每日18点出周报", TaskIntent{"report", "0 0 18 * * *"}},
      {"每月15号出报告", TaskIntent{"report", "0 0 8 15 * *"}},
      {"每月30号出报告", std::nullopt},  // no day above 28, nothing else: the model decides
      {"星期六监测", TaskIntent{"probe", "0 0 8 * * 6"}},
      {"周日20点诊断", TaskIntent{"probe", "0 0 20 * * 0"}},
      {"每周体检", TaskIntent{"audit", "0 0 8 * * 1"}},
      {"体检", std::nullopt},
      {"每天25点探测", TaskIntent{"probe", "0 0 8 * * *"}},
      {"周三和周一探测", TaskIntent{"probe", "0 0 8 * * 1"}},
      {"诊断周报每周五", TaskIntent{"report", "0 0 8 * * 5"}},
      {"每天９点探测", TaskIntent{"probe", "0 0 8 * * *"}},  // full-width digits are not digits here
      {"每天99999999999点探测", TaskIntent{"probe", "0 0 8 * * *"}},
      {"每天0点探测", TaskIntent{"probe", "0 0 0 * * *"}},
      {"每月3日官网", TaskIntent{"audit", "0 0 8 3 * *"}},
      {"每天看看", std::nullopt},
      // An hour of 1-11 after an afternoon or evening word is that hour + 12; noon and later stay.
      {"每天晚上9点探测", TaskIntent{"probe", "0 0 21 * * *"}},
      {"每周五下午3点出周报", TaskIntent{"report", "0 0 15 * * 5"}},
      {"每天傍晚6点监测", TaskIntent{"probe", "0 0 18 * * *"}},
      {"每月1号夜里11点体检", TaskIntent{"audit", "0 0 23 1 * *"}},
      {"每天中午12点探测", TaskIntent{"probe", "0 0 12 * * *"}},
      {"每天晚上0点探测", TaskIntent{"probe", "0 0 0 * * *"}},
      {"每天下午15点探测", TaskIntent{"probe", "0 0 15 * * *"}},
      {"每天9点探测，晚上看结果", TaskIntent{"probe", "0 0 9 * * *"}},  // the word comes after the hour
      {"每天早上9点探测", TaskIntent{"probe", "0 0 9 * * *"}},
  };
  for (const auto& c : cases) {
    const auto intent = keyword_intent(c.sentence);
    // The assertion comes before the members are read, so a missing intent is never dereferenced.
    // It also ends the whole test at the first mismatch, leaving later sentences unchecked.
    ASSERT_EQ(intent.has_value(), c.intent.has_value()) << c.sentence;
    if (!intent) continue;
    EXPECT_EQ(intent->kind, c.intent->kind) << c.sentence;
    EXPECT_EQ(intent->cron, c.intent->cron) << c.sentence;
  }
}

// The JSON is taken as the span up to the last closing brace, which lets chat text and code fences
// surround it. Two separate objects in one reply therefore form one invalid span and are refused,
// even if together they hold both members.
TEST(ModelReply, OnlyOneObjectWithStringMembersAndADailyCronIsTaken) {
  // The kind is checked only for being a string here: "content" passes this step and is turned
  // down later, when the task is saved. The cron is held to the stricter rule already, so a step
  // in the hour field gives nullopt.
  const std::vector<std::pair<std::string, std::optional<TaskIntent>>> cases = {
      {R"({"kind":"report","cron":"0 0 8 30 * *"})", TaskIntent{"report", "0 0 8 30 * *"}},
      {"好的：\n```json\n{\"kind\": \"probe\", \"cron\": \"0 0 7 * * 2\"}\n```", TaskIntent{"probe", "0 0 7 * * 2"}},
      {R"({"kind":"content","cron":"0 0 8 * * 1"})", TaskIntent{"content", "0 0 8 * * 1"}},
      {R"({"kind":"probe","cron":"0 0 */6 * * *"})", std::nullopt},
      {R"({"kind":"probe","cron":"0 0 8 * *"})", std::nullopt},
      {R"({"kind":1,"cron":"0 0 8 * * 1"})", std::nullopt},
      {R"({"kind":"probe","cron":["0 0 8 * * 1"]})", std::nullopt},
      {R"({"kind":"probe"})", std::nullopt},
      {"没有 JSON", std::nullopt},
      {"} {", std::nullopt},
      {R"({"kind":"probe","cron":"0 0 8 * * 1"} 然后 {)", TaskIntent{"probe", "0 0 8 * * 1"}},  // last "}" ends it
      {R"({"kind":"probe"} 或 {"cron":"0 0 8 * * 1"})", std::nullopt},
      {"[1, 2]", std::nullopt},
  };
  for (const auto& [reply, intent] : cases) {
    const auto read = intent_from_model_reply(reply);
    ASSERT_EQ(read.has_value(), intent.has_value()) << reply;
    if (!read) continue;
    EXPECT_EQ(read->kind, intent->kind);
    EXPECT_EQ(read->cron, intent->cron);
  }
}

// Runs the automation commands over the bridge fixture and its database. The add helpers insert
// rows directly, past the checks of the save command, so a test can store schedules and
// configurations that a save would refuse or rewrite.
class TaskCommands : public testing::ProjectBridgeTest {
 protected:
  TaskCommands() : ProjectBridgeTest({automation_commands()}) {}

  // The caller picks the creation time so that tests control the order of projects. The one name
  // also fills the brand name, and the returned id is the one the commands expect as projectId.
  std::string add_project(const std::string& name, std::int64_t created_at) {
    const std::string id = new_uuid_v4();
    pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)", id,
                 name, name, created_at, created_at);
    return id;
  }
  // The creation time matters: the overlap warning picks its neighbour, and the list arranges its
  // entries, by it. Neither the cron nor the configuration is validated here.
  std::string add_task(const std::string& project_id, const std::string& kind, const std::string& cron,
                       bool enabled, std::int64_t created_at, const std::string& config = "{}") {
    const std::string id = new_uuid_v4();
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)",
                 id, project_id, kind, cron, enabled ? 1 : 0, config, created_at);
    return id;
  }
  // The key is encrypted with the master key before it is stored, so a command under test has to
  // decrypt it just as it would a key saved by a user.
  void set_key(const std::string& provider, const std::string& base_url, const std::string& key = "sk-test") {
    db::save_provider_config(pool, provider, "", base_url, auth::encrypt_secret(auth::master_key_for_saving(), key));
  }
  // The numbering restarts at 0 on every call, so two calls for one project repeat the question
  // texts; only the new ids keep the rows apart.
  void add_questions(const std::string& project_id, int count, bool enabled = true) {
    for (int i = 0; i < count; ++i) {
      pool.execute("INSERT INTO question_pool (id, project_id, question, enabled, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, 0, 0)",
                   new_uuid_v4(), project_id, "问题" + std::to_string(i), enabled ? 1 : 0);
    }
  }
  // For saves expected to succeed; a test of a refused save goes through error() instead.
  json save(const std::string& project_id, const std::string& kind, const std::string& cron, bool enabled) {
    return ok("set_automation_task",
              {{"projectId", project_id}, {"kind", kind}, {"cron", cron}, {"enabled", enabled}});
  }

  // Returns the first column of the first row. No row gives an empty string, which a caller cannot
  // tell from a stored empty text. The statement is declared after its connection and so is
  // destroyed before the connection goes back.
  std::string query(const std::string& sql) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.text(0) : std::string();
  }

  // Belongs to the fixture object, which gtest builds anew for each test, so queued replies and
  // recorded requests do not carry over between tests.
  testing::FakeAiPlatform fake;
};

// The distance is measured round the clock: 23:30 is minute 1410 and 0:20 is minute 20, so the
// plain difference is 1390 but the shorter way is 1440 - 1390 = 50, which warns.
TEST_F(TaskCommands, TheWarningNamesTheFirstNeighbourWithinAnHourRoundTheClock) {
  // The start-up seeded the default project's probe task for Mondays 08:00; take it out of the way.
  pool.execute("UPDATE automation_tasks SET enabled = 0");
  const std::string shop = add_project("鞋店", 10);
  const std::string cafe = add_project("咖啡馆", 20);
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::string, bool>> others;  // project, kind, cron, enabled
    std::string cron;
    bool enabled;
    std::optional<std::string> warning;
  };
  // The part shared by every warning; only the neighbour's project, label and time go in front.
  // That time is the hour and minute text of its cron without padding, so "0 0 9" shows as 9:0 and
  // "0 +30 08" as 08:+30.
  const std::string tail = "触发时刻相差不足 1 小时——同时探测会对相同平台叠加限流压力（系统已合并限流节奏，不会触发平台风控），建议错开 1 小时以上";
  // The limit is inclusive: 8:00 against 9:00 is 60 minutes and warns, 9:01 is 61 and does not. A
  // warning also needs both tasks enabled and both with a fixed time. With two neighbours in range
  // the older wins, even if the younger is closer: 8:10 is named, not 8:05.
  const std::vector<Case> cases = {
      {"across midnight", {{cafe, "report", "0 20 0 * * 3", true}}, "0 30 23 * * *", true,
       "与「咖啡馆 · 诊断周报」（0:20）" + tail},
      {"60 minutes", {{cafe, "audit", "0 0 9 * * 1", true}}, "0 0 8 * * *", true, "与「咖啡馆 · 官网体检」（9:0）" + tail},
      {"61 minutes", {{cafe, "audit", "0 1 9 * * 1", true}}, "0 0 8 * * *", true, std::nullopt},
      {"30 minutes, written as typed", {{cafe, "audit", "0 +30 08 * * 1", true}}, "0 0 8 * * *", true,
       "与「咖啡馆 · 官网体检」（08:+30）" + tail},
      {"stars and steps ignored", {{cafe, "audit", "0 0 */1 * * 1", true}, {cafe, "report", "0 * 8 * * 1", true}},
       "0 0 8 * * *", true, std::nullopt},
      {"disabled neighbour", {{cafe, "audit", "0 0 8 * * 1", false}}, "0 0 8 * * *", true, std::nullopt},
      {"saved disabled", {{cafe, "audit", "0 0 8 * * 1", true}}, "0 0 8 * * *", false, std::nullopt},
      {"saved without a fixed time", {{cafe, "audit", "0 0 8 * * 1", true}}, "0 0 8-9 * * *", true, std::nullopt},
      {"first in creation order", {{cafe, "report", "0 10 8 * * 1", true}, {cafe, "audit", "0 5 8 * * 1", true}},
       "0 0 8 * * *", true, "与「咖啡馆 · 诊断周报」（8:10）" + tail},
  };
  for (const auto& c : cases) {
    // Only the neighbour's tasks are cleared. The shop's own probe task stays from case to case
    // and is saved over each time, which is why the id check below can expect a single probe row.
    pool.execute("DELETE FROM automation_tasks WHERE project_id = ?", cafe);
    std::int64_t at = 100;
    // The rising creation time makes the order in the case table the creation order, which the
    // last case depends on.
    for (const auto& [project, kind, cron, enabled] : c.others) add_task(project, kind, cron, enabled, at++);
    const json answer = save(shop, "probe", c.cron, c.enabled);
    EXPECT_EQ(answer["overlapWarning"], c.warning ? json(*c.warning) : json(nullptr)) << c.name;
    EXPECT_EQ(answer["id"], json(query("SELECT id FROM automation_tasks WHERE project_id = '" + shop +
                                       "' AND kind = 'probe'")))
        << c.name;
  }
  // Saving the same slot again never warns about the task itself.
  pool.execute("DELETE FROM automation_tasks WHERE project_id = ?", cafe);
  // The shop's probe task is already stored at 8:00 from the last case, and no other enabled task
  // is left. If a task were compared with itself, the difference of 0 would warn here.
  EXPECT_EQ(save(shop, "probe", "0 0 8 * * *", true)["overlapWarning"], nullptr);
  EXPECT_EQ(save(shop, "probe", "0 0 8 * * *", true)["runsPerMonth"], 30);
}

TEST_F(TaskCommands, AFailedSaveAnswersItsOwnTextAndWarnsNothing) {
  // Each refusal has a different cause: an unsupported kind, an hour field that would run more
  // than once a day, and a missing enabled argument. Only the first has its text pinned.
  EXPECT_EQ(error("set_automation_task", {{"projectId", "default"}, {"kind", "content"}, {"cron", "0 0 8 * * 1"},
                                          {"enabled", true}}),
            "不支持的任务类型：content");
  EXPECT_NE(error("set_automation_task", {{"projectId", "default"}, {"kind", "probe"}, {"cron", "0 0 * * * *"},
                                          {"enabled", true}}),
            "");
  EXPECT_NE(error("set_automation_task", {{"projectId", "default"}, {"kind", "probe"}, {"cron", "0 0 8 * * 1"}}), "");
  const json saved = ok("set_automation_task", {{"projectId", "default"}, {"kind", "audit"}, {"cron", "0 0 3 * * 1"},
                                                {"enabled", true}, {"url", "https://shop.example/"}});
  EXPECT_EQ(saved["runsPerMonth"], 4);
}

// A schedule that can never fire is saved (it is valid), estimated at zero runs and answered with a
// warning in the save's warning slot, enabled or not.
TEST_F(TaskCommands, AScheduleThatNeverFiresIsSavedWithAWarning) {
  for (const bool enabled : {true, false}) {
    // Day 30 of month 2 is well formed but no February has it, so validation passes and only the
    // estimate and the warning show the problem.
    const json saved = ok("set_automation_task", {{"projectId", "default"}, {"kind", "report"}, {"cron", "0 0 0 30 2 *"},
                                                  {"enabled", enabled}});
    EXPECT_EQ(saved["runsPerMonth"], 0) << enabled;
    EXPECT_EQ(saved["overlapWarning"], std::string(scheduler::kNeverFiresWarning)) << enabled;
  }
  // Both saves above were for the same project and kind, so exactly one report may be listed. The
  // count also keeps the loop from passing without having looked at any report.
  int reports = 0;
  const json listed = ok("list_automation", {{"projectId", "default"}});
  for (const json& task : listed["tasks"]) {
    if (task["kind"] != "report") continue;
    ++reports;
    EXPECT_EQ(task["runsPerMonth"], 0);
  }
  EXPECT_EQ(reports, 1);
  // The 29th of February does come in leap years, so this neighbouring date must count as a run
  // and must clear the warning left by the schedule before it.
  const json fires = ok("set_automation_task", {{"projectId", "default"}, {"kind", "report"}, {"cron", "0 0 0 29 2 *"},
                                                {"enabled", true}});
  EXPECT_EQ(fires["runsPerMonth"], 1);
  EXPECT_EQ(fires["overlapWarning"], nullptr);
}

TEST_F(TaskCommands, TheListEstimatesProbeTasksAndDegradesTheRest) {
  const std::string shop = add_project("鞋店", 10);
  const std::string empty = add_project("空项目", 20);
  // Three enabled and two disabled questions: an estimate that counted them all would use 5
  // instead of 3 and miss the expected cost below.
  add_questions("default", 3);
  add_questions("default", 2, false);
  add_questions(shop, 1);
  set_key("deepseek", fake.url("/deepseek/v1"));
  set_key("qwen", fake.url("/qwen/v1"));
  // Creation time 0 puts the seeded task ahead of the four added below, which makes the indexes
  // fixed: 0 is the default probe, 1 to 3 are the shop's probe, audit and report, and 4 is the
  // empty project's probe.
  pool.execute("UPDATE automation_tasks SET enabled = 0, created_at = 0 WHERE project_id = 'default'");
  add_task(shop, "probe", "0 0 8 * * 1", true, 30);
  // This hourly schedule can only get in by direct insertion. The list must still show the task,
  // with zero runs, rather than fail as a whole.
  add_task(shop, "audit", "0 0 * * * *", true, 40, R"({"url":"https://shop.example/"})");
  add_task(shop, "report", "0 0 9 * * 1", true, 50, "not json");
  add_task(empty, "probe", "0 0 8 * * 1", true, 60);

  const json tasks = ok("list_automation")["tasks"];
  ASSERT_EQ(tasks.size(), 5u);
  const json only_shop = ok("list_automation", {{"projectId", shop}})["tasks"];
  ASSERT_EQ(only_shop.size(), 3u);

  // Adds up the unrounded cost of the two platforms that have keys and rounds once at the end, to
  // three decimals: a total of 0.0126 becomes 13 / 1000 = 0.013. Rounding each platform first
  // could give a different sum.
  auto expected_estimate = [](std::uint64_t questions) {
    probe::PlatformKeyMap keys{{"deepseek", {"k", ""}}, {"qwen", {"k", ""}}};
    double total = 0;
    for (const char* id : {"deepseek", "qwen"}) {
      total += probe::estimate_platform_cost(*platforms::platform_by_id(id), questions, 3).est_cost;
    }
    return std::round(total * 1000) / 1000;
  };
  // The default project's disabled probe task is still estimated (3 enabled questions).
  EXPECT_EQ(tasks[0]["projectId"], "default");
  EXPECT_EQ(tasks[0]["enabled"], false);
  EXPECT_DOUBLE_EQ(tasks[0]["estPerRun"].get<double>(), expected_estimate(3));
  EXPECT_GT(tasks[0]["estPerRun"].get<double>(), 0);
  EXPECT_EQ(tasks[0]["runsPerMonth"], 4);
  EXPECT_EQ(tasks[0]["lastRunAt"], nullptr);
  EXPECT_EQ(tasks[0]["lastStatus"], "");
  EXPECT_DOUBLE_EQ(tasks[1]["estPerRun"].get<double>(), expected_estimate(1));
  EXPECT_EQ(tasks[2]["estPerRun"], 0);      // audit
  EXPECT_EQ(tasks[2]["runsPerMonth"], 0);   // fails the once-a-day rule
  EXPECT_EQ(tasks[2]["url"], "https://shop.example/");
  EXPECT_EQ(tasks[3]["url"], nullptr);      // configuration that is not JSON
  EXPECT_EQ(tasks[3]["runsPerMonth"], 4);
  EXPECT_EQ(tasks[4]["estPerRun"], 0);      // no enabled question
  // Filtering by project must leave the entries and their order exactly as in the full list.
  EXPECT_EQ(only_shop, json(std::vector<json>{tasks[1], tasks[2], tasks[3]}));

  // Without any key every estimate is 0.
  pool.execute("DELETE FROM provider_keys");
  EXPECT_EQ(ok("list_automation")["tasks"][0]["estPerRun"], 0);
}

// A question count or keys that cannot be read are no estimate of ¥0: the entry says it has none, the log why.
TEST_F(TaskCommands, AnUnreadableQuestionCountOrKeyListGivesNoEstimateAndALogLine) {
  add_questions("default", 3);
  set_key("deepseek", fake.url("/deepseek/v1"));
  // The audit task is needed as a contrast: it must keep its estimate of 0 while the probe task
  // beside it gets null.
  const std::string audit = add_project("官网", 10);
  add_task(audit, "audit", "0 0 9 * * 1", true, 40);
  // Renaming the table makes the real query fail inside the command, and the rows survive for the
  // second half of the test.
  pool.execute("ALTER TABLE question_pool RENAME TO question_pool_gone");
  ::testing::internal::CaptureStderr();
  const json tasks = ok("list_automation")["tasks"];
  const std::string log = ::testing::internal::GetCapturedStderr();
  bool probe_seen = false;
  for (const json& task : tasks) {
    if (task["kind"] == "probe") {
      probe_seen = true;
      EXPECT_EQ(task["estPerRun"], nullptr) << task;
    } else {
      EXPECT_EQ(task["estPerRun"], 0) << task;  // other kinds cost nothing, whatever the pool
    }
  }
  // Without this flag the loop would also pass on a list that held no probe task.
  EXPECT_TRUE(probe_seen);
  EXPECT_NE(log.find("问题读取失败，无法估算探测费用"), std::string::npos) << log;
  EXPECT_NE(log.find("no such table: question_pool"), std::string::npos) << log;

  // Keys that cannot be read are none either.
  pool.execute("ALTER TABLE question_pool_gone RENAME TO question_pool");
  // A check in between: with the table back, the same data gives a cost above 0, so the null
  // before came from the failed read and the null after can only come from the keys.
  const json readable = ok("list_automation")["tasks"];
  for (const json& task : readable) {
    if (task["kind"] == "probe") {
      EXPECT_GT(task["estPerRun"].get<double>(), 0) << task;
    }
  }
  pool.execute("ALTER TABLE provider_keys RENAME TO provider_keys_gone");
  ::testing::internal::CaptureStderr();
  const json without_keys = ok("list_automation")["tasks"];
  const std::string key_log = ::testing::internal::GetCapturedStderr();
  for (const json& task : without_keys) {
    if (task["kind"] == "probe") {
      EXPECT_EQ(task["estPerRun"], nullptr) << task;
    }
  }
  EXPECT_NE(key_log.find("平台 key 读取失败"), std::string::npos) << key_log;
}

TEST_F(TaskCommands, ASentenceBecomesAnEnabledTaskByTheRulesOrByTheModel) {
  const std::string path = "/deepseek/v1/chat/completions";
  // Keyword rules: no model call.
  json made = ok("nl_create_automation", {{"projectId", "default"}, {"text", "每周一体检官网"}});
  EXPECT_EQ(made["kind"], "audit");
  EXPECT_EQ(made["cron"], "0 0 8 * * 1");
  EXPECT_EQ(made["label"], "官网体检");
  EXPECT_EQ(made["runsPerMonth"], 4);
  EXPECT_EQ(made["id"], json(query("SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = 'audit' "
                                   "AND enabled = 1 AND cron = '0 0 8 * * 1'")));
  EXPECT_EQ(made["replaced"], nullptr);  // a new task
  // The project's weekly probe task is there already: the answer says what its schedule was.
  pool.execute("DELETE FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'");
  // Puts a probe task with a known schedule in place, so that the replaced member has one exact
  // value to be compared with.
  add_task("default", "probe", "0 0 8 * * 1", true, 1);
  made = ok("nl_create_automation", {{"projectId", "default"}, {"text", "每天9点探测"}});
  EXPECT_EQ(made["replaced"], json({{"cron", "0 0 8 * * 1"}, {"enabled", true}}));
  EXPECT_EQ(made["label"], "探测链");
  EXPECT_EQ(made["runsPerMonth"], 30);
  EXPECT_EQ(made["id"], json(query("SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'")));
  // In the evening: 21:00, and the stored task says so.
  pool.execute("UPDATE automation_tasks SET enabled = 0 WHERE project_id = 'default' AND kind = 'probe'");
  // The task was switched off just before, so replaced must report the state from before this
  // save, enabled false and 9 o'clock, while the stored row already holds 21:00.
  made = ok("nl_create_automation", {{"projectId", "default"}, {"text", "每天晚上9点探测"}});
  EXPECT_EQ(made["cron"], "0 0 21 * * *");
  EXPECT_EQ(made["replaced"], json({{"cron", "0 0 9 * * *"}, {"enabled", false}}));
  EXPECT_EQ(query("SELECT cron FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'"), "0 0 21 * * *");

  const std::string failure(kNlTaskFailure);
  // No stored key: the model is never asked.
  EXPECT_EQ(error("nl_create_automation", {{"projectId", "default"}, {"text", "每月30号出报告"}}), failure);

  // The blanks round the key are deliberate: the Authorization header checked below must carry it
  // trimmed.
  set_key("deepseek", fake.url("/deepseek/v1"), "  sk-parser  ");
  struct Case {
    std::string reply;
    int status;
    std::string error;  // empty: saved
    std::string kind, cron;
  };
  // A reply that cannot be used gives the general failure text, as does a failed request. The
  // content reply is different: it reads as a valid intent, so the refusal comes from the save and
  // keeps the save's own text.
  const std::vector<Case> cases = {
      {"```json\n{\"kind\":\"report\",\"cron\":\"0 0 8 30 * *\"}\n```", 200, "", "report", "0 0 8 30 * *"},
      {R"({"kind":"probe","cron":"0 0 */6 * * *"})", 200, failure, "", ""},
      {R"({"kind":"probe","cron":1})", 200, failure, "", ""},
      {R"({"kind":"content","cron":"0 0 8 * * 1"})", 200, "不支持的任务类型：content", "", ""},
      {"无法理解", 200, failure, "", ""},
      {R"({"error":"busy"})", 500, failure, "", ""},
  };
  for (const auto& c : cases) {
    // Clears the requests of the previous case, so the count of one below belongs to this case
    // alone and shows that even a 500 is not tried again.
    fake.reset();
    // A successful reply is wrapped in the chat format; an error body is sent as it stands.
    fake.enqueue(path, fake_ai::reply(c.status, c.status == 200 ? fake_ai::chat_body(c.reply) : c.reply));
    // Uses call() because the table mixes saved and refused tasks, and the status has to be looked
    // at in both.
    const auto answer = call("nl_create_automation", {{"projectId", "default"}, {"text", "每月30号出报告"}});
    const auto seen = fake.requests_to(path);
    ASSERT_EQ(seen.size(), 1u) << c.reply;
    const json body = seen[0].body_json();
    EXPECT_EQ(body["messages"][0]["content"], nl_task_prompt("每月30号出报告"));
    EXPECT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_EQ(body["max_tokens"], 200);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-parser");
    if (c.error.empty()) {
      ASSERT_EQ(answer.status, 200) << answer.body.dump();
      EXPECT_EQ(answer.body["kind"], c.kind);
      EXPECT_EQ(answer.body["cron"], c.cron);
      // The label and the single monthly run are fixed because just one case in the table is
      // saved, the report on day 30. Another saved case of a different kind would need columns of
      // its own.
      EXPECT_EQ(answer.body["label"], "诊断周报");
      EXPECT_EQ(answer.body["runsPerMonth"], 1);
    } else {
      EXPECT_NE(answer.status, 200);
      EXPECT_EQ(answer.body, c.error) << c.reply;
    }
  }
  // Pins the prompt word for word, with the sentence appended at the very end; a change of wording
  // has to be made here as well.
  EXPECT_EQ(nl_task_prompt("句"),
            "从用户句子中提取一个自动化任务。类型只能选：probe(探测+解析+诊断)/audit(官网体检)/report(诊断周报)。时间转成 6 段 "
            "cron（秒 分 时 日 月 周），句中未提时间则每周一08点。只输出 JSON：{\"kind\":\"...\",\"cron\":\"...\"}。句子：句");
}

}  // namespace
}  // namespace veltora::scheduler
