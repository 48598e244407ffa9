// The citation registry for all time and the content-item list with 100 items, on the source-map
// benchmark database (about 110,000 answers of 3 KB, 8 citations each). Goals: the registry under
// 2 s and 200 MB peak (answers streamed, never all held); the list under 1 s. Run each on its own
// (--benchmark_filter) so the peak belongs to it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "source_db.h"
#include "sources/citation_registry.h"
#include "sources/content_items.h"

namespace {

using namespace veltora;

constexpr int kItems = 100;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// state.range(0): 1 with the start-up's speed indexes, 0 as the file was before them.
void BM_CitationRegistry(benchmark::State& state) {
  bench::SourceDb data = bench::source_db();
  bench::set_speed_indexes(data.path, state.range(0) == 1);
  auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
  size_t urls = 0;
  for (auto _ : state) {
    nlohmann::json doc = sources::citation_registry(pool, data.project_id, std::nullopt);
    urls = doc["totalUrls"].get<size_t>();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["urls"] = static_cast<double>(urls);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CitationRegistry)->ArgName("speed_indexes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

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
  auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
  ensure_items(pool, data.project_id);
  int64_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const sources::ContentItem& item : sources::list_content_items(pool, data.project_id)) {
      matched += item.citations_matched;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.counters["citations_matched"] = static_cast<double>(matched);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ListContentItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
