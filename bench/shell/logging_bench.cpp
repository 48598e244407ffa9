// Logging under load: 1,000,000 lines from 8 threads through the real pipeline.
//   build/bench/bench/bench_shell
// Reports the callers' median and tail cost per line, lines written and lines dropped. With the
// slow disk, the queue fills and lines are dropped while callers keep their cost: nobody waits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "shell/log_pipeline.h"

namespace {

using namespace veltora::logging;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 125'000;

// A disk that takes 20 microseconds per line (50,000 lines per second).
class SlowDisk : public LineSink {
 public:
  void write_lines(std::span<const std::string> lines) override {
    if (!fast) std::this_thread::sleep_for(std::chrono::microseconds(20) * lines.size());
    written += lines.size();
  }
  std::atomic<uint64_t> written{0};
  std::atomic<bool> fast{false};  // set once measured, so tearing down does not wait for the "disk"
};

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltora-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// Each thread logs its share; returns every call's cost in nanoseconds.
std::vector<int64_t> hammer(LogPipeline& pipeline) {
  std::vector<std::vector<int64_t>> costs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      costs[t].reserve(kLinesPerThread);
      for (int i = 0; i < kLinesPerThread; ++i) {
        auto start = Clock::now();
        if (pipeline.enabled(Level::Info, "veltora_lib::probe::runner")) {
          pipeline.emit(Level::Info, "veltora_lib::probe::runner",
                        fmt::format("[Probe] 平台 {} 第 {} 题完成，耗时 {} ms", t, i, 1234));
        }
        costs[t].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  all.reserve(static_cast<size_t>(kThreads) * kLinesPerThread);
  for (auto& c : costs) all.insert(all.end(), c.begin(), c.end());
  return all;
}

void report(benchmark::State& state, std::vector<int64_t> costs, uint64_t dropped, double written) {
  std::sort(costs.begin(), costs.end());
  auto at = [&](double q) { return static_cast<double>(costs[static_cast<size_t>(q * (costs.size() - 1))]); };
  state.counters["median_ns"] = at(0.5);
  state.counters["p99_ns"] = at(0.99);
  state.counters["p9999_ns"] = at(0.9999);
  state.counters["max_ns"] = at(1.0);
  state.counters["lines"] = static_cast<double>(costs.size());
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["written"] = written;
}

// The real daily file on the local disk, console to /dev/null as in a start without a terminal.
void BM_LogToDailyFile(benchmark::State& state) {
  for (auto _ : state) {
    TempFolder folder;
    FILE* devnull = std::fopen("/dev/null", "w");
    LogPipelineOptions options;
    options.console = devnull;
    options.file = std::make_unique<DailyLogFile>(folder.path, "app.log", LogClock{});
    LogPipeline pipeline(std::move(options));
    auto costs = hammer(pipeline);
    uint64_t dropped = pipeline.dropped_lines();
    pipeline.flush();
    size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
      FILE* f = std::fopen(entry.path().c_str(), "r");
      for (int c; (c = std::fgetc(f)) != EOF;) written += c == '\n';
      std::fclose(f);
    }
    report(state, std::move(costs), dropped, static_cast<double>(written));
    std::fclose(devnull);
  }
}

// A disk far slower than the callers: the queue fills, new lines are dropped, callers never wait.
void BM_LogToSlowDisk(benchmark::State& state) {
  for (auto _ : state) {
    auto disk = std::make_unique<SlowDisk>();
    SlowDisk* slow = disk.get();
    LogPipelineOptions options;
    options.file = std::move(disk);
    auto pipeline = std::make_unique<LogPipeline>(std::move(options));
    auto start = Clock::now();
    auto costs = hammer(*pipeline);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t dropped = pipeline->dropped_lines();
    report(state, std::move(costs), dropped, static_cast<double>(slow->written.load()));
    state.counters["callers_s"] = seconds;
    slow->fast = true;
    pipeline.reset();
  }
}

BENCHMARK(BM_LogToDailyFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogToSlowDisk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
