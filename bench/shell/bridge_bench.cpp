// The bridge between page and backend, over real HTTP on 127.0.0.1:
//   build/bench/bench/bench_shell --benchmark_filter=Bridge
// - BridgePingRoundTrip: one keep-alive client; median and p99 of single `ping` round trips.
// - BridgeCallsPerSecond/threads:8: eight clients calling `ping` at once; items_per_second is calls/s.
// - BridgeIdleResidentMemory: resident memory of an idle `veltora --headless` on a fresh data directory
//   (the program next to this benchmark's build tree), one second after it printed its UI line.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/bridge_server.h"

namespace {

using Clock = std::chrono::steady_clock;

veltora::BridgeServer& shared_server() {
  static auto* server = [] {
    auto* s = new veltora::BridgeServer();
    s->start();
    return s;
  }();
  return *server;
}

bool ping(httplib::Client& client, const httplib::Headers& headers) {
  auto res = client.Post("/ipc/ping", headers, "{}", "application/json");
  return res && res->status == 200;
}

void BridgePingRoundTrip(benchmark::State& state) {
  auto& server = shared_server();
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"X-Veltora-Token", server.token()}};
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!ping(client, headers)) state.SkipWithError("ping failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BridgePingRoundTrip)->Iterations(20000)->UseRealTime();

void BridgeCallsPerSecond(benchmark::State& state) {
  auto& server = shared_server();
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"X-Veltora-Token", server.token()}};
  for (auto _ : state) {
    if (!ping(client, headers)) state.SkipWithError("ping failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BridgeCallsPerSecond)->Threads(8)->Iterations(5000)->UseRealTime();

std::filesystem::path program_path() {
  // bench_shell lives in <build>/bench/<subsystem>/ or <build>/bench/; veltora in <build>/.
  auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  for (auto dir = self; dir.has_parent_path() && dir != dir.parent_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "veltora")) return dir / "veltora";
  }
  return {};
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BridgeIdleResidentMemory(benchmark::State& state) {
  const auto program = program_path();
  if (program.empty()) {
    state.SkipWithError("veltora not found next to the benchmark");
    return;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-bench-rss-XXXXXX").string();
  const std::filesystem::path data_home = mkdtemp(tmpl.data());
  const std::filesystem::path out_file = data_home / "stdout.txt";
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string xdg = "XDG_DATA_HOME=" + data_home.string();
    std::string filter = "VLTR_LOG=warn";
    std::string prog = program.string(), flag = "--headless";
    char* argv[] = {prog.data(), flag.data(), nullptr};
    char* envp[] = {xdg.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, envp) != 0) {
      state.SkipWithError("cannot start veltora");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool serving = false;
    while (!serving && Clock::now() < deadline) {
      std::ifstream in(out_file);
      std::stringstream text;
      text << in.rdbuf();
      serving = text.str().find("Veltora UI:") != std::string::npos;
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["rss_MiB"] = serving ? resident_kib(pid) / 1024.0 : -1;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!serving) state.SkipWithError("veltora did not serve");
  }
  std::filesystem::remove_all(data_home);
}
BENCHMARK(BridgeIdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
