// Many large lints sent at once to the real `veltora --headless`: 30 callers post `cf_lint_text` with
// an article of 15.8 MB (findings on every line) at the same moment, each on a connection of its own,
// while another connection sends `ping` every 10 ms. Reported: how many were answered and how many
// refused, the wall time, the process's resident peak over its resident set before the burst and what
// stays resident once it stops shrinking, and the waits of the pings (median, 99th percentile,
// longest).
//
//   build/bench/bench/bench_parallel_lints [path/to/veltora] [callers]
//
// Goals (release build): peak under 1 GB, under 300 MB held afterwards, every ping under 100 ms.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace veltora::bench;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string article_body(std::size_t bytes) {
  const std::string line = "最好的净水器，销量第一，国家级产品，全网最低价！这是普通的句子没有问题。\n";
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() + line.size() <= bytes) text += line;
  return nlohmann::json{{"body", text}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(VELTORA_BENCH_VELTORA);
  const int callers = argc > 2 ? std::stoi(argv[2]) : 30;
  const fs::path home = fs::temp_directory_path() / fmt::format("veltora-parallel-lints-{}", ::getpid());
  fs::remove_all(home);
  const std::string body = article_body(15'800'000);
  fmt::print("{} callers x cf_lint_text of {:.1f} MB; load {}\n", callers, static_cast<double>(body.size()) / 1e6,
             load_average());
  {
    Program app(program, home);
    Client warm(app.port(), app.token());
    warm.call("ping", "{}");
    const double before = settled_resident_mb(app.pid(), std::chrono::seconds(10));
    reset_peak(app.pid());

    std::atomic<bool> stop{false};
    std::vector<double> waits;
    std::string ping_failure;
    std::thread pinger([&] {
      try {
        Client pings(app.port(), app.token());
        while (!stop.load()) {
          const auto start = Clock::now();
          pings.call("ping", "{}");
          waits.push_back(ms_since(start));
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } catch (const std::exception& e) {
        ping_failure = e.what();  // the program went away (killed for want of memory, say)
      }
    });

    std::atomic<int> answered{0}, refused{0}, failed{0};
    std::mutex first_failure_mutex;
    std::string first_failure;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&] {
        try {
          Client client(app.port(), app.token());
          client.call("cf_lint_text", body);
          ++answered;
        } catch (const std::exception& e) {
          const std::string what = e.what();
          if (what.find("内容检查正忙") != std::string::npos) {
            ++refused;
            return;
          }
          ++failed;
          std::lock_guard lock(first_failure_mutex);
          if (first_failure.empty()) first_failure = what.substr(0, 300);
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = ms_since(start) / 1000.0;
    const double peak = process_memory(app.pid()).peak_mb - before;
    const double held = settled_resident_mb(app.pid(), std::chrono::seconds(10)) - before;
    stop.store(true);
    pinger.join();

    std::sort(waits.begin(), waits.end());
    auto at = [&](double share) {
      return waits.empty() ? 0.0 : waits[std::min(waits.size() - 1, static_cast<size_t>(share * waits.size()))];
    };
    fmt::print("  answered {}  refused {}  failed {}  in {:.1f} s\n", answered.load(), refused.load(), failed.load(),
               seconds);
    fmt::print("  peak +{:.0f} MB  held +{:.0f} MB (resident before {:.0f} MB)\n", peak, held, before);
    fmt::print("  ping: {} sent, median {:.1f} ms, p99 {:.1f} ms, longest {:.1f} ms\n", waits.size(), at(0.5),
               at(0.99), waits.empty() ? 0.0 : waits.back());
    if (!first_failure.empty()) fmt::print("  first failure: {}\n", first_failure);
    if (!ping_failure.empty()) fmt::print("  pings stopped: {}\n", ping_failure);
    fmt::print("  load {}\n", load_average());
  }
  fs::remove_all(home);
  return 0;
}
