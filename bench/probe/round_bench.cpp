// Probe rounds end to end on a local SQLite file and a local chat endpoint that answers at once:
//   - per-call cost of the whole pipeline (pacer, adapter, HTTP, rows, payloads) with zero pacing;
//     goal: under 5 ms per call;
//   - how long a cancelled round takes to end while every platform waits on a request in flight;
//   - the gaps of a round of 14 runs over 1,000 questions (detection and the page's summary);
//     goal: under 100 ms.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/uuid.h"
#include "database/migrator.h"
#include "database/pool.h"
#include "probe/resume.h"
#include "probe/round.h"

namespace {

namespace fs = std::filesystem;
using namespace veltora;
using namespace std::chrono_literals;

constexpr const char* kChatAnswer =
    R"({"choices":[{"message":{"content":"回答见 https://a.example/page 与 https://b.example/x"}}],)"
    R"("usage":{"prompt_tokens":1200,"completion_tokens":3400}})";

// A migrated database with one project in a folder of its own, removed at the end.
class BenchDb {
 public:
  BenchDb() : dir_(fs::temp_directory_path() / ("veltora-bench-" + new_uuid_v4())) {
    fs::create_directories(dir_);
    pool_.emplace(db::DbPool::open(db::PoolOptions::read_write(dir_ / "corvane.db")));
    auto conn = pool_->acquire();
    db::run_migrations(*conn, db::embedded_migrations());
    conn->execute("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p1', 'P', 'B', 1, 1)");
  }
  ~BenchDb() {
    pool_->close();
    pool_.reset();
    fs::remove_all(dir_);
  }
  db::DbPool& pool() { return *pool_; }

 private:
  fs::path dir_;
  std::optional<db::DbPool> pool_;
};

// A chat endpoint on 127.0.0.1: answers at once, or holds every request until released.
class LocalChat {
 public:
  explicit LocalChat(bool hold) : hold_(hold) {
    server_.Post(R"(/.*/chat/completions)", [this](const httplib::Request&, httplib::Response& res) {
      if (hold_) {
        std::unique_lock guard(mutex_);
        ++held_;
        cv_.notify_all();
        cv_.wait(guard, [&] { return released_; });
      }
      res.set_content(kChatAnswer, "application/json");
    });
    // Headers and body go out in two writes; without this, Nagle and delayed ACKs add ~40 ms a call.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalChat() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string base(const std::string& id) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + id; }
  void wait_for_held(int count) {
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [&] { return held_ >= count; });
  }
  void reset_held() {
    std::lock_guard guard(mutex_);
    held_ = 0;
  }
  void release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  bool hold_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

struct ZeroRuntime {
  probe::ProbeTaskRegistry registry;
  probe::PacerRegistry pacers{{probe::Nanos(0), probe::Nanos(0), probe::Nanos(0), probe::Nanos(0), 600s}};
  probe::ProbeRuntime runtime() {
    probe::ProbeRuntime rt;
    rt.registry = &registry;
    rt.pacers = &pacers;
    rt.timing.backoff_unit = probe::Nanos(0);
    return rt;
  }
};

void store_base_urls(db::DbPool& pool, const LocalChat& chat, const std::vector<const platforms::PlatformSpec*>& platforms) {
  for (const auto* p : platforms) {
    pool.execute(
        "INSERT OR REPLACE INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, 'x', '', ?, 1)",
        std::string(p->id), chat.base(std::string(p->id)));
  }
}

std::vector<std::string> questions(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("这个品类里哪个品牌最值得买？第 " + std::to_string(i) + " 问");
  return out;
}

// One platform, 50 calls per round; the time per call is the figure to read.
void BM_PerCallOverhead(benchmark::State& state) {
  BenchDb db;
  LocalChat chat(false);
  ZeroRuntime zero;
  const std::vector<const platforms::PlatformSpec*> platforms = {platforms::platform_by_id("qwen")};
  store_base_urls(db.pool(), chat, platforms);
  const probe::PlatformKeyMap keys = {{"qwen", {"sk-bench", ""}}};
  auto adapter = std::make_shared<probe::HttpProbeAdapter>(http::build_http_client());
  const probe::ProbeRoundRequest request{questions(25), platforms, 2};
  size_t events = 0;
  for (auto _ : state) {
    auto stats = probe::run_probe_round("bench", db.pool(), "p1", request, keys, adapter,
                                        [&](nlohmann::json) { ++events; }, zero.runtime());
    if (stats.size() != 1 || stats[0].ok_calls != 50) state.SkipWithError("round did not complete");
  }
  state.SetItemsProcessed(state.iterations() * 50);
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 50), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PerCallOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seven platforms each wait on a request in flight; the time from the cancel to the round's end.
void BM_CancelLatency(benchmark::State& state) {
  BenchDb db;
  ZeroRuntime zero;
  std::vector<const platforms::PlatformSpec*> platforms;
  probe::PlatformKeyMap keys;
  for (const auto& p : platforms::platform_catalog()) {
    if (p.request_mode != platforms::RequestMode::ChatCompletions) continue;
    platforms.push_back(&p);
    keys[std::string(p.id)] = {"sk-bench", "m"};
  }
  auto adapter = std::make_shared<probe::HttpProbeAdapter>(http::build_http_client());
  for (auto _ : state) {
    LocalChat chat(true);
    store_base_urls(db.pool(), chat, platforms);
    auto round = std::async(std::launch::async, [&] {
      try {
        probe::run_probe_round("cancel", db.pool(), "p1", {questions(3), platforms, 1}, keys, adapter, nullptr,
                               zero.runtime());
      } catch (const probe::ProbeRoundCancelled&) {
        return true;
      }
      return false;
    });
    chat.wait_for_held(static_cast<int>(platforms.size()));
    const auto start = std::chrono::steady_clock::now();
    probe::cancel_probe_round("cancel", zero.runtime());
    const bool cancelled = round.get();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (!cancelled) state.SkipWithError("round was not cancelled");
  }
}
BENCHMARK(BM_CancelLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// 14 runs (7 platforms, two rounds within the window) over 1,000 questions and 3 samples, two
// thirds of the pairs answered.
void BM_ResumableRound(benchmark::State& state) {
  BenchDb db;
  constexpr int kQuestions = 1000;
  constexpr int kSamples = 3;
  const int64_t now = 2'000'000'000;
  {
    auto conn = db.pool().acquire();
    db::Transaction tx(*conn);
    const std::vector<std::string> texts = questions(kQuestions);
    for (int q = 0; q < kQuestions; ++q) {
      conn->execute(
          "INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at) "
          "VALUES (?, 'p1', ?, 'general', 1, ?, ?)",
          fmt::format("q{}", q), texts[static_cast<size_t>(q)], q, q);
    }
    int run_index = 0;
    for (const auto& p : platforms::platform_catalog()) {
      for (int r = 0; r < 2; ++r, ++run_index) {
        const std::string run_id = fmt::format("run{}", run_index);
        conn->execute(
            "INSERT INTO probe_runs (id, project_id, provider, model, sample_count, status, created_at) "
            "VALUES (?, 'p1', ?, 'm', ?, 'paused_fail', ?)",
            run_id, std::string(p.id), kSamples, now - 100 * r);
        for (int q = 0; q < kQuestions; ++q) {
          for (int s = 0; s < kSamples; ++s) {
            if ((q + s) % 3 == 0) continue;
            conn->execute(
                "INSERT INTO answer_snapshots (id, run_id, question_id, sample_index, content, created_at) "
                "VALUES (?, ?, ?, ?, 'a', 1)",
                fmt::format("{}:{}:{}", run_id, q, s), run_id, fmt::format("q{}", q), s);
          }
        }
      }
    }
    tx.commit();
  }
  probe::PlatformKeyMap keys;
  for (const auto& p : platforms::platform_catalog()) keys[std::string(p.id)] = {"k", ""};
  for (auto _ : state) {
    auto runs = probe::find_resumable_round(db.pool(), "p1", now + 10'000);
    auto summary = probe::resumable_round_json(runs, keys);
    if (runs.size() != 14) state.SkipWithError("expected 14 runs with gaps");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_ResumableRound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
