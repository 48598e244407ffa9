// What the dashboard waits for, end to end: the real `veltora --headless` started on a data folder
// holding the metrics generator's year of probing (14 platforms x 100 questions x 3 samples x 26
// weekly rounds, 109,200 analysed answers), called as the page calls it (POST /ipc/<command> with
// the token header, one keep-alive connection, the whole answer read). Each start measures, in
// order: the first `get_metrics` (the start-up refresh of every project runs meanwhile), cache hits,
// the home overview, the detail page at offset 100,000, and `get_metrics` after a new analysed
// answer in the newest run. Beside each median stands the same work done in this process on the
// same file, so the bridge's share shows.
//
//   build/bench/bench/bench_page_calls [starts] [path/to/veltora]
//
// Goals (medians, release build, quiet machine): first get_metrics after a start <= 250 ms, after a
// change <= 200 ms, cache hit <= 5 ms with the answer's transfer, home overview <= 50 ms, detail
// page at offset 100,000 <= 100 ms.

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../metrics/probe_history.h"
#include "metrics/answers.h"
#include "metrics/home_overview.h"
#include "metrics/project_metrics.h"
#include "programs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veltora::bench::Client;
using veltora::bench::Program;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// A new analysed answer in the project's newest run, as an analysis pass leaves it.
void add_verdict(veltora::db::DbPool& pool, const std::string& project_id, int serial) {
  auto conn = pool.acquire();
  veltora::db::Transaction tx(*conn);
  auto newest = conn->prepare("SELECT id FROM probe_runs WHERE project_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT 1");
  newest.bind(1, project_id);
  newest.step();
  const std::string run_id = newest.text(0);
  const std::string answer_id = fmt::format("bench-page-calls-{}-{}", ::getpid(), serial);
  conn->execute(
      "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, created_at) SELECT ?1, run_id, question_id, question_text, question_type, sample_index, content, "
      "citations, created_at FROM answer_snapshots WHERE run_id = ?2 ORDER BY rowid LIMIT 1",
      answer_id, run_id);
  conn->execute(
      "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, sentiment, cited_urls, "
      "details_json, created_at) SELECT ?1, id, 1, 1, 'positive', '[]', '{}', created_at FROM answer_snapshots "
      "WHERE id = ?1",
      answer_id);
  tx.commit();
}

struct Line {
  std::string name;
  double goal_ms;
  std::vector<double> bridge;
  std::vector<double> in_process;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace veltora;
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path program = argc > 2 ? fs::path(argv[2]) : fs::path(VELTORA_BENCH_VELTORA);

  bench::HistoryShape shape{.rounds = 26, .platforms = 14};
  fmt::print("Generating or reusing {} answers ...\n", shape.answers());
  std::fflush(stdout);
  bench::ProbeHistory history = bench::probe_history(shape);
  const std::string& project = history.project_ids.front();

  // A copy to write into, with the start-up's speed indexes already in the file: every start
  // measured here is an ordinary one, not the first after an upgrade.
  fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-page-calls-{}", ::getpid());
  fs::create_directories(base / "veltora");
  const fs::path db_path = base / "veltora" / "corvane.db";
  fs::copy_file(history.path, db_path);
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(db_path));
  {
    auto conn = pool.acquire();
    db::ensure_speed_indexes(*conn);
  }
  db::checkpoint_wal(pool);
  const std::string project_arg = fmt::format(R"({{"projectId":"{}"}})", project);
  const std::string detail_arg = fmt::format(R"({{"projectId":"{}","limit":300,"offset":100000}})", project);

  Line first{"first get_metrics after a start", 250, {}, {}};
  Line changed{"get_metrics after a new verdict", 200, {}, {}};
  Line hit{"get_metrics cache hit", 5, {}, {}};
  Line home{"home overview", 50, {}, {}};
  Line detail{"detail page, offset 100,000 (300 rows)", 100, {}, {}};
  int serial = 0;
  size_t answer_bytes = 0;

  // In this process first, while no program runs beside it. A first call has no cached document:
  // the signature and the document, as the command's first call computes them.
  fmt::print("In process, load {} ...\n", load_average());
  std::fflush(stdout);
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    std::string signature = metrics::metrics_signature(pool, project);
    std::string text = metrics::compute_project_metrics(pool, project).dump();
    first.in_process.push_back(ms_since(start));
  }
  metrics::get_metrics_text(pool, project);
  for (int i = 0; i < 5; ++i) {
    add_verdict(pool, project, ++serial);
    auto start = Clock::now();
    metrics::get_metrics_text(pool, project);
    changed.in_process.push_back(ms_since(start));
  }
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    answer_bytes = metrics::get_metrics_text(pool, project)->size();
    hit.in_process.push_back(ms_since(start));
  }
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    metrics::build_home_overview(pool);
    home.in_process.push_back(ms_since(start));
  }
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    metrics::question_detail_page_text(pool, project, 300, 100'000);
    detail.in_process.push_back(ms_since(start));
  }

  fmt::print("Through the bridge, {} starts of {}, load {} ...\n", starts, program.string(), load_average());
  std::fflush(stdout);
  for (int s = 0; s < starts; ++s) {
    Program app(program, base);
    Client client(app.port(), app.token());
    auto start = Clock::now();
    client.call("get_metrics", project_arg);
    first.bridge.push_back(ms_since(start));
    for (int i = 0; i < 10; ++i) {
      start = Clock::now();
      answer_bytes = client.call("get_metrics", project_arg).size();
      hit.bridge.push_back(ms_since(start));
    }
    for (int i = 0; i < 3; ++i) {
      start = Clock::now();
      client.call("get_home_overview", "{}");
      home.bridge.push_back(ms_since(start));
    }
    for (int i = 0; i < 3; ++i) {
      start = Clock::now();
      client.call("get_question_detail", detail_arg);
      detail.bridge.push_back(ms_since(start));
    }
    for (int i = 0; i < 2; ++i) {
      add_verdict(pool, project, ++serial);
      start = Clock::now();
      client.call("get_metrics", project_arg);
      changed.bridge.push_back(ms_since(start));
    }
  }

  fmt::print("\nget_metrics answer: {} bytes; load {}\n\n", answer_bytes, load_average());
  fmt::print("{:<42} {:>10} {:>8} {:>8} {:>13} {:>8}\n", "call (median)", "bridge ms", "min", "max", "in-process ms",
             "goal ms");
  for (const Line* line : {&first, &changed, &hit, &home, &detail}) {
    fmt::print("{:<42} {:>10.1f} {:>8.1f} {:>8.1f} {:>13.1f} {:>8.0f}{}\n", line->name, median(line->bridge),
               *std::min_element(line->bridge.begin(), line->bridge.end()),
               *std::max_element(line->bridge.begin(), line->bridge.end()), median(line->in_process), line->goal_ms,
               median(line->bridge) > line->goal_ms ? "  over" : "");
  }
  pool.close();
  fs::remove_all(base);
  return 0;
}
