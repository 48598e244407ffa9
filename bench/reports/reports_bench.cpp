// Reports on a year of probing (the metrics benchmark's project: 52 weekly rounds x 7 platforms x
// 100 questions x 3 samples).
//   build/bench/bench/bench_reports
// Goals: rendering the full page (font already encoded) under 100 ms and 40 MB of peak memory;
// generating a report end to end (figures, two source maps, render, write) under 3 s. No parser
// key is stored, so every commentary is its rule text and no request leaves the machine.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "../metrics/probe_history.h"
#include "metrics/project_metrics.h"
#include "reports/blocks.h"
#include "reports/documents.h"
#include "reports/generate.h"
#include "sources/source_map.h"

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

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RenderFullReport(benchmark::State& state) {
  Year& y = year();
  const nlohmann::json metrics = metrics::compute_project_metrics(y.pool, y.project());
  const nlohmann::json map = sources::build_source_map(y.pool, y.project(), false);
  reports::font_face_block();  // encoded once per process, before the timing
  const double before = peak_mb();
  for (auto _ : state) {
    std::string page = reports::render_full_report(reports::WhiteLabel{"Veltora", "#1d67f0", "页脚"}, "项目", "Acme",
                                                   metrics, map, reports::ReportAuditSummary{}, {},
                                                   reports::ReportNotes{}, 1'700'000'000);
    benchmark::DoNotOptimize(page);
  }
  state.counters["peak_growth_MB"] = peak_mb() - before;
}
BENCHMARK(BM_RenderFullReport)->Unit(benchmark::kMillisecond);

void BM_GenerateReport(benchmark::State& state) {
  Year& y = year();
  const std::filesystem::path data = std::filesystem::temp_directory_path() / "veltora-bench-reports";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  for (auto _ : state) {
    std::filesystem::path path = reports::generate_report(y.pool, y.project(), false);
    benchmark::DoNotOptimize(path);
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_GenerateReport)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
