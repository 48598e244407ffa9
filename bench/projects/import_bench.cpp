// Importing a block of questions as text.
//   build/bench/bench/bench_projects
// TextImport: 20,000 new lines into a project that holds 2,000 questions (goal: under 500 ms), and the
// same block again, when every line is known and nothing is stored (goal: under 100 ms).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "database/pool.h"
#include "database/startup.h"
#include "projects/question_pool.h"
#include "scheduler/scheduler.h"

namespace {

using namespace veltora;

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string lines(const std::string& prefix, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += prefix + " 第 " + std::to_string(i) + " 个问题：哪家的产品更适合这个场景？\n";
  return text;
}

void BM_TextImport(benchmark::State& state) {
  const bool repeated = state.range(0) == 1;
  const std::filesystem::path dir = make_temp_dir();
  {
    auto db = db::init_database(dir, scheduler::new_scheduler_object);
    if (!db) throw std::runtime_error("start-up failed");
    projects::import_questions(db->pool, "default", lines("已有", 2'000), std::nullopt, std::nullopt);
    const std::string block = lines("导入", 20'000);
    for (auto _ : state) {
      state.PauseTiming();
      if (!repeated) db->pool.execute("DELETE FROM question_pool WHERE question LIKE '导入%'");
      if (repeated) projects::import_questions(db->pool, "default", block, std::nullopt, std::nullopt);
      state.ResumeTiming();
      benchmark::DoNotOptimize(projects::import_questions(db->pool, "default", block, std::nullopt, std::nullopt));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_TextImport)->Arg(0)->Arg(1)->ArgName("repeated")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
