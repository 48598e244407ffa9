// get_source_map's builder on the metrics benchmark history (about 110,000 analysed answers) with 8
// cited URLs per answer drawn from 50,000 URLs on 5,000 hosts, every host already classified, so
// no model call happens. Goal: under 1 s and under 100 MB peak.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "../metrics/probe_history.h"
#include "sources/source_map.h"

namespace {

using namespace veltora;

constexpr int kHosts = 5000;
constexpr int kUrlsPerHost = 10;
constexpr int kCitationsPerAnswer = 8;

struct SourceDb {
  std::filesystem::path path;
  std::string project_id;
};

// A copy of the history with its citation lists replaced and every host classified; reused while
// the history is unchanged.
SourceDb source_db() {
  bench::ProbeHistory history = bench::probe_history(bench::HistoryShape{});
  SourceDb out{history.path, history.project_ids.front()};
  out.path.replace_extension(".sources.db");
  if (std::filesystem::exists(out.path)) {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(out.path));
    if (db::get_setting(pool, "bench_sources").value_or("") == "1") return out;
    pool.close();
    std::filesystem::remove(out.path);
  }
  auto tmp = out.path;
  tmp += ".partial";
  std::filesystem::copy_file(history.path, tmp, std::filesystem::copy_options::overwrite_existing);
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(tmp));
    auto conn = pool.acquire();
    db::Transaction tx(*conn);
    std::mt19937 rng(11);
    std::vector<std::string> ids;
    {
      auto st = conn->prepare("SELECT id FROM answer_snapshots");
      while (st.step()) ids.push_back(st.text(0));
    }
    auto update = conn->prepare("UPDATE answer_snapshots SET citations = ? WHERE id = ?");
    for (const std::string& id : ids) {
      std::string list = "[";
      for (int i = 0; i < kCitationsPerAnswer; ++i) {
        if (i) list += ",";
        list += fmt::format("\"https://www.site{}.example/page/{}\"", rng() % kHosts, rng() % kUrlsPerHost);
      }
      update.bind_all(list + "]", id).run();
      update.reset();
    }
    auto classify = conn->prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, '新闻媒体')");
    for (int h = 0; h < kHosts; ++h) {
      classify.bind_all(fmt::format("dclass:site{}.example", h)).run();
      classify.reset();
    }
    conn->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('bench_sources', '1')");
    tx.commit();
  }
  std::filesystem::rename(tmp, out.path);
  return out;
}

void BM_SourceMap(benchmark::State& state) {
  SourceDb data = source_db();
  auto pool = db::DbPool::open(db::PoolOptions::read_write(data.path));
  int64_t total = 0;
  for (auto _ : state) {
    nlohmann::json doc = sources::build_source_map(pool, data.project_id, true);
    total = doc["totalCitations"].get<int64_t>();
    benchmark::DoNotOptimize(doc);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["citations"] = static_cast<double>(total);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SourceMap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
