// The citation registry for all time and the content-item list with 100 items, on the source-map
// benchmark database (about 110,000 answers of 3 KB, 8 citations each). Goals: the registry under
// 2 s and 200 MB peak (answers streamed, never all held); the list under 1 s. Each computation runs
// in a forked child after the database is built (child_peak.h says what each memory figure counts).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "child_peak.h"
#include "source_db.h"
#include "sources/citation_registry.h"
#include "sources/content_items.h"

namespace {

using namespace veltora;

constexpr int kItems = 100;

// state.range(0): 1 with the start-up's speed indexes, 0 as the file was before them.
void BM_CitationRegistry(benchmark::State& state) {
  bench::SourceDb data = bench::source_db();
  bench::set_speed_indexes(data.path, state.range(0) == 1);
  double urls = 0;
  for (auto _ : state) {
    bench::ChildPeak peak = bench::measure_in_child([&] {
      auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
      nlohmann::json doc = sources::citation_registry(pool, data.project_id, std::nullopt);
      return doc["totalUrls"].get<size_t>();
    });
    urls = peak.result;
    bench::report_child(state, peak);
  }
  state.counters["urls"] = urls;
}
BENCHMARK(BM_CitationRegistry)
    ->ArgName("speed_indexes")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();

// 100 items: every tenth host of the cited ones, half of them as a cited page, half as a site.
void ensure_items(db::DbPool& pool, const std::string& project_id) {
  if (sources::list_content_items(pool, project_id).size() == kItems) return;
  pool.execute("DELETE FROM content_items WHERE project_id = ?", project_id);
  for (int i = 0; i < kItems; ++i) {
    const std::string url = i % 2 ? fmt::format("https://site{}.example/page/{}", i * 10, i % bench::kUrlsPerHost)
                                  : fmt::format("site{}.example/about", i * 10);
    sources::add_content_item(pool, project_id, url, std::nullopt, "");
  }
}

void BM_ListContentItems(benchmark::State& state) {
  bench::SourceDb data = bench::source_db();
  bench::set_speed_indexes(data.path, true);
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
    ensure_items(pool, data.project_id);
  }
  double matched = 0;
  for (auto _ : state) {
    bench::ChildPeak peak = bench::measure_in_child([&] {
      auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
      int64_t sum = 0;
      for (const sources::ContentItem& item : sources::list_content_items(pool, data.project_id)) {
        sum += item.citations_matched;
      }
      return sum;
    });
    matched = peak.result;
    bench::report_child(state, peak);
  }
  state.counters["citations_matched"] = matched;
}
BENCHMARK(BM_ListContentItems)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();

}  // namespace
