// Report exports beside the page: the real `veltora --headless` on a data folder holding a generated
// year of probing (7 platforms x 52 weekly rounds x 100 questions x 3 samples: 109,200 analysed
// answers, four cited URLs each), asked for `exports` full reports at once (each on a connection of
// its own, with a task id, as the page asks) while a page calls `list_projects` every 20 ms on
// another connection. Prints the page command's latencies idle and during the exports, each export's
// time, and what `list_report_jobs` showed while they ran; then the program's memory: resident before
// any export, its peak during the exports, and resident when the last one ended and 30 s later
// (each with its heap and mapped-file shares).
//
//   build/bench/bench/bench_report_exports [exports] [path/to/veltora] [years]
//
// `exports` defaults to 12; `years` (default "52x7") as bench_page_calls takes it.
// Goals (release build, quiet machine): twelve exports at once keep list_projects' p95 under 100 ms,
// and 30 s after the last one the program is resident within 100 MB of its size before them; fifty
// at once peak under 1 GB.

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../metrics/probe_history.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veltora::bench::Client;
using veltora::bench::Program;
using veltora::bench::load_average;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void print_latencies(const char* what, const std::vector<double>& ms) {
  fmt::print("{:<36} {:>6} calls  p50 {:>8.1f} ms  p95 {:>8.1f} ms  max {:>8.1f} ms\n", what, ms.size(),
             percentile(ms, 0.5), percentile(ms, 0.95), ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()));
}

std::string memory_text(const veltora::bench::ProcessMemory& m) {
  return fmt::format("{:.0f} MB (heap {:.0f}, files {:.0f})", m.resident_mb, m.anon_mb, m.file_mb);
}

void measure(const veltora::bench::HistoryShape& shape, int exports, const fs::path& program) {
  using namespace veltora;
  fmt::print("\n== {} platforms x {} rounds x {} questions x {} samples, {} exports at once ==\n", shape.platforms,
             shape.rounds, shape.questions, shape.samples, exports);
  fmt::print("Generating or reusing {} answers ...\n", shape.answers());
  std::fflush(stdout);
  bench::ProbeHistory history = bench::probe_history(shape);
  const std::string& project = history.project_ids.front();

  fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-report-exports-{}", ::getpid());
  fs::remove_all(base);
  bench::copy_with_speed_indexes(history, base / "veltora" / "corvane.db");
  const std::string project_arg = fmt::format(R"({{"projectId":"{}"}})", project);

  Program app(program, base);
  Client page(app.port(), app.token());
  // The dashboard was open: the figures are cached, as when the user clicks the report button.
  page.call("get_metrics", project_arg);
  std::vector<double> idle;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    page.call("list_projects", "{}");
    idle.push_back(ms_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bench::settled_resident_mb(app.pid(), std::chrono::seconds(10));
  const bench::ProcessMemory before = bench::process_memory(app.pid());
  // One export alone, for its own time.
  double alone_ms = 0;
  {
    Client c(app.port(), app.token());
    const auto start = Clock::now();
    c.call("export_report", fmt::format(R"({{"projectId":"{}","taskId":"bench-alone"}})", project));
    alone_ms = ms_since(start);
  }

  fmt::print("Load before the exports: {}\n", load_average());
  std::fflush(stdout);
  bench::reset_peak(app.pid());
  std::atomic<int> left{exports};
  std::vector<double> export_ms(static_cast<size_t>(exports));
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  for (int i = 0; i < exports; ++i) {
    threads.emplace_back([&, i] {
      Client c(app.port(), app.token());
      const auto start = Clock::now();
      c.call("export_report", fmt::format(R"({{"projectId":"{}","taskId":"bench-{}"}})", project, i));
      export_ms[static_cast<size_t>(i)] = ms_since(start);
      --left;
    });
  }
  std::vector<double> during;
  std::map<std::string, int> most_by_status;  // the most jobs seen at once in each status
  Client jobs(app.port(), app.token());
  while (left.load() > 0) {
    const auto start = Clock::now();
    page.call("list_projects", "{}");
    during.push_back(ms_since(start));
    std::map<std::string, int> now;
    for (const auto& job : nlohmann::json::parse(jobs.call("list_report_jobs", "{}"))) {
      if (job.value("taskId", "").starts_with("bench-") && job.value("taskId", "") != "bench-alone") {
        ++now[job.value("status", "")];
      }
    }
    for (const auto& [status, n] : now) most_by_status[status] = std::max(most_by_status[status], n);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : threads) t.join();
  const double all_ms = ms_since(began);
  const bench::ProcessMemory at_end = bench::process_memory(app.pid());
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const bench::ProcessMemory later = bench::process_memory(app.pid());

  fmt::print("Load after: {}\n\n", load_average());
  print_latencies("list_projects, idle", idle);
  print_latencies("list_projects, during the exports", during);
  fmt::print("{:<36} {:>8.0f} ms\n", "one export alone", alone_ms);
  fmt::print("{:<36} min {:.0f} ms, median {:.0f} ms, max {:.0f} ms; all done after {:.0f} ms\n", "each export at once",
             percentile(export_ms, 0), percentile(export_ms, 0.5), percentile(export_ms, 1.0), all_ms);
  fmt::print("{:<36}", "most jobs seen at once by status");
  for (const auto& [status, n] : most_by_status) fmt::print(" {} {}", status, n);
  fmt::print("\n{:<36} {}\n", "resident before any export", memory_text(before));
  fmt::print("{:<36} {:.0f} MB\n", "peak during the exports", later.peak_mb);
  fmt::print("{:<36} {}\n", "resident when the last one ended", memory_text(at_end));
  fmt::print("{:<36} {}\n", "resident 30 s later", memory_text(later));
  fmt::print("{:<36} {}\n", "goal: p95 during under 100 ms", percentile(during, 0.95) < 100 ? "met" : "over");
  fmt::print("{:<36} {}\n", "goal: 30 s later, within 100 MB",
             later.resident_mb - before.resident_mb < 100 ? "met" : "over");
  if (exports >= 50) fmt::print("{:<36} {}\n", "goal: peak under 1 GB", later.peak_mb < 1024 ? "met" : "over");
  std::fflush(stdout);
  fs::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltora;
  const int exports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  const fs::path program = argc > 2 && argv[2][0] != '\0' ? fs::path(argv[2]) : fs::path(VELTORA_BENCH_VELTORA);
  const auto shapes = bench::parse_history_shapes(argc > 3 ? argv[3] : "52x7");
  if (!shapes) return 2;
  for (const bench::HistoryShape& shape : *shapes) measure(shape, exports, program);
  return 0;
}
