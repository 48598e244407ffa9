// The automation page's task list over 100 projects with probe tasks (10 enabled questions each,
// two keyed platforms), and the start-up recovery's two updates over 10,000 leftover probe runs.
//   build/bench/bench/bench_automation
// Goals: list_automation under 50 ms (3 ms on a busy 8-core machine); the two updates under 50 ms (18 ms).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "automation/recovery.h"
#include "automation/task_list.h"
#include "database/repos/automation.h"
#include "database/repos/provider_keys.h"
#include "database/startup.h"
#include "scheduler/scheduler.h"

namespace {

using namespace veltora;

// Holds the database shared by both benchmarks: two stored platform keys, 100 projects with ten
// questions each, their probe tasks and 10,000 probe runs.
struct Fixture {
  std::filesystem::path dir;
  std::optional<db::DatabaseState> db;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("veltora-bench-automation-" + std::to_string(getpid()));
    // Clears what an earlier process with the same pid may have left, so the inserts below start
    // from an empty database.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The environment and the key-creation switch are set before the database is opened and the
    // master key requested. The key file path lies inside dir, so it is removed with the fixture.
    setenv("VLTR_LEGACY_KEY_FILE", (dir / "master.key").c_str(), 1);
    setenv("VLTR_KEYRING_SERVICE", "veltora-bench", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auth::set_master_key_creation(true);
    db = db::init_database(dir, scheduler::new_scheduler_object);
    auto& pool = db->pool;
    const auto key = auth::master_key_for_saving();
    for (const char* id : {"qwen", "deepseek"}) db::save_provider_config(pool, id, "", "", auth::encrypt_secret(key, "k"));
    for (int i = 0; i < 100; ++i) {
      const auto p = "p" + std::to_string(i);
      pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, ?, 1, 1)", p, p, p);
      for (int q = 0; q < 10; ++q) {
        pool.execute("INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES (?, ?, ?, ?, 0)",
                     p + "q" + std::to_string(q), p, "问题" + std::to_string(q), q);
      }
    }
    // Runs after the projects and questions are in place, since the default tasks are seeded for
    // them.
    db::seed_default_probe_tasks(pool, db::kDefaultProbeCron);
    // The recursive query counts i from 0 to 9999, and i % 100 spreads the runs evenly, 100 per
    // project: r1234 belongs to p34.
    pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) "
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                 "SELECT 'r' || i, 'p' || (i % 100), 'qwen', 'qwen-plus', 'completed', 1 FROM n");
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on first use, outside the timed loops, and kept until the process exits. Changes made by
// one benchmark therefore stay visible to the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListAutomation100Projects(benchmark::State& state) {
  auto& f = fixture();
  // Kept outside the loop so the counter can show the list's size after the last iteration.
  std::size_t tasks = 0;
  for (auto _ : state) {
    const auto list = automation::list_automation(f.db->pool, std::nullopt);
    tasks = list["tasks"].size();
    benchmark::DoNotOptimize(tasks);
  }
  state.counters["tasks"] = static_cast<double>(tasks);
}
BENCHMARK(BM_ListAutomation100Projects)->Unit(benchmark::kMillisecond);

void BM_RecoveryUpdates10000ProbeRuns(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // Recovery changes the rows it marks, so each iteration first puts all runs back to
    // unfinished, untimed. Odd and even rowids split them about equally between pending and
    // running, which gives both states work to do.
    f.db->pool.execute("UPDATE probe_runs SET status = CASE WHEN rowid % 2 = 0 THEN 'running' ELSE 'pending' END, "
                       "finished_at = NULL");
    state.ResumeTiming();
    const auto marked = automation::mark_interrupted_runs(f.db->pool, 1000);
    benchmark::DoNotOptimize(marked);
  }
}
BENCHMARK(BM_RecoveryUpdates10000ProbeRuns)->Unit(benchmark::kMillisecond);

}  // namespace
