// The bridge between page and backend, over real HTTP on 127.0.0.1:
//   build/bench/bench/bench_shell --benchmark_filter=Bridge
// - BridgePingRoundTrip: one keep-alive client; median and p99 of single `ping` round trips.
// - BridgeCallsPerSecond/threads:8: eight clients calling `ping` at once; items_per_second is calls/s.
// - BridgePingUnderLoad: the same round trips while 1,000 idle TCP connections and 200 open event
//   streams sit on the server; p99_us is the figure to keep under 10 ms.
// - BridgeIdleResidentMemory: resident memory of an idle `veltora --headless` on a fresh data directory
//   (the program next to this benchmark's build tree), one second after it printed its UI line.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

int open_socket(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void BridgePingUnderLoad(benchmark::State& state) {
  auto& server = shared_server();  // its start raised this process's descriptor limit
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  std::vector<int> sockets;
  for (int i = 0; i < 1000; ++i) sockets.push_back(open_socket(server.port()));
  int streams = 0;
  for (int i = 0; i < 200; ++i) {
    int fd = open_socket(server.port());
    const std::string request = "GET /events?token=" + server.token() + " HTTP/1.1\r\n" + host + "\r\n";
    char head[12] = {};
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
        ::recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head && std::string(head, 12) == "HTTP/1.1 200") {
      ++streams;
    }
    sockets.push_back(fd);
  }
  const auto idle = std::count_if(sockets.begin(), sockets.begin() + 1000, [](int fd) { return fd >= 0; });
  if (idle != 1000 || streams != 200) state.SkipWithError("could not open every connection and stream");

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
  for (int fd : sockets) {
    if (fd >= 0) ::close(fd);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.counters["idle_connections"] = static_cast<double>(idle);
  state.counters["event_streams"] = streams;
}
BENCHMARK(BridgePingUnderLoad)->Iterations(5000)->UseRealTime();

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
