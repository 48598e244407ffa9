// The before/after comparison and the gap topics on the generated year of probing (~110,000
// analysed answers), with the query plans printed first. Each is also timed once on the file as it
// was before the start-up's speed indexes, then the indexes are built as a start would.
//   build/bench/bench/bench_content_factory --benchmark_filter='before_after|gap_topics'
// Targets: the comparison under 100 ms per question; the gap topics under 300 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../metrics/probe_history.h"
#include <chrono>

#include "content_factory/topics.h"
#include "database/startup.h"

namespace {

using namespace veltora;

struct Year {
  bench::ProbeHistory history = bench::probe_history(bench::HistoryShape{});
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(history.path));
  const std::string& project() const { return history.project_ids.front(); }

  Year() {
    {
      auto conn = pool.acquire();
      bench::drop_speed_indexes(*conn);
    }
    fmt::print("Without the speed indexes:\n");
    show("cf_before_after_compare, one question", [&] {
      content_factory::before_after_compare(pool, project(), {"问题 5：哪个工具最好？"});
    });
    show("cf_gap_topics", [&] { content_factory::gap_topics(pool, project()); });
    {
      auto conn = pool.acquire();
      auto start = std::chrono::steady_clock::now();
      int built = db::ensure_speed_indexes(*conn);
      fmt::print("speed indexes: {} built in {:.0f} ms\n", built, ms_since(start));
    }
    print_plan("cf_before_after_compare", content_factory::kBeforeAfterSql, {"问题 5：哪个工具最好？", project()});
    print_plan("cf_gap_topics", content_factory::kGapQuestionsSql, {project()});
  }

  static double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  template <typename F>
  void show(const char* what, F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    fmt::print("  {}: {:.0f} ms\n", what, ms_since(start));
  }

  void print_plan(const char* what, const char* sql, const std::vector<std::string>& params) {
    auto conn = pool.acquire();
    auto st = conn->prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    fmt::print("{} query plan:\n", what);
    while (st.step()) fmt::print("  {}\n", st.text(3));
  }
};

Year& year() {
  static Year y;
  return y;
}

void before_after_bench(benchmark::State& state) {
  auto& y = year();
  int n = 0;
  for (auto _ : state) {
    const std::string question = fmt::format("问题 {}：哪个工具最好？", n++ % 100);
    benchmark::DoNotOptimize(content_factory::before_after_compare(y.pool, y.project(), {question}));
  }
  state.counters["answers"] = static_cast<double>(y.history.answers);
}
BENCHMARK(before_after_bench)->Name("before_after_one_question")->Unit(benchmark::kMillisecond);

void gap_topics_bench(benchmark::State& state) {
  auto& y = year();
  for (auto _ : state) benchmark::DoNotOptimize(content_factory::gap_topics(y.pool, y.project()));
  state.counters["answers"] = static_cast<double>(y.history.answers);
}
BENCHMARK(gap_topics_bench)->Name("gap_topics")->Unit(benchmark::kMillisecond);

}  // namespace
