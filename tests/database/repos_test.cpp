/*
 * Tests app settings, automation tasks and runs, and the foreign-key and unique rules of the
 * schema. The Settings and Automation suites are aliases of one fixture, which gives each test a
 * migrated database holding projects p1 and p2. Tests write through the repository functions and
 * check with raw SQL, or write chosen ids and timestamps with raw SQL and read them through the
 * functions. The last three tests use SQL alone, so they pin down what deletes and conflicting
 * inserts do in the tables themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/repos/automation.h"
#include "database/settings.h"
#include "db_fixture.h"
#include "support/throws.h"

namespace veltora::db {
namespace {

using test::count;
using test::scalar;
using veltora::testing::TempDir;

// GoogleTest builds a new fixture object for each test, so no rows carry over. SetUp migrates
// first because the insert needs the projects table, and the projects must exist before a test can
// add tasks for them.
class Repo : public ::testing::Test {
 protected:
  void SetUp() override {
    test::migrate_all(pool_);
    pool_.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES "
                  "('p1', 'One', 'B', 1, 1), ('p2', 'Two', 'B', 1, 1)");
  }
  // Must stay above pool_: members are initialised in declaration order and pool_ is opened inside
  // this directory. Destruction runs in reverse, so the pool goes before the directory.
  TempDir dir_;
  DbPool pool_ = test::open_pool(dir_);
};

// ---------------------------------------------------------------- settings

using Settings = Repo;

TEST_F(Settings, ReadWriteAndEmptyValues) {
  // A key that was never written gives nullopt, which differs from a stored empty string such as
  // webhook_url below.
  EXPECT_EQ(get_setting(pool_, "never_set"), std::nullopt);
  set_setting(pool_, "wl_name", "First");
  set_setting(pool_, "wl_name", "Second");
  EXPECT_EQ(get_setting(pool_, "wl_name"), "Second");
  EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM app_settings WHERE key = 'wl_name'"), 1);
  set_setting(pool_, "webhook_url", "");
  EXPECT_EQ(get_setting(pool_, "webhook_url"), "");
  // The single quote and double dash would break the statement if the value were pasted into the
  // SQL, so an exact round trip shows that it travels as data.
  const std::string json = R"({"auto_check_on_startup":true,"skip_version":"1.0'--"})";
  set_setting(pool_, "update_config", json);
  EXPECT_EQ(get_setting(pool_, "update_config"), json);
}

// Drops the values and sorts by byte, so a comparison does not depend on row order. Uppercase
// comes before lowercase and "_" before "b", which puts DCLASS:UP.com first and a_c ahead of abc.
std::vector<std::string> keys(std::vector<std::pair<std::string, std::string>> rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r.first);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Settings, ListingByPrefixFollowsLike) {
  // These keys are near misses of one another: dclassXc.com has an X where the prefix has a colon,
  // abc has a letter where a_c has an underscore, and DCLASS:UP.com differs in case.
  for (const char* k : {"dclass:a.com", "dclass:b.com", "dclassXc.com", "diagnosis:p1", "abc", "a_c", "DCLASS:UP.com"}) {
    set_setting(pool_, k, "v");
  }
  struct Case {
    const char* prefix;
    std::vector<std::string> expected;
  };
  // Wildcards in the prefix stay active. For "d%p" a key needs a d, any run of characters, a p and
  // then any rest: DCLASS:UP.com matches through the P of UP and diagnosis:p1 through its last p,
  // while the dclass keys ending in .com in lowercase contain no p. The empty prefix returns just
  // the seven keys set above, so the migrations add no settings of their own.
  const Case cases[] = {
      {"", {"DCLASS:UP.com", "a_c", "abc", "dclass:a.com", "dclass:b.com", "dclassXc.com", "diagnosis:p1"}},
      {"dclass:", {"DCLASS:UP.com", "dclass:a.com", "dclass:b.com"}},  // ASCII letters ignore case
      {"a_", {"a_c", "abc"}},                                          // "_" is any one character
      {"d%p", {"DCLASS:UP.com", "diagnosis:p1"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(list_settings_like(pool_, c.prefix)), c.expected) << c.prefix;
  auto rows = list_settings_like(pool_, "diagnosis:");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, "v");
}

TEST_F(Settings, ErrorsCarryTheDatabaseText) {
  // With the table gone the next read must fail, and the error has to carry SQLite's own message.
  pool_.execute("DROP TABLE app_settings");
  EXPECT_TRUE(veltora::testing::throws_text<DbError>([&] { get_setting(pool_, "x"); }, "no such table: app_settings"));
}

// ---------------------------------------------------------------- automation

using Automation = Repo;

TEST_F(Automation, ListsTasksOldestFirstWithInsertionOrderForTies) {
  EXPECT_TRUE(list_automation_tasks(pool_, std::string("p1")).empty());
  // An unknown project is not an error; it simply has no tasks.
  EXPECT_TRUE(list_automation_tasks(pool_, std::string("no-such-project")).empty());
  // Ids, insertion order and times disagree here. b-oldest goes in last but has the lowest
  // created_at, so it is listed first. The other three tie at 100, and sorting them by id would
  // put a-second ahead of m-third and z-first, so the expected list can only come from insertion
  // order.
  pool_.execute(
      "INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, last_run_at, last_status, "
      "created_at) VALUES "
      "('z-first', 'p1', 'probe', 'c1', 1, '{}', NULL, '', 100),"
      "('a-second', 'p2', 'probe', 'c2', 0, '{}', 555, 'success', 100),"
      "('m-third', 'p1', 'audit', 'c3', 7, '{\"url\":\"https://a.example\"}', NULL, '', 100),"
      "('b-oldest', 'p2', 'report', 'c4', 1, '{}', NULL, '', 50)");
  // Passing nullopt removes the project filter and returns the tasks of both projects, whereas p1
  // alone gives two of the four.
  auto all = list_automation_tasks(pool_, std::nullopt);
  std::vector<std::string> ids;
  for (auto& t : all) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b-oldest", "z-first", "a-second", "m-third"}));
  EXPECT_FALSE(all[2].enabled);
  EXPECT_EQ(all[2].last_run_at, 555);
  EXPECT_EQ(all[2].last_status, "success");
  EXPECT_TRUE(all[3].enabled);  // any non-zero value
  EXPECT_EQ(all[3].config_json, R"({"url":"https://a.example"})");
  EXPECT_EQ(all[1].last_run_at, std::nullopt);
  EXPECT_EQ(list_automation_tasks(pool_, std::string("p1")).size(), 2u);
}

TEST_F(Automation, UpsertKeepsTheExistingTaskOfAKind) {
  upsert_automation_task(pool_, "t1", "p1", "probe", "0 0 8 * * 1", true, "{}");
  // These columns have no parameter in the upsert, so their values would be lost if the row were
  // replaced instead of updated.
  pool_.execute("UPDATE automation_tasks SET created_at = 5, last_run_at = 77, last_status = 'success'");
  // Same project and kind as t1, so t1 is updated: cron, enabled and config_json change, while id,
  // created_at and the last run stay. The id passed here is dropped, and a caller must not assume
  // that it names the stored task.
  upsert_automation_task(pool_, "fresh-id", "p1", "probe", "0 30 9 * * 5", false, R"({"x":1})");
  auto tasks = list_automation_tasks(pool_, std::string("p1"));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].id, "t1");
  EXPECT_EQ(tasks[0].cron, "0 30 9 * * 5");
  EXPECT_FALSE(tasks[0].enabled);
  EXPECT_EQ(tasks[0].config_json, R"({"x":1})");
  EXPECT_EQ(tasks[0].last_run_at, 77);
  EXPECT_EQ(tasks[0].last_status, "success");
  EXPECT_EQ(scalar(pool_, "SELECT created_at || ':' || enabled FROM automation_tasks"), "5:0");

  auto brief = get_automation_task(pool_, "t1");
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->project_id, "p1");
  EXPECT_EQ(brief->kind, "probe");
  EXPECT_FALSE(brief->enabled);
  EXPECT_EQ(get_automation_task(pool_, "fresh-id"), std::nullopt);
  // A task needs an existing project, otherwise the insert fails with a DbError.
  EXPECT_THROW(upsert_automation_task(pool_, "t2", "no-such-project", "probe", "c", true, "{}"), DbError);
}

TEST_F(Automation, RunRecordsOpenAsRunningAndNeedTheirTask) {
  upsert_automation_task(pool_, "t1", "p1", "probe", "c", true, "{}");
  insert_automation_run(pool_, "r1", "t1", "开始", "{}");
  // In SQL, joining text with NULL gives NULL, so finished_at goes through IFNULL; a NULL in
  // another column would lose the whole string and fail the comparison.
  EXPECT_EQ(scalar(pool_, "SELECT status || '|' || summary || '|' || detail_json || '|' || cost || '|' || "
                          "IFNULL(finished_at, 'null') FROM automation_runs"),
            "running|开始|{}|0.0|null");
  EXPECT_EQ(month_automation_spend(pool_), 0.0);
  EXPECT_TRUE(veltora::testing::throws_text<DbError>([&] { insert_automation_run(pool_, "r2", "gone", "", "{}"); },
                                                    "FOREIGN KEY constraint failed"));
  // The cascade takes two steps: the project takes its task with it, and the task takes its run.
  pool_.execute("DELETE FROM projects WHERE id = 'p1'");
  EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM automation_runs"), 0);
}

TEST(UtcMonthStart, IsMidnightOfDayOneInUtc) {
  struct Case {
    std::int64_t at, start;
  };
  // The cases sit on both sides of a month boundary. 1709251199 is the last second of February
  // 2024 and maps back to 1706745600, which is 29 days of 86400 seconds before 1 March, so the
  // leap day is covered. The pair around 1704067200 does the same across a year change, and 0 is
  // already the start of a month.
  for (const Case& c : {Case{1709251200, 1709251200},    // 2024-03-01 00:00:00
                        Case{1709251199, 1706745600},    // 2024-02-29 23:59:59 -> 2024-02-01
                        Case{1704067199, 1701388800},    // 2023-12-31 23:59:59 -> 2023-12-01
                        Case{1704067200, 1704067200},    // 2024-01-01 00:00:00
                        Case{0, 0}}) {
    EXPECT_EQ(utc_month_start(c.at), c.start) << c.at;
  }
}

TEST_F(Automation, MonthSpendCountsRunsFromTheUtcMonthStart) {
  upsert_automation_task(pool_, "t1", "p1", "probe", "c", true, "{}");
  upsert_automation_task(pool_, "t2", "p2", "report", "c", true, "{}");
  const std::int64_t march = 1709251200;  // 2024-03-01 00:00:00 UTC
  // No runs must give 0.0, although a plain SQL SUM over no rows is NULL.
  EXPECT_EQ(month_automation_spend(pool_, march), 0.0);
  // late-feb starts one second before March and first-second exactly on the boundary. The rows
  // cover two projects and several statuses, because neither one filters the sum.
  pool_.execute("INSERT INTO automation_runs (id, task_id, status, cost, started_at) VALUES "
                "('late-feb', 't1', 'success', 5.0, ?),"
                "('first-second', 't1', 'success', 2.5, ?),"
                "('other-project', 't2', 'skipped_budget', 0.25, ?),"
                "('failed', 't2', 'failed', 1.0, ?),"
                "('open', 't1', 'running', 0, ?)",
                march - 1, march, march + 10, march + 20, march + 30);
  // 2.5 + 0.25 + 1.0 + 0 = 3.75: the first second of the month is included and late-feb is not,
  // while failed and skipped_budget runs count at their stored cost. Asked from late February, the
  // sum also takes in the 5.0 of late-feb and reaches 8.75.
  EXPECT_DOUBLE_EQ(month_automation_spend(pool_, march + 3600), 3.75);
  // In February every run so far counts: the sum has no upper bound.
  EXPECT_DOUBLE_EQ(month_automation_spend(pool_, march - 1), 8.75);
}

TEST_F(Automation, SeedingGivesAProbeTaskOnlyToProjectsWithout) {
  // Neither project has a probe task yet, so the first call adds two; the second finds them and
  // adds none.
  EXPECT_EQ(seed_default_probe_tasks(pool_, kDefaultProbeCron), 2u);
  EXPECT_EQ(seed_default_probe_tasks(pool_, kDefaultProbeCron), 0u);
  // A disabled task with a changed cron still counts as a probe task, so seeding must leave p1 as
  // it is.
  pool_.execute("UPDATE automation_tasks SET enabled = 0, cron = 'mine' WHERE project_id = 'p1'");
  pool_.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES "
                "('p3', 'Three', 'B', 1, 1), ('p4', 'Four', 'B', 1, 1)");
  // A task of another kind does not count, so p4 is seeded along with p3 and the next call returns
  // 2.
  upsert_automation_task(pool_, "audit", "p4", "audit", "0 0 1 * * *", true, "{}");
  EXPECT_EQ(seed_default_probe_tasks(pool_, "0 0 8 * * 1"), 2u);
  // The sort in the subquery gives the joined text a stable order. The length shows where an id
  // came from: generated ids have 36 characters, "audit" has 5. p2 was seeded by the first call,
  // so its cron also pins down the value of kDefaultProbeCron.
  EXPECT_EQ(scalar(pool_, "SELECT group_concat(r, ' ') FROM (SELECT project_id || ':' || kind || ':' || cron || ':' || "
                          "enabled || ':' || config_json || ':' || length(id) AS r FROM automation_tasks ORDER BY r)"),
            "p1:probe:mine:0:{}:36 p2:probe:0 0 8 * * 1:1:{}:36 p3:probe:0 0 8 * * 1:1:{}:36 "
            "p4:audit:0 0 1 * * *:1:{}:5 p4:probe:0 0 8 * * 1:1:{}:36");
}

// ---------------------------------------------------------------- cascades

TEST_F(Repo, DeletingAProjectCascadesExceptContentFactoryVerificationsAndSettings) {
  // Puts one row into each table checked below, parents before the rows that refer to them: q and
  // run before snapshot s, s before its analysis, t before r, and ti before its traffic rows.
  pool_.acquire()->exec_script(R"sql(
    INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES ('q', 'p1', 'Q', 1, 1);
    INSERT INTO question_groups (id, project_id, name, created_at) VALUES ('g', 'p1', 'G', 1);
    INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('run', 'p1', 'kimi', 'm', 1);
    INSERT INTO answer_snapshots (id, run_id, question_id, content, created_at) VALUES ('s', 'run', 'q', 'A', 1);
    INSERT INTO analysis_results (id, snapshot_id, created_at) VALUES ('a', 's', 1);
    INSERT INTO metrics_daily (id, project_id, date, provider, computed_at) VALUES ('m', 'p1', '2024-01-01', 'kimi', 1);
    INSERT INTO site_audits (id, project_id, url, created_at) VALUES ('sa', 'p1', 'https://a.example', 1);
    INSERT INTO content_items (id, project_id, url, added_at) VALUES ('ci', 'p1', 'https://a.example/x', 1);
    INSERT INTO automation_tasks (id, project_id, cron, created_at) VALUES ('t', 'p1', 'c', 1);
    INSERT INTO automation_runs (id, task_id, status, started_at) VALUES ('r', 't', 'running', 1);
    INSERT INTO calibration_runs (id, project_id, provider, question_count, agree_count, agreement_pct, created_at)
      VALUES ('cal', 'p1', 'kimi', 1, 1, 100.0, 1);
    INSERT INTO brand_knowledge (id, project_id, created_at, updated_at) VALUES ('bk', 'p1', 1, 1);
    INSERT INTO traffic_imports (id, project_id, file_name, created_at) VALUES ('ti', 'p1', 'access.log', 1);
    INSERT INTO traffic_bot_days (import_id, day, bot, vendor, hits) VALUES ('ti', '2024-01-01', 'GPTBot', 'OpenAI', 3);
    INSERT INTO traffic_ref_days (import_id, day, source, hits) VALUES ('ti', '2024-01-01', 'chat', 1);
    INSERT INTO traffic_top_paths (import_id, kind, key, path, hits) VALUES ('ti', 'bot', 'GPTBot', '/', 3);
    INSERT INTO traffic_extras (import_id) VALUES ('ti');
    INSERT INTO cf_brand_profiles (project_id, name) VALUES ('p1', 'B');
    INSERT INTO cf_internal_links (id, project_id, title, path) VALUES ('l', 'p1', 'T', '/t');
    INSERT INTO cf_materials (id, project_id, content) VALUES ('mat', 'p1', 'fact');
    INSERT INTO cf_concept_cards (id, project_id, term, definition) VALUES ('cc', 'p1', 'GEO', 'def');
    INSERT INTO cf_drafts (id, project_id, topic_title, body) VALUES ('d', 'p1', 'T', 'body');
    INSERT INTO cf_style_profiles (id, project_id, name) VALUES ('sp', 'p1', 'S');
    INSERT INTO site_verifications (id, domain, token, created_at) VALUES ('v', 'a.example', 'tok', 1);
    INSERT INTO app_settings (key, value) VALUES ('diagnosis:p1', '{}');
  )sql");
  // SQLite applies cascades only on connections with foreign keys switched on, so the result also
  // depends on how the pool sets up its connections.
  pool_.execute("DELETE FROM projects WHERE id = 'p1'");
  // Some of these tables are reached through a parent: snapshots through their run, analyses
  // through their snapshot, automation runs through their task, and traffic details through their
  // import. p2 has no rows in them, so each whole table must be empty.
  for (const char* table : {"question_pool", "question_groups", "probe_runs", "answer_snapshots", "analysis_results",
                            "metrics_daily", "site_audits", "content_items", "automation_tasks", "automation_runs",
                            "calibration_runs", "brand_knowledge", "traffic_imports", "traffic_bot_days",
                            "traffic_ref_days", "traffic_top_paths", "traffic_extras"}) {
    // A table name cannot be bound as a parameter, so it is joined into the text from the fixed
    // list above.
    EXPECT_EQ(count(pool_, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // These rows outlive the project. The cf_ tables keep a project_id that no longer exists,
  // site_verifications has only a domain, and app_settings holds the id merely as part of its key.
  // Code that wants them gone has to delete them itself.
  for (const char* table : {"cf_brand_profiles", "cf_internal_links", "cf_materials", "cf_concept_cards", "cf_drafts",
                            "cf_style_profiles", "site_verifications", "app_settings"}) {
    EXPECT_EQ(count(pool_, std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
  EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(Repo, DeletingAQuestionKeepsItsAnswersAndAnalyses) {
  // The snapshot holds its own copy of the question's text and type beside question_id.
  pool_.acquire()->exec_script(R"sql(
    INSERT INTO question_pool (id, project_id, question, question_type, created_at, updated_at)
      VALUES ('q', 'p1', 'best tools?', 'category', 1, 1);
    INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('run', 'p1', 'kimi', 'm', 1);
    INSERT INTO answer_snapshots (id, run_id, question_id, question_text, question_type, content, created_at)
      VALUES ('s', 'run', 'q', 'best tools?', 'category', 'A', 1);
    INSERT INTO analysis_results (id, snapshot_id, created_at) VALUES ('a1', 's', 1), ('a2', 's', 2);
  )sql");
  pool_.execute("DELETE FROM question_pool WHERE id = 'q'");
  // The link turns NULL instead of taking the snapshot along, and the copied text still tells
  // which question was answered. Both analyses stay because they hang on the snapshot.
  EXPECT_EQ(scalar(pool_, "SELECT IFNULL(question_id, 'null') || '|' || question_text || '|' || question_type "
                          "FROM answer_snapshots"),
            "null|best tools?|category");
  EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM analysis_results WHERE snapshot_id = 's'"), 2);
}

TEST_F(Repo, UniqueKeysBehaveAsTheirWritersExpect) {
  auto c = pool_.acquire();
  // Three ways to meet a duplicate: OR IGNORE keeps the first group, the upsert keeps id c1 but
  // takes the new definition, and OR REPLACE swaps the whole row, so hits ends at 9 and not at 3 +
  // 9 = 12.
  c->exec_script(R"sql(
    INSERT OR IGNORE INTO question_groups (id, project_id, name, created_at) VALUES ('g1', 'p1', '竞品', 1);
    INSERT OR IGNORE INTO question_groups (id, project_id, name, created_at) VALUES ('g2', 'p1', '竞品', 2);
    INSERT INTO cf_concept_cards (id, project_id, term, definition) VALUES ('c1', 'p1', 'GEO', 'old')
      ON CONFLICT(project_id, term) DO UPDATE SET definition = excluded.definition;
    INSERT INTO cf_concept_cards (id, project_id, term, definition) VALUES ('c2', 'p1', 'GEO', 'new')
      ON CONFLICT(project_id, term) DO UPDATE SET definition = excluded.definition;
    INSERT INTO traffic_imports (id, project_id, file_name, created_at) VALUES ('ti', 'p1', 'a.log', 1);
    INSERT OR REPLACE INTO traffic_bot_days (import_id, day, bot, vendor, hits) VALUES ('ti', 'd', 'GPTBot', 'OpenAI', 3);
    INSERT OR REPLACE INTO traffic_bot_days (import_id, day, bot, vendor, hits) VALUES ('ti', 'd', 'GPTBot', 'OpenAI', 9);
  )sql");
  c->execute("INSERT INTO site_verifications (id, domain, token, verified_at, created_at) VALUES ('v', 'a.example', 'old', 5, 1)");
  // verified_at is 5, so the CASE picks the stored token and a verified domain keeps "old". Were
  // it NULL, the new token would be taken.
  c->execute(
      "INSERT INTO site_verifications (id, domain, token, created_at) VALUES ('v2', 'a.example', 'new', 2) "
      "ON CONFLICT(domain) DO UPDATE SET token = CASE WHEN site_verifications.verified_at IS NULL THEN excluded.token "
      "ELSE site_verifications.token END");
  EXPECT_EQ(count(pool_, "SELECT COUNT(*) FROM question_groups"), 1);
  EXPECT_EQ(scalar(pool_, "SELECT id || ':' || definition FROM cf_concept_cards"), "c1:new");
  EXPECT_EQ(scalar(pool_, "SELECT group_concat(hits) FROM traffic_bot_days"), "9");
  EXPECT_EQ(scalar(pool_, "SELECT token || ':' || verified_at FROM site_verifications"), "old:5");
}

}  // namespace
}  // namespace veltora::db
