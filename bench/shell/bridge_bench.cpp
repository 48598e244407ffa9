// The bridge between page and backend, over real HTTP on 127.0.0.1:
//   build/bench/bench/bench_shell --benchmark_filter=Bridge
// - BridgePingRoundTrip: one keep-alive client; median and p99 of single `ping` round trips.
// - BridgeCallsPerSecond/threads:8: eight clients calling `ping` at once; items_per_second is calls/s.
// - BridgePingUnderLoad: the same round trips while 1,000 idle TCP connections and 200 open event
//   streams sit on the server; p99_us is the figure to keep under 10 ms.
// - BridgeIdleResidentMemory: resident memory of an idle `veltora --headless` on a fresh data directory
//   (the program next to this benchmark's build tree), one second after it printed its UI line.
// - BridgeDownloadsUnderLoad: three 1.5 GB downloads (sparse files in reports/) from `veltora --headless`
//   at once, read as fast as the client can, while one client pings: ping_max_ms and ping_p99_ms (goal
//   under 50 ms), rss_growth_MiB of the program over its resident set before (goal under 64 MiB).
// - BridgeDeepBodiesRefused: eight 16 MB bodies of nested brackets at once to the command with the
//   largest body cap: refused_ms until the last is answered, rss_growth_MiB at the peak and
//   rss_after_MiB over the start once they are answered.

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
#include <atomic>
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

// `veltora --headless` on a fresh data folder, with its address read from the UI line.
struct HeadlessProgram {
  std::filesystem::path data_home;
  pid_t pid = -1;
  int port = 0;
  std::string token;

  bool start() {
    const auto program = program_path();
    if (program.empty()) return false;
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-bench-load-XXXXXX").string();
    data_home = mkdtemp(tmpl.data());
    const std::filesystem::path out_file = data_home / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string xdg = "XDG_DATA_HOME=" + data_home.string();
    std::string filter = "VLTR_LOG=warn";
    std::string prog = program.string(), flag = "--headless";
    char* argv[] = {prog.data(), flag.data(), nullptr};
    char* envp[] = {xdg.data(), filter.data(), nullptr};
    const bool spawned = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, envp) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      std::ifstream in(out_file);
      std::stringstream text;
      text << in.rdbuf();
      const std::string out = text.str();
      const auto at = out.find("http://127.0.0.1:");
      const auto hash = out.find("/#token=");
      if (at != std::string::npos && hash != std::string::npos && out.find('\n', hash) != std::string::npos) {
        port = std::stoi(out.substr(at + 17));
        token = out.substr(hash + 8, 64);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path reports() const { return data_home / "veltora" / "reports"; }

  ~HeadlessProgram() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!data_home.empty()) std::filesystem::remove_all(data_home);
  }
};

void BridgeIdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessProgram program;
    if (!program.start()) {
      state.SkipWithError("veltora did not serve");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["rss_MiB"] = resident_kib(program.pid) / 1024.0;
  }
}
BENCHMARK(BridgeIdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Samples the program's resident set every few milliseconds; `peak_kib` is the highest seen.
struct ResidentSampler {
  pid_t pid;
  std::atomic<long> peak_kib{0};
  std::atomic<bool> done{false};
  std::thread thread;

  explicit ResidentSampler(pid_t p) : pid(p) {
    thread = std::thread([this] {
      while (!done.load()) {
        const long now = resident_kib(pid);
        if (now > peak_kib.load()) peak_kib.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ResidentSampler() {
    done = true;
    thread.join();
  }
};

// One download read to its end into a small buffer; the bytes received.
std::uint64_t download_all(int port, const std::string& token, const std::filesystem::path& file) {
  int fd = open_socket(port);
  if (fd < 0) return 0;
  const std::string request = "GET /files?path=" + httplib::detail::encode_query_param(file.string()) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Veltora-Token: " + token + "\r\nConnection: close\r\n\r\n";
  std::uint64_t got = 0;
  std::string head;  // up to the blank line, not counted
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      std::size_t body_from = 0;
      if (head.size() < 4 || !head.ends_with("\r\n\r\n")) {
        const std::size_t before = head.size();
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        body_from = end + 4 - before;
        head.resize(end + 4);
      }
      got += static_cast<std::uint64_t>(n) - body_from;
    }
  }
  ::close(fd);
  return got;
}

void BridgeDownloadsUnderLoad(benchmark::State& state) {
  constexpr std::uint64_t kFileBytes = 1536ull << 20;
  for (auto _ : state) {
    HeadlessProgram program;
    if (!program.start()) {
      state.SkipWithError("veltora did not serve");
      break;
    }
    std::filesystem::create_directories(program.reports());
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 3; ++i) {
      files.push_back(program.reports() / ("big-" + std::to_string(i) + ".bin"));
      { std::ofstream create(files.back(), std::ios::binary); }
      std::filesystem::resize_file(files.back(), kFileBytes);  // sparse
    }
    httplib::Client client("127.0.0.1", program.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers headers{{"X-Veltora-Token", program.token}};
    ping(client, headers);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = resident_kib(program.pid);
    ResidentSampler sampler(program.pid);

    const auto began = Clock::now();
    std::atomic<int> running{3};
    std::atomic<std::uint64_t> received{0};
    std::vector<std::thread> downloads;
    for (const auto& file : files) {
      downloads.emplace_back([&, file] {
        received += download_all(program.port, program.token, file);
        --running;
      });
    }
    std::vector<double> millis;
    while (running.load() > 0) {
      const auto start = Clock::now();
      if (!ping(client, headers)) state.SkipWithError("ping failed");
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : downloads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (received.load() != 3 * kFileBytes) state.SkipWithError("a download came short");
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
      state.counters["ping_max_ms"] = millis.back();
      state.counters["ping_p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
      state.counters["pings"] = static_cast<double>(millis.size());
    }
    state.counters["rss_growth_MiB"] = static_cast<double>(sampler.peak_kib.load() - before) / 1024.0;
    state.counters["download_MiB_per_s"] = static_cast<double>(received.load()) / (1 << 20) / seconds;
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BridgeDownloadsUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BridgeDeepBodiesRefused(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessProgram program;
    if (!program.start()) {
      state.SkipWithError("veltora did not serve");
      break;
    }
    const std::string body = R"({"body":)" + std::string((16u << 20) - 100, '[') + "}";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = resident_kib(program.pid);
    {
      httplib::Client client("127.0.0.1", program.port);
      client.set_read_timeout(120, 0);
      const auto began = Clock::now();
      auto res = client.Post("/ipc/cf_lint_text", {{"X-Veltora-Token", program.token}}, body, "application/json");
      state.counters["one_refused_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      if (!res || res->status != 400) state.SkipWithError("the body was not refused");
    }
    std::atomic<int> refused{0};
    double refused_ms = 0;
    {
      ResidentSampler sampler(program.pid);
      const auto began = Clock::now();
      std::vector<std::thread> callers;
      for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
          httplib::Client client("127.0.0.1", program.port);
          client.set_read_timeout(120, 0);
          auto res = client.Post("/ipc/cf_lint_text", {{"X-Veltora-Token", program.token}}, body, "application/json");
          if (res && res->status == 400) ++refused;
        });
      }
      for (auto& t : callers) t.join();
      refused_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      state.counters["rss_growth_MiB"] = static_cast<double>(sampler.peak_kib.load() - before) / 1024.0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (refused.load() != 8) state.SkipWithError("not every body was refused");
    state.counters["refused_ms"] = refused_ms;
    state.counters["rss_after_MiB"] = static_cast<double>(resident_kib(program.pid) - before) / 1024.0;
    state.SetIterationTime(refused_ms / 1000.0);
  }
}
BENCHMARK(BridgeDeepBodiesRefused)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
