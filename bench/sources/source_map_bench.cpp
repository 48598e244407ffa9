// get_source_map's builder on the metrics benchmark history (about 110,000 analysed answers) with 8
// cited URLs per answer drawn from 50,000 URLs on 5,000 hosts, every host already classified, so
// no model call happens. Goal: under 1 s and under 100 MB peak.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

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
  auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
  int64_t total = 0;
  for (auto _ : state) {
    nlohmann::json doc = sources::build_source_map(pool, data.project_id, true);
    total = doc["totalCitations"].get<int64_t>();
    benchmark::DoNotOptimize(doc);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["citations"] = static_cast<double>(total);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SourceMap)->ArgName("speed_indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
