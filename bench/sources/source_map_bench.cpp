// get_source_map's builder on the metrics benchmark history (about 110,000 analysed answers) with 8
// cited URLs per answer drawn from 50,000 URLs on 5,000 hosts, every host already classified, so
// no model call happens. Goal: under 1 s and under 100 MB peak. Each computation runs in a forked
// child after the database is built (child_peak.h says what each memory figure counts).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "child_peak.h"
#include "source_db.h"
#include "sources/source_map.h"

namespace {

using namespace veltora;
using bench::source_db;
using bench::SourceDb;

// state.range(0): 1 with the start-up's speed indexes, 0 as the file was before them.
void BM_SourceMap(benchmark::State& state) {
  SourceDb data = source_db();
  bench::set_speed_indexes(data.path, state.range(0) == 1);
  double total = 0;
  for (auto _ : state) {
    bench::ChildPeak peak = bench::measure_in_child([&] {
      auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
      nlohmann::json doc = sources::build_source_map(pool, data.project_id, true);
      return doc["totalCitations"].get<int64_t>();
    });
    total = peak.result;
    bench::report_child(state, peak);
  }
  state.counters["citations"] = total;
}
BENCHMARK(BM_SourceMap)
    ->ArgName("speed_indexes")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();

}  // namespace
