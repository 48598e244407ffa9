#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/clock.h"
#include "database/failure_policy.h"
#include "database/settings.h"
#include "database/startup.h"
#include "db_fixture.h"
#include "support/test_support.h"

namespace veltora::db {
namespace {

using test::count;
using test::scalar;
using veltora::testing::TempDir;

struct StartResult {
  std::optional<DatabaseState> state;
  std::string log;
};

// The start-up only builds and hands on the scheduler object; any object shows that it did.
std::shared_ptr<SchedulerObject> new_object() { return std::make_shared<SchedulerObject>(); }

StartResult start(const std::filesystem::path& dir) {
  ::testing::internal::CaptureStderr();
  auto state = init_database(dir, new_object);
  return {std::move(state), ::testing::internal::GetCapturedStderr()};
}

bool logged(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(InitDatabase, FirstStartCreatesMigratesAndSeeds) {
  TempDir dir;
  const auto before = unix_now();
  auto first = start(dir.path());
  ASSERT_TRUE(first.state);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "corvane.db"));
  EXPECT_NE(first.state->scheduler, nullptr);
  auto& pool = first.state->pool;
  EXPECT_EQ(scalar(pool, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(pool, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(pool, "SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version)"),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22");
  EXPECT_EQ(scalar(pool,
                   "SELECT id || '|' || name || '|' || brand_name || '|' || aliases || '|' || competitors || '|' || "
                   "website || '|' || description || '|' || competitor_sites FROM projects"),
            "default|默认项目|我的品牌|[]|[]|||{}");
  EXPECT_GE(count(pool, "SELECT created_at FROM projects WHERE created_at = updated_at"), before);
  EXPECT_EQ(scalar(pool, "SELECT project_id || '|' || kind || '|' || cron || '|' || enabled || '|' || config_json || "
                         "'|' || last_status || '|' || IFNULL(last_run_at, 'null') FROM automation_tasks"),
            "default|probe|0 0 8 * * 1|1|{}||null");
  EXPECT_TRUE(logged(first.log, "[App] 已为 1 个项目播种默认自动化任务")) << first.log;
  EXPECT_FALSE(logged(first.log, "失败")) << first.log;
}

TEST(InitDatabase, SecondStartChangesNothingAndLogsNothing) {
  TempDir dir;
  std::string history;
  {
    auto first = start(dir.path());
    ASSERT_TRUE(first.state);
    history = scalar(first.state->pool,
                     "SELECT group_concat(version || installed_on || hex(checksum) || execution_time) FROM schema_migrations");
  }
  auto second = start(dir.path());
  ASSERT_TRUE(second.state);
  EXPECT_EQ(second.log, "");
  auto& pool = second.state->pool;
  EXPECT_EQ(scalar(pool, "SELECT group_concat(version || installed_on || hex(checksum) || execution_time) "
                         "FROM schema_migrations"),
            history);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM automation_tasks"), 1);
}

// Name, table and root page of every index the migrations did not make: a rebuilt index gets a new
// root page, a duplicate shows as a second row.
std::string speed_indexes(DbPool& pool) {
  return scalar(pool, "SELECT group_concat(name || '@' || tbl_name || '#' || rootpage, ' ') FROM (SELECT * FROM "
                      "sqlite_master WHERE type = 'index' AND (name LIKE 'idx_%cover' OR name = "
                      "'idx_answer_snapshots_time') ORDER BY name)");
}

// A file written by a program without them: full schema and some answers, no speed index.
void write_file_without_speed_indexes(DbPool& pool) {
  test::migrate_all(pool);
  pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p', 'P', 'B', 1, 1)");
  pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('r', 'p', 'kimi', 'm', 1)");
  pool.execute("INSERT INTO answer_snapshots (id, run_id, content, created_at) VALUES ('s1', 'r', 'x', 1), "
               "('s2', 'r', 'y', 2)");
  pool.execute("INSERT INTO analysis_results (id, snapshot_id, created_at) VALUES ('a1', 's1', 1)");
}

// The build raises the page cache and memory map and holds back the automatic checkpoint of the
// connection it runs on; that connection goes back to the pool, so all three must be as before, or
// the log would grow without end.
TEST(InitDatabase, SpeedIndexBuildLeavesTheConnectionAsItFoundIt) {
  TempDir dir;
  auto pool = test::open_pool(dir);
  write_file_without_speed_indexes(pool);
  {
    auto conn = pool.acquire();
    auto settings = [&] {
      std::string text;
      for (const char* name : {"cache_size", "mmap_size", "wal_autocheckpoint"}) {
        auto st = conn->prepare(std::string("PRAGMA ") + name);
        text += std::string(name) + "=" + (st.step() ? std::to_string(st.int64(0)) : "?") + " ";
      }
      return text;
    };
    const std::string before = settings();
    EXPECT_NE(before.find("wal_autocheckpoint=1000"), std::string::npos) << before;
    EXPECT_EQ(ensure_speed_indexes(*conn), 5);
    EXPECT_EQ(settings(), before);
  }
  checkpoint_wal(pool);
  EXPECT_EQ(test::integrity(pool), "ok");
  EXPECT_EQ(scalar(pool, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_%cover'"), "5");
}

TEST(InitDatabase, SpeedIndexesAreBuiltOnceOutsideTheMigrations) {
  TempDir dir;
  {
    auto pool = test::open_pool(dir);
    write_file_without_speed_indexes(pool);
    EXPECT_EQ(speed_indexes(pool), "");
  }
  std::string built;
  {
    auto first = start(dir.path());
    ASSERT_TRUE(first.state);
    EXPECT_TRUE(logged(first.log, "[App] 已建立 5 个查询索引，用时 ")) << first.log;
    built = speed_indexes(first.state->pool);
    EXPECT_EQ(std::count(built.begin(), built.end(), '@'), 5) << built;
    EXPECT_NE(built.find("idx_probe_runs_provider_time_cover@probe_runs#"), std::string::npos) << built;
    EXPECT_NE(built.find("idx_answer_snapshots_run_id_cover@answer_snapshots#"), std::string::npos) << built;
    EXPECT_NE(built.find("idx_answer_snapshots_run_question_cover@answer_snapshots#"), std::string::npos) << built;
    EXPECT_NE(built.find("idx_answer_snapshots_time_cover@answer_snapshots#"), std::string::npos) << built;
    EXPECT_NE(built.find("idx_analysis_results_verdict_cover@analysis_results#"), std::string::npos) << built;
  }
  auto second = start(dir.path());
  ASSERT_TRUE(second.state);
  EXPECT_EQ(second.log, "");
  auto& pool = second.state->pool;
  EXPECT_EQ(speed_indexes(pool), built);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM schema_migrations"), 22);
  EXPECT_EQ(count(pool, "SELECT MAX(version) FROM schema_migrations"), 22);
  EXPECT_EQ(test::integrity(pool), "ok");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM answer_snapshots s LEFT JOIN analysis_results a ON a.snapshot_id = s.id "
                        "WHERE a.id IS NULL"),
            1);
}

TEST(InitDatabase, ReplacesTheNarrowerIndexesOfAnEarlierVersion) {
  TempDir dir;
  {
    auto pool = test::open_pool(dir);
    test::migrate_all(pool);
    pool.execute("CREATE INDEX idx_answer_snapshots_run_cover ON answer_snapshots(run_id, id, created_at, citations)");
    pool.execute("CREATE INDEX idx_answer_snapshots_time ON answer_snapshots(created_at, run_id, id)");
    pool.execute("CREATE INDEX idx_analysis_results_snapshot_cover ON analysis_results(snapshot_id, brand_mentioned, "
                 "mention_rank, sentiment)");
  }
  auto first = start(dir.path());
  ASSERT_TRUE(first.state);
  auto& pool = first.state->pool;
  EXPECT_EQ(scalar(pool, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                         "AND (name LIKE 'idx_%cover' OR name = 'idx_answer_snapshots_time') ORDER BY name)"),
            "idx_analysis_results_verdict_cover idx_answer_snapshots_run_id_cover idx_answer_snapshots_run_question_cover "
            "idx_answer_snapshots_time_cover idx_probe_runs_provider_time_cover");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM schema_migrations"), 22);
}

TEST(InitDatabase, KeepsTheUsersDefaultProjectAndSeedsProjectsThatLackATask) {
  TempDir dir;
  {
    auto first = start(dir.path());
    ASSERT_TRUE(first.state);
    auto& pool = first.state->pool;
    pool.execute("UPDATE projects SET name = '我的项目', brand_name = 'Acme' WHERE id = 'default'");
    // Made elsewhere (for example by the MCP server) without a probe task; one with a disabled task.
    pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES "
                 "('mcp', 'M', 'B', 1, 1), ('off', 'O', 'B', 1, 1), ('audit-only', 'A', 'B', 1, 1)");
    pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, created_at) VALUES "
                 "('t-off', 'off', 'probe', '0 0 9 * * 2', 0, 1), ('t-audit', 'audit-only', 'audit', '0 0 9 * * 2', 1, 1)");
  }
  {
    auto second = start(dir.path());
    ASSERT_TRUE(second.state);
    EXPECT_TRUE(logged(second.log, "[App] 已为 2 个项目播种默认自动化任务")) << second.log;
    auto& pool = second.state->pool;
    EXPECT_EQ(scalar(pool, "SELECT name || '|' || brand_name FROM projects WHERE id = 'default'"), "我的项目|Acme");
    EXPECT_EQ(scalar(pool, "SELECT group_concat(project_id || ':' || kind || ':' || enabled || ':' || cron, ' ') FROM "
                           "(SELECT * FROM automation_tasks ORDER BY project_id, kind)"),
              "audit-only:audit:1:0 0 9 * * 2 audit-only:probe:1:0 0 8 * * 1 default:probe:1:0 0 8 * * 1 "
              "mcp:probe:1:0 0 8 * * 1 off:probe:0:0 0 9 * * 2");
    pool.execute("DELETE FROM projects WHERE id = 'default'");
  }
  auto third = start(dir.path());
  ASSERT_TRUE(third.state);
  EXPECT_TRUE(logged(third.log, "[App] 已为 1 个项目播种默认自动化任务")) << third.log;
  EXPECT_EQ(scalar(third.state->pool, "SELECT name || '|' || brand_name FROM projects WHERE id = 'default'"),
            "默认项目|我的品牌");
  EXPECT_EQ(count(third.state->pool, "SELECT COUNT(*) FROM automation_tasks WHERE project_id = 'default'"), 1);
}

TEST(InitDatabase, AnEditedScriptOfAnAppliedVersionIsRepairedNotRerun) {
  TempDir dir;
  {
    auto first = start(dir.path());
    ASSERT_TRUE(first.state);
    first.state->pool.execute("UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version IN (5, 14)");
  }
  auto second = start(dir.path());
  ASSERT_TRUE(second.state) << second.log;
  EXPECT_EQ(count(second.state->pool,
                  "SELECT COUNT(*) FROM schema_migrations WHERE checksum = zeroblob(48)"),
            0);
}

struct FailureCase {
  const char* name;
  const char* tamper;  // applied to a started database; nullptr: the data directory is a file
  const char* cause;
};

TEST(InitDatabase, FailuresAreLoggedAndYieldNothing) {
  const FailureCase cases[] = {
      {"newer release", "INSERT INTO schema_migrations VALUES (23, 'future', CURRENT_TIMESTAMP, 1, zeroblob(48), 1)",
       "migration 23 was applied to this database but is unknown"},
      {"half-applied", "UPDATE schema_migrations SET success = 0 WHERE version = 22", "migration 22 was left half-applied"},
      {"unopenable", nullptr, "unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::path data_dir = dir.path();
    if (c.tamper != nullptr) {
      auto first = start(data_dir);
      ASSERT_TRUE(first.state);
      first.state->pool.execute(c.tamper);
      first.state->pool.execute("DELETE FROM projects");
    } else {
      data_dir = dir.path() / "file";
      veltora::testing::write_file(data_dir, "x");
    }
    auto again = start(data_dir);
    EXPECT_FALSE(again.state);
    EXPECT_TRUE(logged(again.log, std::string("[App] 数据库初始化失败: ") + c.cause)) << again.log;
    EXPECT_FALSE(logged(again.log, "播种")) << again.log;
    if (c.tamper != nullptr) {
      auto pool = test::open_pool(dir);
      EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 0);  // steps after the failure did not run
    }
  }
}

// A lock another program keeps beyond the busy time-out fails the start at the first statement that
// meets it, saying so; the next start, once the holder is done, goes ahead.
TEST(InitDatabase, ADatabaseAnotherProgramHoldsFailsTheStartSayingWhy) {
  TempDir dir;
  ASSERT_TRUE(start(dir.path()).state);
  const std::string reason = std::string(kDatabaseHeldSentence) + "：database is locked";
  {
    veltora::testing::WriteLockHolder holder(dir.path() / "corvane.db");
    ASSERT_TRUE(holder.held());
    ::testing::internal::CaptureStderr();
    std::string said;
    try {
      init_database(dir.path(), new_object);
    } catch (const DatabaseHeld& e) {
      said = e.what();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, reason);
    EXPECT_TRUE(logged(log, "ERROR veltora_lib: [App] 数据库初始化失败: " + reason + "\n")) << log;
    EXPECT_FALSE(logged(log, "默认项目创建失败")) << log;
  }
  auto after = start(dir.path());
  EXPECT_TRUE(after.state) << after.log;
}

TEST(InitDatabase, WithoutADataDirectoryTheStartUpFails) {
  TempDir dir;
  veltora::testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  veltora::testing::ScopedEnv home("HOME", "relative/home");  // neither base is usable
  ::testing::internal::CaptureStderr();
  auto state = init_database(new_object);
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(state);
  EXPECT_TRUE(logged(log, "[App] 数据库初始化失败: ")) << log;
}

TEST(InitDatabase, ResolvesTheDataDirectoryItself) {
  TempDir dir;
  veltora::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  ::testing::internal::CaptureStderr();
  auto state = init_database(new_object);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "veltora" / "corvane.db"));
}

std::string run_cli(const std::filesystem::path& db, const std::string& sql, int* status) {
  std::string cmd = "sqlite3 -readonly -cmd '.timeout 5000' '" + db.string() + "' \"" + sql + "\" 2>&1";
  auto [out, code] = testing::run_command(cmd);
  *status = code;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(InitDatabase, AnotherProcessReadsConsistentDataWhileWeWrite) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 command-line tool missing";
  TempDir dir;
  auto started = start(dir.path());
  ASSERT_TRUE(started.state);
  auto& pool = started.state->pool;
  const auto db = dir.path() / "corvane.db";
  const std::string pairs_sql =
      "SELECT (SELECT COUNT(*) FROM app_settings WHERE key LIKE 'pair:a:%') || ',' || "
      "(SELECT COUNT(*) FROM app_settings WHERE key LIKE 'pair:b:%')";
  int status = 0;

  // A write transaction held open is invisible to the reader, and does not block it.
  {
    auto conn = pool.acquire();
    Transaction tx(*conn);
    conn->execute("INSERT INTO app_settings (key, value) VALUES ('pair:a:0', 'x'), ('pair:b:0', 'x')");
    EXPECT_EQ(run_cli(db, pairs_sql, &status), "0,0");
    EXPECT_EQ(status, 0);
    tx.commit();
  }
  EXPECT_EQ(run_cli(db, pairs_sql, &status), "1,1");

  // While a writer keeps adding pairs in transactions, every read sees whole pairs only.
  std::atomic<bool> stop{false};
  std::jthread writer([&] {
    for (int i = 1; !stop; ++i) {
      auto conn = pool.acquire();
      Transaction tx(*conn);
      conn->execute("INSERT INTO app_settings (key, value) VALUES (?, 'x')", "pair:a:" + std::to_string(i));
      conn->execute("INSERT INTO app_settings (key, value) VALUES (?, 'x')", "pair:b:" + std::to_string(i));
      tx.commit();
    }
  });
  for (int i = 0; i < 10; ++i) {
    std::string out = run_cli(db, pairs_sql, &status);
    ASSERT_EQ(status, 0) << out;
    auto comma = out.find(',');
    ASSERT_NE(comma, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, comma), out.substr(comma + 1));
  }
  stop = true;
}

}  // namespace
}  // namespace veltora::db
