// The figures' calls whose cost must follow what was written, not the project's history, on one
// year of the product's shape (7 platforms x 52 weekly rounds x 100 questions x 3 samples, four
// cited URLs in every answer: 109,200 analysed answers of about 3 KB) and on five such years in
// one project (260 rounds, 546,000 answers):
//   - get_metrics after a new analysed answer in the newest run, the cache holding the document of
//     the state before (and, of it, the signature's count);
//   - the first detail page at offset 100,000 (300 rows) on a pool just opened, as after a start,
//     and the same page again on that pool.
// Each line is the median of 5 (wall time, and the CPU time of this process: on a busy machine
// the wall time mostly measures the wait for a core).
//
//   build/bench/bench/bench_after_write [years]     years: default "52x7,260x7" (rounds x platforms)
//
// Goals (release build): after a new verdict <= 100 ms on one year and on five within 1.2x of one
// year; first detail page at offset 100,000 <= 100 ms.

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/startup.h"
#include "metrics/answers.h"
#include "metrics/project_metrics.h"
#include "probe_history.h"

namespace {

namespace fs = std::filesystem;
using namespace veltora;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Sample {
  double wall = 0;
  double cpu = 0;
};

struct Line {
  std::string name;
  double goal_ms = 0;  // 0: none
  std::vector<Sample> samples;

  double median(double Sample::*field) const {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.*field);
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
  }
};

// Times `run` into `line`.
void timed(Line& line, const std::function<void()>& run) {
  const double cpu = process_cpu_ms();
  const auto start = Clock::now();
  run();
  line.samples.push_back({ms_since(start), process_cpu_ms() - cpu});
}

// The lines of one shape, by name.
std::map<std::string, Line> measure(const bench::HistoryShape& shape) {
  fmt::print("\n== {} platforms x {} rounds x {} questions x {} samples ({} answers) ==\n", shape.platforms,
             shape.rounds, shape.questions, shape.samples, shape.answers());
  std::fflush(stdout);
  bench::ProbeHistory history = bench::probe_history(shape);
  const std::string& project = history.project_ids.front();

  // A copy to write into, with the start-up's speed indexes in the file, as after an ordinary start.
  const fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-after-write-{}", ::getpid());
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path db_path = base / "corvane.db";
  fs::copy_file(history.path, db_path);
  auto open_pool = [&] { return db::DbPool::open(db::PoolOptions::read_write(db_path)); };
  {
    db::DbPool pool = open_pool();
    {
      auto conn = pool.acquire();
      db::ensure_speed_indexes(*conn);
    }
    db::checkpoint_wal(pool);
    pool.close();
  }

  std::map<std::string, Line> lines;
  Line& first_detail = lines["first detail page, offset 100,000"];
  Line& warm_detail = lines["detail page again, offset 100,000"];
  for (int i = 0; i < 5; ++i) {
    db::DbPool pool = open_pool();
    timed(first_detail, [&] { metrics::question_detail_page_text(pool, project, 300, 100'000); });
    timed(warm_detail, [&] { metrics::question_detail_page_text(pool, project, 300, 100'000); });
    pool.close();
  }

  db::DbPool pool = open_pool();
  Line& first = lines["first get_metrics (no document cached)"];
  timed(first, [&] { metrics::get_metrics_text(pool, project); });
  Line& signature = lines["  of it: the signature"];
  Line& after = lines["get_metrics after a new verdict"];
  for (int i = 0; i < 5; ++i) {
    bench::add_verdict(pool, project, fmt::format("after-write-{}-{}", ::getpid(), i));
    const double cpu = process_cpu_ms();
    const auto start = Clock::now();
    timed(signature, [&] { metrics::metrics_signature(pool, project); });
    metrics::get_metrics_text(pool, project);
    after.samples.push_back({ms_since(start), process_cpu_ms() - cpu});
  }
  pool.close();
  fs::remove_all(base);

  fmt::print("{:<42} {:>9} {:>9}\n", "call (median of 5; first get_metrics: 1)", "wall ms", "CPU ms");
  for (const char* name : {"first get_metrics (no document cached)", "get_metrics after a new verdict",
                           "  of it: the signature", "first detail page, offset 100,000",
                           "detail page again, offset 100,000"}) {
    const Line& line = lines[name];
    fmt::print("{:<42} {:>9.1f} {:>9.1f}\n", name, line.median(&Sample::wall), line.median(&Sample::cpu));
  }
  std::fflush(stdout);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string years = argc > 1 ? argv[1] : "52x7,260x7";
  std::vector<double> after_verdict;  // by shape
  const auto shapes = bench::parse_history_shapes(years);
  if (!shapes) return 2;
  for (const bench::HistoryShape& shape : *shapes) {
    // Each shape in a process of its own, as after a start: the figures' caches are the process's.
    int channel[2];
    if (::pipe(channel) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      const double median = measure(shape)["get_metrics after a new verdict"].median(&Sample::wall);
      if (::write(channel[1], &median, sizeof median) != sizeof median) ::_exit(1);
      ::_exit(0);
    }
    ::close(channel[1]);
    double median = 0;
    const bool read_one = ::read(channel[0], &median, sizeof median) == sizeof median;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read_one || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    after_verdict.push_back(median);
  }
  if (after_verdict.size() >= 2) {
    fmt::print("\nafter a new verdict, last shape / first shape: {:.2f}x (goal <= 1.2x)\n",
               after_verdict.back() / after_verdict.front());
  }
  return 0;
}
