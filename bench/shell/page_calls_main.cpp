// What the dashboard waits for, end to end: the real `veltora --headless` started on a data folder
// holding a generated year of probing, called as the page calls it (POST /ipc/<command> with the
// token header, one keep-alive connection, the whole answer read). Two years, each 109,200 analysed
// answers of about 3 KB:
//   - "14 platforms x 26 rounds": 14 platforms x 100 questions x 3 samples x 26 weekly rounds, from
//     none to four cited URLs per answer;
//   - "7 platforms x 52 rounds": the product's own shape, the seven platforms asked every week of
//     the year (100 questions, 3 samples), four cited URLs in every answer.
// Each start measures, in order: the first `get_metrics` (the start-up refresh of every project runs
// meanwhile), cache hits, the home overview, the detail page at offset 100,000 (its first call after
// the start on a line of its own), the detail CSV export, and `get_metrics` after a new analysed
// answer in the newest run. Beside each median stands
// the same work done in this process on the same file, so the bridge's share shows, and beside each
// wall time the CPU time the program (or this process) spent on the call, all threads together: on a
// busy machine the wall time mostly measures the wait for a core.
//
//   build/bench/bench/bench_page_calls [starts] [path/to/veltora] [years]
//
// `years` (default "26x14,52x7") lists the shapes to measure, as rounds x platforms; "260x7" is five
// of the product's years in one project (546,000 answers), measured without goals to show how the
// cost grows.
//
// Goals on both years (medians, release build, quiet machine): first get_metrics after a start
// <= 250 ms, after a change <= 200 ms, cache hit <= 5 ms with the answer's transfer, home overview
// <= 50 ms, detail page at offset 100,000 <= 100 ms.

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../metrics/probe_history.h"
#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/home_overview.h"
#include "metrics/project_metrics.h"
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

// CPU time of every thread of a process, ended threads included: on a busy machine the wall time
// mostly measures the queue for a core, this what an idle one would spend.
double process_cpu_ms(pid_t pid) {
  if (pid == 0) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')': state is the 3rd, utime the 14th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int n = 3; fields >> field && n <= 15; ++n) {
    if (n >= 14) ticks += std::stod(field);
  }
  return ticks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Wall and CPU time of one call; `pid` 0 is this process.
struct Sample {
  double wall = 0;
  double cpu = 0;
};

class Stopwatch {
 public:
  explicit Stopwatch(pid_t pid) : pid_(pid), cpu_(process_cpu_ms(pid)), start_(Clock::now()) {}
  Sample read() const { return {ms_since(start_), process_cpu_ms(pid_) - cpu_}; }

 private:
  pid_t pid_;
  double cpu_;
  Clock::time_point start_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void add_verdict(veltora::db::DbPool& pool, const std::string& project_id, int serial) {
  veltora::bench::add_verdict(pool, project_id, fmt::format("page-calls-{}-{}", ::getpid(), serial));
}

struct Line {
  std::string name;
  double goal_ms;  // 0: none
  std::vector<Sample> bridge;
  std::vector<Sample> in_process;
};

double median_of(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> values;
  for (const Sample& s : samples) values.push_back(s.*field);
  return median(values);
}

// One generated history, measured in this process and through `starts` starts of the program.
void measure(const veltora::bench::HistoryShape& shape, bool goals, int starts, const fs::path& program) {
  using namespace veltora;
  fmt::print("\n== {} platforms x {} rounds x {} questions x {} samples, {} ==\n", shape.platforms, shape.rounds,
             shape.questions, shape.samples,
             shape.cited_per_answer < 0 ? std::string("0-4 cited URLs per answer")
                                        : fmt::format("{} cited URLs in every answer", shape.cited_per_answer));
  fmt::print("Generating or reusing {} answers ...\n", shape.answers());
  std::fflush(stdout);
  bench::ProbeHistory history = bench::probe_history(shape);
  const std::string& project = history.project_ids.front();

  // A copy to write into, with the start-up's speed indexes already in the file: every start
  // measured here is an ordinary one, not the first after an upgrade.
  fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-page-calls-{}", ::getpid());
  fs::remove_all(base);
  const fs::path db_path = base / "veltora" / "corvane.db";
  bench::copy_with_speed_indexes(history, db_path);
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(db_path));
  fmt::print("Database file: {:.0f} MB\n", static_cast<double>(fs::file_size(db_path)) / 1e6);
  const std::string project_arg = fmt::format(R"({{"projectId":"{}"}})", project);
  const std::string detail_arg = fmt::format(R"({{"projectId":"{}","limit":300,"offset":100000}})", project);
  const double g = goals ? 1 : 0;

  Line first{"first get_metrics after a start", 250 * g, {}, {}};
  Line changed{"get_metrics after a new verdict", 200 * g, {}, {}};
  Line hit{"get_metrics cache hit", 5 * g, {}, {}};
  Line home{"home overview", 50 * g, {}, {}};
  Line first_detail{"first detail page after a start", 100 * g, {}, {}};
  Line detail{"detail page, offset 100,000 (300 rows)", 100 * g, {}, {}};
  Line csv{"detail CSV export (every answer)", 0, {}, {}};
  int serial = 0;
  size_t answer_bytes = 0;

  // In this process first, while no program runs beside it. A first call has no cached document:
  // here the signature and the document computed afresh one after the other on the same connections
  // each time (the program counts the signature within its first document, on new connections).
  fmt::print("In process, load {} ...\n", load_average());
  std::fflush(stdout);
  for (int i = 0; i < 5; ++i) {
    Stopwatch watch(0);
    std::string signature = metrics::metrics_signature(pool, project);
    std::string text = metrics::compute_project_metrics(pool, project).dump();
    first.in_process.push_back(watch.read());
  }
  metrics::get_metrics_text(pool, project);
  for (int i = 0; i < 5; ++i) {
    add_verdict(pool, project, ++serial);
    Stopwatch watch(0);
    metrics::get_metrics_text(pool, project);
    changed.in_process.push_back(watch.read());
  }
  for (int i = 0; i < 20; ++i) {
    Stopwatch watch(0);
    answer_bytes = metrics::get_metrics_text(pool, project)->size();
    hit.in_process.push_back(watch.read());
  }
  for (int i = 0; i < 5; ++i) {
    Stopwatch watch(0);
    metrics::build_home_overview(pool);
    home.in_process.push_back(watch.read());
  }
  for (int i = 0; i < 5; ++i) {
    Stopwatch watch(0);
    metrics::question_detail_page_text(pool, project, 300, 100'000);
    (i == 0 ? first_detail : detail).in_process.push_back(watch.read());
  }
  for (int i = 0; i < 2; ++i) {
    Stopwatch watch(0);
    fs::path file = metrics::export_detail_csv(pool, project, {}, base / "in-process-reports");
    csv.in_process.push_back(watch.read());
    fs::remove(file);
  }

  fmt::print("Through the bridge, {} starts of {}, load {} ...\n", starts, program.string(), load_average());
  std::fflush(stdout);
  for (int s = 0; s < starts; ++s) {
    Program app(program, base);
    Client client(app.port(), app.token());
    const pid_t pid = app.pid();
    std::optional<Stopwatch> watch(pid);
    client.call("get_metrics", project_arg);
    first.bridge.push_back(watch->read());
    for (int i = 0; i < 10; ++i) {
      watch.emplace(pid);
      answer_bytes = client.call("get_metrics", project_arg).size();
      hit.bridge.push_back(watch->read());
    }
    for (int i = 0; i < 3; ++i) {
      watch.emplace(pid);
      client.call("get_home_overview", "{}");
      home.bridge.push_back(watch->read());
    }
    for (int i = 0; i < 3; ++i) {
      watch.emplace(pid);
      client.call("get_question_detail", detail_arg);
      (i == 0 ? first_detail : detail).bridge.push_back(watch->read());
    }
    watch.emplace(pid);
    fs::remove(nlohmann::json::parse(client.call("export_detail_csv", project_arg)).get<std::string>());
    csv.bridge.push_back(watch->read());
    for (int i = 0; i < 2; ++i) {
      add_verdict(pool, project, ++serial);
      watch.emplace(pid);
      client.call("get_metrics", project_arg);
      changed.bridge.push_back(watch->read());
    }
  }

  fmt::print("\nget_metrics answer: {} bytes; load {}\n\n", answer_bytes, load_average());
  fmt::print("{:<42} {:>9} {:>7} {:>7} {:>8} {:>10} {:>8} {:>7}\n", "call (median)", "bridge ms", "min", "max",
             "CPU ms", "in-proc ms", "CPU ms", "goal ms");
  for (const Line* line : {&first, &changed, &hit, &home, &first_detail, &detail, &csv}) {
    std::vector<double> walls;
    for (const Sample& s : line->bridge) walls.push_back(s.wall);
    const double bridge = median(walls);
    fmt::print("{:<42} {:>9.1f} {:>7.1f} {:>7.1f} {:>8.0f} {:>10.1f} {:>8.0f} {:>7}{}\n", line->name, bridge,
               *std::min_element(walls.begin(), walls.end()), *std::max_element(walls.begin(), walls.end()),
               median_of(line->bridge, &Sample::cpu), median_of(line->in_process, &Sample::wall),
               median_of(line->in_process, &Sample::cpu),
               line->goal_ms > 0 ? fmt::format("{:.0f}", line->goal_ms) : std::string("-"),
               line->goal_ms > 0 && bridge > line->goal_ms ? "  over" : "");
  }
  std::fflush(stdout);
  pool.close();
  fs::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltora;
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path program = argc > 2 && argv[2][0] != '\0' ? fs::path(argv[2]) : fs::path(VELTORA_BENCH_VELTORA);
  const std::string years = argc > 3 ? argv[3] : "26x14,52x7";
  const auto shapes = bench::parse_history_shapes(years);
  if (!shapes) return 2;
  for (bench::HistoryShape shape : *shapes) {
    // The product's own platforms cite four URLs an answer; wider test shapes cite from none to four.
    if (shape.platforms > 7) shape.cited_per_answer = -1;
    measure(shape, /*goals=*/shape.rounds * shape.platforms <= 364, starts, program);
  }
  return 0;
}
