// Dashboard figures on a year of probing: one project x 52 weekly rounds x 7 platforms x 100
// questions x 3 samples (109,200 answers of 3 KB, all analysed).
//   build/bench/bench/bench_metrics
// Goals: cold get_metrics under 300 ms, a cache hit under 5 ms, a page of the answer detail under
// 100 ms at offset 0 and at offset 100,000, the detail export under 5 s and 150 MB of peak memory.
// The home overview runs on 20 projects of 5,040 answers each, first with an empty cache (figures
// from the run sets, refreshes started) and then from the cache. The literal correlated-subquery
// form of the latest run set is timed once beside the statement the program uses.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/home_overview.h"
#include "metrics/project_metrics.h"
#include "metrics/run_sets.h"
#include "probe_history.h"

namespace {

using namespace veltora;

struct Year {
  bench::ProbeHistory history = bench::probe_history(bench::HistoryShape{});
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(history.path));
  const std::string& project() const { return history.project_ids.front(); }
};

Year& year() {
  static Year y;
  return y;
}

struct Portfolio {
  bench::ProbeHistory history = bench::probe_history(
      bench::HistoryShape{.projects = 20, .rounds = 12, .platforms = 7, .questions = 20, .samples = 3, .answer_bytes = 1000});
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(history.path));
};

Portfolio& portfolio() {
  static Portfolio p;
  return p;
}

void BM_MetricsCold(benchmark::State& state) {
  auto& y = year();
  for (auto _ : state) {
    std::string signature = metrics::metrics_signature(y.pool, y.project());
    benchmark::DoNotOptimize(signature);
    benchmark::DoNotOptimize(metrics::compute_project_metrics(y.pool, y.project()));
  }
  state.counters["answers"] = static_cast<double>(y.history.answers);
}
BENCHMARK(BM_MetricsCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MetricsCacheHit(benchmark::State& state) {
  auto& y = year();
  metrics::get_metrics(y.pool, y.project());
  for (auto _ : state) benchmark::DoNotOptimize(metrics::get_metrics(y.pool, y.project()));
}
BENCHMARK(BM_MetricsCacheHit)->Unit(benchmark::kMillisecond);

void BM_LatestRunStats(benchmark::State& state) {
  auto& y = year();
  for (auto _ : state) {
    benchmark::DoNotOptimize(metrics::latest_run_stats_by_provider(y.pool, y.project()));
    benchmark::DoNotOptimize(metrics::previous_run_stats_by_provider(y.pool, y.project()));
  }
}
BENCHMARK(BM_LatestRunStats)->Unit(benchmark::kMillisecond);

// The rule written with a correlated subquery per answer row, as a reference for the ratio.
void BM_LatestRunStatsLiteral(benchmark::State& state) {
  auto& y = year();
  const std::string sql = std::string("SELECT pr.provider, ") + metrics::kStatsColumns +
                          " FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
                          "JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?1 AND pr.created_at = "
                          "(SELECT MAX(pr2.created_at) FROM probe_runs pr2 WHERE pr2.project_id = ?1 "
                          "AND pr2.provider = pr.provider AND EXISTS (SELECT 1 FROM answer_snapshots s2 "
                          "JOIN analysis_results a2 ON a2.snapshot_id = s2.id WHERE s2.run_id = pr2.id) "
                          "AND NOT EXISTS (SELECT 1 FROM answer_snapshots s3 LEFT JOIN analysis_results a3 "
                          "ON a3.snapshot_id = s3.id WHERE s3.run_id = pr2.id AND a3.id IS NULL)) "
                          "GROUP BY pr.provider ORDER BY pr.provider";
  for (auto _ : state) {
    auto conn = y.pool.acquire();
    auto st = conn->prepare(sql);
    st.bind(1, y.project());
    int rows = 0;
    while (st.step()) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_LatestRunStatsLiteral)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QuestionDetailPage(benchmark::State& state) {
  auto& y = year();
  for (auto _ : state) {
    auto page = metrics::question_detail_page_text(y.pool, y.project(), 300, state.range(0));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_QuestionDetailPage)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_TopCitedUrls(benchmark::State& state) {
  auto& y = year();
  for (auto _ : state) {
    benchmark::DoNotOptimize(metrics::collect_top_cited_urls(y.pool, y.project(), 20, std::nullopt, std::nullopt));
  }
}
BENCHMARK(BM_TopCitedUrls)->Unit(benchmark::kMillisecond);

// Resident-set high-water mark in MB since the last reset.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ExportDetailCsv(benchmark::State& state) {
  auto& y = year();
  auto dir = std::filesystem::temp_directory_path() / "veltora-bench" / "reports";
  double peak = 0, size = 0;
  for (auto _ : state) {
    reset_peak_rss();
    auto file = metrics::export_detail_csv(y.pool, y.project(), {}, dir);
    peak = std::max(peak, peak_rss_mb());
    size = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    std::filesystem::remove(file);
  }
  state.counters["peak_rss_MB"] = peak;
  state.counters["file_MB"] = size;
}
BENCHMARK(BM_ExportDetailCsv)->Unit(benchmark::kMillisecond)->Iterations(2);

bool all_cached(Portfolio& p) {
  for (const auto& id : p.history.project_ids) {
    if (!metrics::metrics_cache().lookup(id, metrics::metrics_signature(p.pool, id))) return false;
  }
  return true;
}

void BM_HomeOverviewFirstOpen(benchmark::State& state) {
  auto& p = portfolio();
  for (auto _ : state) benchmark::DoNotOptimize(metrics::build_home_overview(p.pool));
  // Let the refreshes it started finish before anything else is measured.
  while (!all_cached(p)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
BENCHMARK(BM_HomeOverviewFirstOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HomeOverviewCached(benchmark::State& state) {
  auto& p = portfolio();
  while (!all_cached(p)) {
    metrics::build_home_overview(p.pool);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto _ : state) benchmark::DoNotOptimize(metrics::build_home_overview(p.pool));
}
BENCHMARK(BM_HomeOverviewCached)->Unit(benchmark::kMillisecond);

}  // namespace
