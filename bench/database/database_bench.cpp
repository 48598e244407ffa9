// Database start-up and pool hand-out.
//   build/bench/bench/bench_database
// StartupExisting: init_database on a database that is already at the newest schema and holds
// 100,000 answers with their analyses (goal: under 50 ms from open to ready). PoolAcquire: lease
// and return a connection (with a one-row query) from 1 and 8 threads on a pool of 5.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "database/pool.h"
#include "database/startup.h"
#include "scheduler/scheduler.h"

namespace {

using namespace veltora::db;

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

struct Fixture {
  std::filesystem::path dir = make_temp_dir();
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A database at the newest schema with 100,000 answers, each with one analysis.
const std::filesystem::path& populated_dir() {
  static Fixture fixture;
  static std::once_flag once;
  std::call_once(once, [] {
    auto state = init_database(fixture.dir, veltora::scheduler::new_scheduler_object);
    if (!state) throw std::runtime_error("start-up failed");
    auto conn = state->pool.acquire();
    Transaction tx(*conn);
    conn->exec_script(
        "INSERT INTO question_pool (id, project_id, question, created_at, updated_at) "
        "VALUES ('q', 'default', 'which tools are best?', 1, 1);"
        "INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) "
        "VALUES ('run', 'default', 'kimi', 'm', 'completed', 1);");
    for (int i = 0; i < 100'000; ++i) {
      std::string id = fmt::format("s{}", i);
      conn->execute(
          "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, content, citations, created_at) "
          "VALUES (?, 'run', 'q', 'which tools are best?', ?, '[\"https://a.example/x\"]', ?)",
          id, std::string(600, 'x'), i);
      conn->execute("INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, created_at) VALUES (?, ?, 1, ?)",
                    fmt::format("a{}", i), id, i);
    }
    tx.commit();
  });
  return fixture.dir;
}

void StartupExisting(benchmark::State& state) {
  const auto& dir = populated_dir();
  for (auto _ : state) {
    auto db = init_database(dir, veltora::scheduler::new_scheduler_object);
    if (!db) state.SkipWithError("start-up failed");
    benchmark::DoNotOptimize(db);
    state.PauseTiming();
    db.reset();  // closing the pool is not counted as start-up
    state.ResumeTiming();
  }
  state.counters["db_MiB"] =
      static_cast<double>(std::filesystem::file_size(dir / "corvane.db")) / (1024.0 * 1024.0);
}
BENCHMARK(StartupExisting)->Unit(benchmark::kMillisecond)->MinTime(2.0);

DbPool& shared_pool() {
  static Fixture fixture;
  static DbPool pool = DbPool::open(PoolOptions::read_write(fixture.dir / "pool.db"));
  return pool;
}

void PoolAcquire(benchmark::State& state) {
  DbPool& pool = shared_pool();
  for (auto _ : state) {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT 1");
    benchmark::DoNotOptimize(st.step());
  }
}
BENCHMARK(PoolAcquire)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
