// The automation calendar over 300 enabled tasks (half of them "0 0 8 31 2 *", which never fires and
// so walks the whole window) for 62 days, in Asia/Shanghai.
//   build/bench/bench/bench_scheduler
// Goal: get_automation_calendar under 100 ms (36 ms on a busy 8-core machine; the plain minute scan,
// timed beside it once, took 20 s there).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/clock.h"
#include "database/startup.h"
#include "scheduler/calendar.h"
#include "scheduler/scheduler.h"

namespace {

using namespace veltora;

// Times two ways of finding when the same 300 cron expressions fire over 62 days. A fixture shared
// by both benchmarks fills a fresh database with 100 projects of three tasks each and keeps the
// same expressions in a vector. The calendar benchmark works from the database, while the plain
// scan goes through the vector and never touches the pool.
const char* const kCrons[] = {"0 0 8 * * 1", "0 30 9 * * *", "0 0 7 1 * *", "0 */5 8 * * 1-5", "0 0 8-10 * * *"};

struct Fixture {
  std::filesystem::path dir;
  std::optional<db::DatabaseState> db;
  std::vector<std::string> crons;

  Fixture() {
    // The zone is process-wide, and tzset makes the C library reread it before anything below
    // works with local time.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    dir = std::filesystem::temp_directory_path() / ("veltora-bench-calendar-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    db = db::init_database(dir, scheduler::new_scheduler_object);
    auto& pool = db->pool;
    // Drops any tasks present after start-up, so that exactly the 300 inserted below remain.
    pool.execute("DELETE FROM automation_tasks");
    for (int i = 0; i < 100; ++i) {
      const auto p = "p" + std::to_string(i);
      pool.execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, ?, 1, 1)", p, p, p);
      const std::string kinds[] = {"probe", "audit", "report"};
      for (int k = 0; k < 3; ++k) {
        const int n = i * 3 + k;
        // Even n gets the date that never comes, 31 February; odd n picks by n % 5, so n = 7 takes
        // kCrons[2]. Each of the five is used 30 times.
        const std::string cron = n % 2 == 0 ? "0 0 8 31 2 *" : kCrons[n % 5];
        crons.push_back(cron);
        pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, created_at) VALUES (?, ?, ?, ?, 1, ?)",
                     p + kinds[k], p, kinds[k], cron, static_cast<std::int64_t>(n));
      }
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  // Built on the first call, ahead of the caller's timed loop, and destroyed at exit, which
  // removes the folder.
  static Fixture f;
  return f;
}

void BM_Calendar300Tasks62Days(benchmark::State& state) {
  auto& f = fixture();
  std::size_t fires = 0;
  for (auto _ : state) {
    auto calendar = scheduler::get_automation_calendar(f.db->pool, 62, unix_now());
    // Reset on each pass so the counter shows one calendar's fires, not a sum over iterations.
    fires = 0;
    for (const auto& item : calendar.items) fires += item.fires.size();
    benchmark::DoNotOptimize(fires);
  }
  state.counters["fires"] = static_cast<double>(fires);
}
BENCHMARK(BM_Calendar300Tasks62Days)->Unit(benchmark::kMillisecond);

void BM_PlainScan300Tasks62Days(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto now = unix_now();
    for (const auto& cron : f.crons) benchmark::DoNotOptimize(scheduler::scan_cron_fires(cron, now, 62));
  }
}
BENCHMARK(BM_PlainScan300Tasks62Days)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
