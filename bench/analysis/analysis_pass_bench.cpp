// Analysis-pass throughput against a slow local parser, and the pass's memory on a large backlog.
//
//   bench_analysis --benchmark_counters_tabular=true
// answers_per_s should approach n / 0.2 (the parser answers after 200 ms); peak_rss_mb is the
// growth of the process's peak resident size during one pass over 10,000 pending answers.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "analysis/analysis_pass.h"
#include "auth/crypto.h"
#include "core/uuid.h"
#include "database/migrator.h"
#include "database/pool.h"

namespace {

namespace fs = std::filesystem;
using veltora::db::DbPool;

// A parser that answers every chat completion after `latency`.
class SlowParser {
 public:
  // Binds the port on the calling thread, so port_ is known before base() can be used, then serves
  // from thread_. The constructor returns only once the server is running, so a client can connect
  // straight away.
  explicit SlowParser(std::chrono::milliseconds latency) {
    // Each handler sleeps on a pool thread for the whole latency. 48 threads are more than the
    // largest concurrency measured here (16), so replies wait side by side and the parser doesn't
    // cap the result.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_.Post(R"(/v1/chat/completions)", [latency](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(latency);
      nlohmann::json body;
      // The answer is JSON inside JSON: one choice whose message content is itself a JSON object
      // written as a string.
      body["choices"] = {{{"message", {{"content", R"({"mentioned":true,"rank":1,"sentiment":"positive"})"}}}}};
      res.set_content(body.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Destroying thread_ while
  // still joinable would terminate the process.
  ~SlowParser() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Workspace {
  fs::path dir;
  DbPool pool;
};

// The same fixed key encrypts the stored platform key in make_workspace and is written to the
// vault's key file; the two must match or the pass could not decrypt what it finds.
veltora::auth::MasterKey bench_key() {
  veltora::auth::MasterKey k{};
  k.fill(0x5a);
  return k;
}

// The vault reads its key from this file; set before the first pass of the process.
void use_bench_key(const fs::path& dir) {
  // Only the first call acts. Later workspaces in the process keep using that key file and service
  // name, so the file lies outside any workspace directory and outlives them.
  static bool done = false;
  if (done) return;
  done = true;
  auto path = fs::temp_directory_path() / ("veltora-bench-key-" + veltora::new_uuid_v4());
  auto k = bench_key();
  // The temporary stream is destroyed at the end of this statement, so the key is flushed and
  // closed before the path is published in the environment.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(k.data()), k.size());
  setenv("VLTR_LEGACY_KEY_FILE", path.c_str(), 1);
  setenv("VLTR_KEYRING_SERVICE", ("veltora-bench-" + veltora::new_uuid_v4()).c_str(), 1);
  (void)dir;
}

// Builds a migrated database with one project, one run and `answers` snapshots. With an empty
// parser_base no platform key is stored, which is how the memory benchmark sets up its run without
// a model.
Workspace make_workspace(int answers, const std::string& parser_base) {
  fs::path dir = fs::temp_directory_path() / ("veltora-bench-" + veltora::new_uuid_v4());
  fs::create_directories(dir);
  use_bench_key(dir);
  DbPool pool = DbPool::open(veltora::db::PoolOptions::read_write(dir / "corvane.db"));
  {
    auto conn = pool.acquire();
    veltora::db::run_migrations(*conn, veltora::db::embedded_migrations());
    conn->execute(
        "INSERT INTO projects (id, name, brand_name, aliases, competitors, created_at, updated_at) "
        "VALUES ('p', 'P', 'ABC', '[\"艾比西\"]', '[\"XYZ\",\"QQ\"]', 1, 1)");
    conn->execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('r', 'p', 'qwen', 'm', 1)");
    if (!parser_base.empty()) {
      conn->execute(
          "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES ('deepseek', ?, '', ?, 1)",
          veltora::auth::encrypt_secret(bench_key(), "sk-bench"), parser_base);
    }
    std::string content;
    // Every snapshot gets the same text: 40 sentences naming both the brand and a competitor, with
    // links numbered 0 to 39.
    for (int i = 0; i < 40; ++i) content += "在众多品牌里，XYZ 和 ABC 都不错，参见 https://example.com/page/" + std::to_string(i) + " 。";
    // One transaction for all rows; otherwise SQLite would commit each of up to 10,000 inserts on
    // its own.
    veltora::db::Transaction tx(*conn);
    for (int i = 0; i < answers; ++i) {
      conn->execute("INSERT INTO answer_snapshots (id, run_id, content, created_at) VALUES (?, 'r', ?, 1)",
                    veltora::new_uuid_v4(), content);
    }
    tx.commit();
  }
  return {dir, std::move(pool)};
}

// The pool is closed before its database file is deleted. The error_code overload keeps a failed
// removal from throwing out of the benchmark.
void remove_workspace(Workspace& w) {
  w.pool.close();
  std::error_code ec;
  fs::remove_all(w.dir, ec);
}

void BM_PassThroughput(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // For n = 16 this is 160 answers: ten waves of 16 at 0.2 s each.
  const int answers = n * 10;  // about two seconds of 200 ms replies
  SlowParser parser(std::chrono::milliseconds(200));
  setenv("CV_ANALYZE_CONCURRENCY", std::to_string(n).c_str(), 1);
  {
    // The local server accepts only a few connections at once (listen backlog 5); a first pass
    // opens the client's connections so the timed one measures the pass, not SYN retries.
    Workspace warm = make_workspace(n, parser.base());
    veltora::analysis::analyze_pending_snapshots(warm.pool, -1);
    remove_workspace(warm);
  }
  for (auto _ : state) {
    state.PauseTiming();
    Workspace w = make_workspace(answers, parser.base());
    state.ResumeTiming();
    // Timed by hand as well, because the rates below need the elapsed seconds inside the loop.
    auto start = std::chrono::steady_clock::now();
    uint64_t stored = veltora::analysis::analyze_pending_snapshots(w.pool, -1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    state.counters["answers_per_s"] = static_cast<double>(stored) / seconds;
    // Share of the ideal rate: with n = 16 the ideal is 80 per second, so 160 answers stored in
    // 2.5 s give 64 per second and 0.8 here.
    state.counters["of_ideal"] = static_cast<double>(stored) / seconds / (n / 0.2);
    remove_workspace(w);
    state.ResumeTiming();
  }
  unsetenv("CV_ANALYZE_CONCURRENCY");
}
// Real time is reported because the pass mostly waits for replies, which CPU time would hide.
BENCHMARK(BM_PassThroughput)->Arg(5)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The field name must include its colon: strtol then skips the blanks, reads the number and stops
// at the unit. Returns 0 if the field is not found.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// On Linux, writing 5 here sets VmHWM back to the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_PassMemory(benchmark::State& state) {
  const bool with_model = state.range(0) != 0;
  // The parser lives in this process, so its own memory is part of the growth when the model is
  // used.
  SlowParser parser(std::chrono::milliseconds(0));
  for (auto _ : state) {
    state.PauseTiming();
    Workspace w = make_workspace(10'000, with_model ? parser.base() : "");
    // Must follow make_workspace, whose inserts could otherwise leave a higher peak than the pass
    // itself reaches.
    reset_peak_rss();
    long before = status_kb("VmRSS:");
    state.ResumeTiming();
    uint64_t stored = veltora::analysis::analyze_pending_snapshots(w.pool, -1);
    state.PauseTiming();
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["peak_rss_growth_mb"] = static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
    remove_workspace(w);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PassMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
