// The read tools of the data interface on the metrics generator's year of probing (about 110,000
// analysed answers), on the read-only pool the console programs use, and the project list over
// 1,000 projects.
//   build/bench/bench/bench_cli
// Goals: get_overview, get_sources, get_question_matrix and get_content_brief each under 1 s;
// list_projects over 1,000 projects under 100 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "../metrics/probe_history.h"
#include "cli/read_ops.h"
#include "cli/readapi.h"
#include "core/clock.h"
#include "database/startup.h"

namespace {

using namespace veltora;

// The history as the desktop program leaves it (with its speed indexes), read as the console
// programs read it.
bench::ProbeHistory indexed_history() {
  bench::ProbeHistory history = bench::probe_history(bench::HistoryShape{});
  auto pool = db::DbPool::open(db::PoolOptions::read_write(history.path));
  db::ensure_speed_indexes(*pool.acquire());
  return history;
}

struct Year {
  bench::ProbeHistory history = indexed_history();
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_only(history.path));
  cli::ProjectRef project{history.project_ids.front(), "品牌 0", "Acme"};
};

Year& year() {
  static Year y;
  return y;
}

void read_op(benchmark::State& state, cli::ReadOp op) {
  auto& y = year();
  for (auto _ : state) {
    auto doc = cli::run_project_read(y.pool, y.project, op, {}, unix_now());
    if (!doc.ok()) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.counters["answers"] = static_cast<double>(y.history.answers);
}
BENCHMARK_CAPTURE(read_op, get_overview, cli::ReadOp::Overview)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_op, get_sources, cli::ReadOp::Sources)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_op, get_question_matrix, cli::ReadOp::Matrix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_op, get_content_brief, cli::ReadOp::Brief)->Unit(benchmark::kMillisecond);

// 1,000 projects, each with a few questions and one run; made once beside the history.
const std::filesystem::path& many_projects() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / "veltora-bench" / "projects-1000.db";
    if (std::filesystem::exists(file)) return file;
    auto tmp = file;
    tmp += ".partial";
    std::filesystem::remove(tmp);
    {
      auto pool = db::DbPool::open(db::PoolOptions::read_write(tmp));
      auto conn = pool.acquire();
      db::run_migrations(*conn, db::embedded_migrations());
      db::Transaction tx(*conn);
      for (int p = 0; p < 1000; ++p) {
        const std::string id = fmt::format("p{}", p);
        conn->execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)", id,
                      fmt::format("项目 {}", p), fmt::format("品牌 {}", p), p, p);
        for (int q = 0; q < 5; ++q) {
          conn->execute(
              "INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES (?, ?, ?, 1, 1)",
              fmt::format("{}-q{}", id, q), id, fmt::format("问题 {}", q));
        }
        conn->execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES (?, ?, 'kimi', 'm', ?)",
                      id + "-r", id, p);
      }
      tx.commit();
    }
    std::filesystem::rename(tmp, file);
    return file;
  }();
  return path;
}

void list_projects_bench(benchmark::State& state) {
  auto pool = db::DbPool::open(db::PoolOptions::read_only(many_projects()));
  size_t count = 0;
  for (auto _ : state) {
    nlohmann::json doc = cli::list_projects_tool(pool);
    count = doc["projects"].size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["projects"] = static_cast<double>(count);
}
BENCHMARK(list_projects_bench)->Name("list_projects_1000")->Unit(benchmark::kMillisecond);

}  // namespace
