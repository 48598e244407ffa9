// Every dashboard figure on a year of probing, in one run: 14 platforms x 100 questions x 3 samples
// x 26 weekly rounds (109,200 analysed answers of about 3 KB). Each line gives the median of 5 of the
// program's form, of the literal correlated-subquery form of the same rule where there is one, and
// the ratios of both to the floor: a plain SELECT count(*) over analysis_results.
//
//   build/bench/bench/bench_figures
//
// Goals (release build, 8 cores): cold get_metrics <= 150 ms, cache hit <= 3 ms, a detail page
// <= 100 ms at offsets 0 and 100,000, home overview <= 50 ms warm and <= 150 ms cold, the detail
// export <= 1 s, building the speed indexes at first start <= 1 s.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/startup.h"
#include "metrics/answers.h"
#include "metrics/csv_export.h"
#include "metrics/home_overview.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"
#include "metrics/run_sets.h"
#include "probe_history.h"

namespace {

using namespace veltora;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Median {
  double wall = 0;
  double cpu = 0;  // of this thread: on a busy machine closer to what an idle one would take
};

Median median_of_5(const std::function<void()>& run) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    double cpu_start = thread_cpu_ms();
    run();
    cpu.push_back(thread_cpu_ms() - cpu_start);
    wall.push_back(ms_since(start));
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[2], cpu[2]};
}

// Steps through every row of `sql`, with the project id bound as ?1 when given.
void step_all(db::DbPool& pool, const std::string& sql, const std::string* project_id = nullptr) {
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  if (project_id) st.bind(1, *project_id);
  while (st.step()) {
  }
}

// The median of up to 5 runs of a literal form; a slow one (the previous set nests its correlated
// subqueries) stops once a minute has gone. Returns the median and the number of runs.
std::pair<double, int> literal_median(db::DbPool& pool, const std::string& sql, const std::string& project_id) {
  std::vector<double> times;
  auto begin = Clock::now();
  while (times.size() < 5 && (times.empty() || ms_since(begin) < 60'000)) {
    auto start = Clock::now();
    step_all(pool, sql, &project_id);
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], static_cast<int>(times.size())};
}

// The rule of the chosen run sets written literally: a correlated subquery per answer row.
constexpr const char* kLiteralComplete =
    "EXISTS (SELECT 1 FROM answer_snapshots s2 JOIN analysis_results a2 ON a2.snapshot_id = s2.id "
    "WHERE s2.run_id = pr2.id) AND NOT EXISTS (SELECT 1 FROM answer_snapshots s3 "
    "LEFT JOIN analysis_results a3 ON a3.snapshot_id = s3.id WHERE s3.run_id = pr2.id AND a3.id IS NULL)";

std::string literal_latest_time() {
  return std::string("(SELECT MAX(pr2.created_at) FROM probe_runs pr2 WHERE pr2.project_id = ?1 "
                     "AND pr2.provider = pr.provider AND ") +
         kLiteralComplete + ")";
}

std::string literal_previous_time() {
  std::string complete = kLiteralComplete;
  for (auto pos = complete.find("pr2."); pos != std::string::npos; pos = complete.find("pr2.", pos)) {
    complete.replace(pos, 4, "pr4.");
  }
  return "(SELECT MAX(pr4.created_at) FROM probe_runs pr4 WHERE pr4.project_id = ?1 AND pr4.provider = pr.provider "
         "AND " + complete + " AND pr4.created_at < " + literal_latest_time() + ")";
}

std::string literal(const std::string& columns, const std::string& time, const std::string& tail) {
  return "SELECT " + columns +
         " FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id JOIN probe_runs pr ON pr.id = "
         "s.run_id WHERE pr.project_id = ?1 AND pr.created_at = " + time + " " + tail;
}

struct Figure {
  std::string name;
  std::function<void()> ours;
  std::optional<std::string> literal_sql;
};

}  // namespace

int main() {
  bench::HistoryShape shape{.rounds = 26, .platforms = 14};
  fmt::print("Generating or reusing {} answers ...\n", shape.answers());
  std::fflush(stdout);
  bench::ProbeHistory history = bench::probe_history(shape);
  db::DbPool pool = db::DbPool::open(db::PoolOptions::read_write(history.path));
  const std::string& project = history.project_ids.front();

  {
    // As at the first start of a file written without them.
    auto conn = pool.acquire();
    bench::drop_speed_indexes(*conn);
    auto start = Clock::now();
    int built = db::ensure_speed_indexes(*conn);
    double build_ms = ms_since(start);
    fmt::print("speed indexes: {} built in {:.0f} ms (goal <= 1000 ms)\n", built, build_ms);
  }
  {
    // The start-up leaves the new pages in the write-ahead log; the shell copies them into the file
    // afterwards, in the background.
    auto start = Clock::now();
    db::checkpoint_wal(pool);
    fmt::print("then their checkpoint, in the background: {:.0f} ms\n", ms_since(start));
  }

  double floor_ms = median_of_5([&] { step_all(pool, "SELECT count(*) FROM analysis_results"); }).wall;

  // Cold home overview: the first call of the process, before any document is cached.
  auto cold_start = Clock::now();
  metrics::build_home_overview(pool);
  double home_cold = ms_since(cold_start);

  std::string stats = std::string("pr.provider, ") + metrics::kStatsColumns;
  auto reports = std::filesystem::temp_directory_path() / "veltora-bench" / "reports";
  std::vector<Figure> figures = {
      {"get_metrics cold (signature + document)",
       [&] {
         metrics::metrics_signature(pool, project);
         metrics::compute_project_metrics(pool, project);
       },
       std::nullopt},
      {"get_metrics cache hit (the command's text)", [&] { metrics::get_metrics_text(pool, project); },
       std::nullopt},
      {"home overview warm", [&] { metrics::build_home_overview(pool); }, std::nullopt},
      {"latest run stats", [&] { metrics::latest_run_stats_by_provider(pool, project); },
       literal(stats, literal_latest_time(), "GROUP BY pr.provider ORDER BY pr.provider")},
      // Per answer row, the nested form of the previous set runs for many minutes: it is tested per run.
      {"previous run stats", [&] { metrics::previous_run_stats_by_provider(pool, project); },
       "SELECT " + stats +
           " FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id JOIN probe_runs pr ON pr.id = "
           "s.run_id WHERE s.run_id IN (SELECT pr.id FROM probe_runs pr WHERE pr.project_id = ?1 AND pr.created_at = " +
           literal_previous_time() + ") GROUP BY pr.provider ORDER BY pr.provider"},
      {"latest sentiment counts", [&] { metrics::latest_sentiment_counts(pool, project); },
       literal("pr.provider, SUM(a.sentiment = 'positive'), SUM(a.sentiment = 'neutral'), "
               "SUM(a.sentiment = 'negative')",
               literal_latest_time(), "GROUP BY pr.provider ORDER BY pr.provider")},
      {"question matrix", [&] { metrics::build_question_matrix(pool, project); },
       literal("COALESCE(s.question_id, s.question_text), s.question_text, pr.provider, COUNT(*), "
               "SUM(a.brand_mentioned), AVG(a.mention_rank)",
               literal_latest_time(), "GROUP BY s.question_text, pr.provider ORDER BY MIN(s.rowid)")},
      {"competitor stats", [&] { metrics::compute_competitor_stats(pool, project); },
       literal("pr.provider, s.question_text, a.brand_mentioned, a.mention_rank, a.details_json",
               literal_latest_time(), "")},
      {"question detail, offset 0", [&] { metrics::question_detail_page_text(pool, project, 100, 0); }, std::nullopt},
      {"question detail, offset 100,000", [&] { metrics::question_detail_page_text(pool, project, 100, 100'000); },
       std::nullopt},
      {"top cited URLs", [&] { metrics::collect_top_cited_urls(pool, project, 20, std::nullopt, std::nullopt); },
       std::nullopt},
      {"export detail CSV",
       [&] { std::filesystem::remove(metrics::export_detail_csv(pool, project, {}, reports)); },
       std::nullopt},
  };

  metrics::get_metrics_text(pool, project);  // the cache-hit line needs a current entry
  fmt::print("\nfloor: SELECT count(*) FROM analysis_results, median {:.2f} ms\n\n", floor_ms);
  fmt::print("{:<44} {:>9} {:>9} {:>10} {:>10} {:>13} {:>12}\n", "figure (median of 5)", "ours ms", "cpu ms",
             "literal ms", "ours/floor", "literal/floor", "literal/ours");
  fmt::print("{:<44} {:>9.1f} {:>9} {:>10} {:>10.0f} {:>13} {:>12}\n", "home overview cold (one call)", home_cold, "-",
             "-", home_cold / floor_ms, "-", "-");
  for (const auto& f : figures) {
    Median ours = median_of_5(f.ours);
    if (!f.literal_sql) {
      fmt::print("{:<44} {:>9.1f} {:>9.1f} {:>10} {:>10.0f} {:>13} {:>12}\n", f.name, ours.wall, ours.cpu, "-",
                 ours.wall / floor_ms, "-", "-");
    } else {
      auto [lit, runs] = literal_median(pool, *f.literal_sql, project);
      fmt::print("{:<44} {:>9.1f} {:>9.1f} {:>10.1f} {:>10.0f} {:>13.0f} {:>12.1f}{}\n", f.name, ours.wall, ours.cpu,
                 lit, ours.wall / floor_ms, lit / floor_ms, lit / ours.wall,
                 runs < 5 ? fmt::format("  (literal: {} run{})", runs, runs > 1 ? "s" : "") : "");
    }
    std::fflush(stdout);
  }
  return 0;
}
