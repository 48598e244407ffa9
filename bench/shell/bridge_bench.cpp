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
// - BridgeParallelUploads: 200 uploads of 10 MiB at once to `veltora --headless` (POST /files, each
//   client waits 300 ms after its headers for an early answer before it sends the body): stored,
//   refused_early (answered before the whole body was sent), refused_after_body, rss_growth_MiB of the
//   program at the peak and rss_after_MiB once all are answered.
// - BridgePdfSavesAtOnce: 13 different report previews saved as PDF at once through the bridge, with
//   Debian's chromium: peak_browser_processes (the program's descendants), peak_browser_pss_MiB and
//   peak_browser_rss_MiB (their proportional and plain resident sets summed), saved, and the time until
//   the last save is answered.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/bridge_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first caller builds and starts the server. C++ makes the initialisation of a local static
// thread-safe, so the eight threads of BridgeCallsPerSecond can arrive together and still get one
// running server. It is never deleted, so it outlives each benchmark that holds a reference to it.
veltora::BridgeServer& shared_server() {
  static auto* server = [] {
    auto* s = new veltora::BridgeServer();
    s->start();
    return s;
  }();
  return *server;
}

// No answer at all and any status other than 200 both come back as false. The caller owns the
// client, so its connection can be reused from one ping to the next.
bool ping(httplib::Client& client, const httplib::Headers& headers) {
  auto res = client.Post("/ipc/ping", headers, "{}", "application/json");
  return res && res->status == 200;
}

void BridgePingRoundTrip(benchmark::State& state) {
  auto& server = shared_server();
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  // With Nagle's algorithm left on, a small write could wait for the acknowledgement of the one
  // before it, and that wait would show up in the round trip.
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
    // The samples are sorted, so the index picks the percentile: 20,000 samples give 20000 * 99 /
    // 100 = 19800, which leaves 199 samples above it. Multiplying comes first because 99 / 100
    // alone is 0 in integers. One sample gives index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
// A fixed iteration count keeps the number of samples behind the percentiles the same from run to
// run.
BENCHMARK(BridgePingRoundTrip)->Iterations(20000)->UseRealTime();

// Returns a connected, blocking IPv4 loopback socket that the caller must close, or -1 when either
// the socket or the connection fails. Close-on-exec keeps these descriptors out of the programs
// that HeadlessProgram spawns.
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
  // Failed opens are stored as -1 too, so the first 1,000 entries are the idle connections
  // whatever happens. The count below and the closing loop rely on that.
  for (int i = 0; i < 1000; ++i) sockets.push_back(open_socket(server.port()));
  int streams = 0;
  for (int i = 0; i < 200; ++i) {
    int fd = open_socket(server.port());
    const std::string request = "GET /events?token=" + server.token() + " HTTP/1.1\r\n" + host + "\r\n";
    // "HTTP/1.1 200" is exactly 12 bytes. MSG_WAITALL waits for all of them unless the connection
    // ends or fails, and a shorter read does not count as a stream. The array has no terminating
    // zero, hence the explicit length in the comparison. Waiting here also means each counted
    // stream has been answered before the timed loop begins.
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
  // The sockets are closed only after the last timed ping, so the load lasts for the whole
  // measurement.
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

// Runs once in each benchmark thread, each with a client and connection of its own; only the
// server is shared.
void BridgeCallsPerSecond(benchmark::State& state) {
  auto& server = shared_server();
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"X-Veltora-Token", server.token()}};
  for (auto _ : state) {
    if (!ping(client, headers)) state.SkipWithError("ping failed");
  }
  // Each thread reports its own iterations and the library adds them up: 8 threads of 5,000 calls
  // make 40,000 items.
  state.SetItemsProcessed(state.iterations());
}
// The rate has to be taken over wall time: these threads spend much of a call blocked on the
// socket, which CPU time leaves out.
BENCHMARK(BridgeCallsPerSecond)->Threads(8)->Iterations(5000)->UseRealTime();

std::filesystem::path program_path() {
  // bench_shell lives in <build>/bench/<subsystem>/ or <build>/bench/; veltora in <build>/.
  auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // Climbs from the executable's own folder, so the working directory does not matter, and the
  // nearest match wins. From build/bench/bench it tries that folder, then build/bench, then build.
  // The loop ends before testing the root folder, and an empty path then tells start() that
  // nothing was found.
  for (auto dir = self; dir.has_parent_path() && dir != dir.parent_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "veltora")) return dir / "veltora";
  }
  return {};
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmRSS:   51200 kB": stol skips the blanks and stops at the unit. A
    // process that has gone has no such line and gives -1, which can never beat the sampler's
    // starting peak of 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// `veltora --headless` on a fresh data folder, with its address read from the UI line.
struct HeadlessProgram {
  std::filesystem::path data_home;
  // The destructor signals only a pid above 0. This matters because kill() with -1 would address
  // every process the user may signal.
  pid_t pid = -1;
  int port = 0;
  std::string token;

  // Spawns the program, then polls its redirected output until the complete address line is there,
  // for at most 60 seconds. On false the object may already own a folder or a running process; the
  // destructor clears up either. Entries of `extra_env` have the form NAME=value.
  bool start(const std::vector<std::string>& extra_env = {}) {
    const auto program = program_path();
    if (program.empty()) return false;
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-bench-load-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in the string's own buffer, so `tmpl` must be
    // modifiable.
    data_home = mkdtemp(tmpl.data());
    const std::filesystem::path out_file = data_home / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file and not a pipe, so the program cannot block on a full pipe that nobody
    // drains. Mode 0600 keeps the token in that output readable by the owner alone.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string xdg = "XDG_DATA_HOME=" + data_home.string();
    std::string filter = "VLTR_LOG=warn";
    std::string prog = program.string(), flag = "--headless";
    char* argv[] = {prog.data(), flag.data(), nullptr};
    // This list is the program's whole environment; nothing is inherited from the benchmark. A
    // case that needs PATH, as the PDF one does, has to pass it in.
    std::vector<std::string> env_strings{xdg, filter};
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    // The pointers refer into `env_strings`, so the list must be complete before this loop: a
    // later insertion could move the strings and leave the pointers dangling.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, so 0 is the one value that
    // means success.
    const bool spawned = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, envp.data()) == 0;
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
      // The line break after the token is required because the file may be read while the line is
      // half written; without that check a cut-off token could be taken as the real one.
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

  // The order matters: the program is told to stop and waited for before its folder goes, so it
  // cannot write into a tree that is being deleted. waitpid also reaps the child. There is no time
  // limit on that wait.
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

  // The thread is started in the constructor body, once both atomics are initialised, since it
  // reads them straight away.
  explicit ResidentSampler(pid_t p) : pid(p) {
    thread = std::thread([this] {
      while (!done.load()) {
        const long now = resident_kib(pid);
        // A separate load and store is enough here because this thread is the only writer of the
        // peak.
        if (now > peak_kib.load()) peak_kib.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // The join must come before the members go: the thread still uses them, and destroying a
  // joinable std::thread ends the process. Declare a sampler after its HeadlessProgram, so that it
  // stops before the pid it watches is gone.
  ~ResidentSampler() {
    done = true;
    thread.join();
  }
};

// One download read to its end into a small buffer; the bytes received.
std::uint64_t download_all(int port, const std::string& token, const std::filesystem::path& file) {
  int fd = open_socket(port);
  if (fd < 0) return 0;
  // "Connection: close" lets the read loop take the end of the stream as the end of the file,
  // without parsing Content-Length. The path is percent-encoded because it travels in the query.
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
      // True until the blank line has been found. After that `head` is cut to end with it, so
      // later reads skip this block and count in full.
      if (head.size() < 4 || !head.ends_with("\r\n\r\n")) {
        const std::size_t before = head.size();
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // Tells how much of this read still belonged to the headers. With 300 bytes held from
        // earlier reads and the headers ending at byte 350, end + 4 - before is 50, so a read of
        // 1,000 bytes counts 950. Searching the joined text also finds a blank line split across
        // two reads.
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
  // 1536 MiB is 1,610,612,736 bytes. Three of them exceed 32 bits, hence the 64-bit type and
  // suffix.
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
      // Sets the length without writing data, so the files take almost no disk space and read back
      // as zeros. resize_file needs an existing file, which is why an empty one is created first.
      std::filesystem::resize_file(files.back(), kFileBytes);  // sparse
    }
    httplib::Client client("127.0.0.1", program.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers headers{{"X-Veltora-Token", program.token}};
    // Opens the connection and gets the first request over with before the baseline is read, so
    // neither counts as growth caused by the downloads.
    ping(client, headers);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = resident_kib(program.pid);
    ResidentSampler sampler(program.pid);

    const auto began = Clock::now();
    // Set to 3 before a thread exists; counting up from 0 as they start could let the ping loop
    // see 0 and end at once.
    std::atomic<int> running{3};
    std::atomic<std::uint64_t> received{0};
    std::vector<std::thread> downloads;
    for (const auto& file : files) {
      downloads.emplace_back([&, file] {
        // The bytes are added before the counter drops, and a failed download adds what it got, so
        // the exact total checked below shows any shortfall.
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
// Manual time reports only what SetIterationTime was given, which leaves out starting the program,
// making the files and shutting down. The other manual-time cases work the same way.
BENCHMARK(BridgeDownloadsUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BridgeDeepBodiesRefused(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessProgram program;
    if (!program.start()) {
      state.SkipWithError("veltora did not serve");
      break;
    }
    // The brackets are never closed, so this cannot be valid JSON. Its size is 8 + 16,777,116 + 1
    // = 16,777,125 bytes, 91 short of 16 MiB.
    const std::string body = R"({"body":)" + std::string((16u << 20) - 100, '[') + "}";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Read before the single call, so the growth figures for the eight also include whatever that
    // first body left resident.
    const long before = resident_kib(program.pid);
    {
      httplib::Client client("127.0.0.1", program.port);
      // Up to two minutes for an answer. If that runs out the result is empty, which counts as not
      // refused.
      client.set_read_timeout(120, 0);
      const auto began = Clock::now();
      auto res = client.Post("/ipc/cf_lint_text", {{"X-Veltora-Token", program.token}}, body, "application/json");
      state.counters["one_refused_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      if (!res || res->status != 400) state.SkipWithError("the body was not refused");
    }
    std::atomic<int> refused{0};
    double refused_ms = 0;
    {
      // The inner block limits the sampler to the eight calls; it has stopped before the pause and
      // the `rss_after_MiB` reading.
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
    // The library expects seconds here, whatever unit is shown.
    state.SetIterationTime(refused_ms / 1000.0);
  }
}
BENCHMARK(BridgeDeepBodiesRefused)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first line's status code of an HTTP answer read until the server closes (0: none).
int answer_status(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    // Both a closed connection and an error, such as a reset, end the loop, and what arrived
    // before it is still parsed. It relies on the server closing, which upload_raw asks for with
    // "Connection: close".
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // The code starts after the 9 characters of "HTTP/1.1 ": "HTTP/1.1 413 ..." gives 413. The
  // length check ensures three characters are there.
  return text.starts_with("HTTP/1.1 ") && text.size() >= 12 ? std::atoi(text.c_str() + 9) : 0;
}

// poll also reports a hang-up or an error, so true can mean a closed connection as well as waiting
// data; the status read afterwards tells them apart. With 0 milliseconds it checks and returns at
// once.
bool readable_within(int fd, int millis) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, millis) > 0;
}

struct UploadOutcome {
  int status = 0;
  bool early = false;  // the answer came before the whole body was sent
};

// Works on a bare socket so that it can pause between headers and body and look for an answer
// between chunks. The status stays 0 when connecting or sending the headers fails.
UploadOutcome upload_raw(int port, const std::string& token, const std::string& name, const std::string& body) {
  UploadOutcome out;
  const int fd = open_socket(port);
  if (fd < 0) return out;
  const std::string head = "POST /files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Veltora-Token: " + token + "\r\nX-Veltora-File-Name: " + name +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return out;
  }
  out.early = readable_within(fd, 300);
  for (std::size_t sent = 0; !out.early && sent < body.size();) {
    const std::size_t chunk = std::min<std::size_t>(256 * 1024, body.size() - sent);
    // The kernel may take less than the chunk, so `sent` advances by the returned count. Without
    // MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and end the
    // benchmark. A failed send only leaves the loop, as an answer may still be waiting to be read.
    const ssize_t n = ::send(fd, body.data() + sent, chunk, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    // No check after the last piece: 10 MiB goes out in 40 full chunks of 256 KiB, and an answer
    // after the fortieth is the ordinary one. "Sent" means handed to the kernel, not read by the
    // server.
    if (sent < body.size() && readable_within(fd, 0)) out.early = true;
  }
  out.status = answer_status(fd);
  ::close(fd);
  return out;
}

void BridgeParallelUploads(benchmark::State& state) {
  constexpr int kUploads = 200;
  // One body shared by all the threads; a copy for each would take about 2,000 MiB in the
  // benchmark itself.
  const std::string body(10u << 20, 'u');
  for (auto _ : state) {
    HeadlessProgram program;
    if (!program.start()) {
      state.SkipWithError("veltora did not serve");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = resident_kib(program.pid);
    std::atomic<int> stored{0}, refused_early{0}, refused_late{0}, failed{0};
    double seconds = 0;
    {
      ResidentSampler sampler(program.pid);
      const auto began = Clock::now();
      std::vector<std::thread> uploads;
      for (int i = 0; i < kUploads; ++i) {
        uploads.emplace_back([&, i] {
          const UploadOutcome got = upload_raw(program.port, program.token, "u" + std::to_string(i) + ".bin", body);
          // Each upload lands in exactly one of the four counters, so they add up to 200. A 200
          // counts as stored whether or not it came early, and status 0 ends up in `failed`.
          if (got.status == 200) {
            ++stored;
          } else if (got.status >= 400 && got.early) {
            ++refused_early;
          } else if (got.status >= 400) {
            ++refused_late;
          } else {
            ++failed;
          }
        });
      }
      for (auto& t : uploads) t.join();
      seconds = std::chrono::duration<double>(Clock::now() - began).count();
      state.counters["rss_growth_MiB"] = static_cast<double>(sampler.peak_kib.load() - before) / 1024.0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    state.counters["rss_after_MiB"] = static_cast<double>(resident_kib(program.pid) - before) / 1024.0;
    state.counters["stored"] = stored.load();
    state.counters["refused_early"] = refused_early.load();
    state.counters["refused_after_body"] = refused_late.load();
    state.counters["no_answer"] = failed.load();
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BridgeParallelUploads)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The two sums differ in shared pages: a 100 MiB region mapped by just four of these processes
// adds 100 MiB to the proportional sum but up to 400 MiB to the plain one.
struct ProcessTreeUse {
  int processes = 0;
  long pss_kib = 0;
  long rss_kib = 0;
};

// `field` includes the colon, so "Pss:" does not match "Pss_Anon:". A missing file or field gives
// 0, not -1, so a process that ends during the scan does not distort the sums.
long status_field_kib(const std::string& file, std::string_view field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

// Every descendant of `root` (not root itself), with their memory summed.
ProcessTreeUse descendants_use(pid_t root) {
  // Two passes: first the parent of each process is recorded, then each one is followed upwards.
  // The walk needs the whole map, as /proc may list a child before its parent.
  std::unordered_map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may itself hold spaces or brackets, so the last ")" marks its end.
    // From "42 (a) b) S 7 ..." the text after it is "S 7 ...", giving state S and parent 7. A
    // process that has just ended yields no text and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char st = 0;
    pid_t ppid = 0;
    rest >> st >> ppid;
    parent[static_cast<pid_t>(std::stol(name))] = ppid;
  }
  ProcessTreeUse use;
  for (const auto& [pid, ppid] : parent) {
    pid_t up = ppid;
    // With root 100, 200 under 100 and 300 under 200, the walk for 300 goes from 200 to 100 and
    // stops as a descendant. Reaching 0, 1 or an unknown parent ends it as unrelated. The limit of
    // 64 steps guarantees an end even if pids reused during the scan form a loop.
    for (int depth = 0; depth < 64 && up > 1 && up != root; ++depth) {
      auto it = parent.find(up);
      up = it == parent.end() ? 0 : it->second;
    }
    if (up != root) continue;
    ++use.processes;
    const std::string dir = "/proc/" + std::to_string(pid);
    use.pss_kib += status_field_kib(dir + "/smaps_rollup", "Pss:");
    use.rss_kib += status_field_kib(dir + "/status", "VmRSS:");
  }
  return use;
}

std::string report_page(int n) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>GEO 可见性诊断报告 - 品牌" +
                     std::to_string(n) + "</title></head><body><h1>报告 " + std::to_string(n) + "</h1>";
  page += "<svg width=\"600\" height=\"200\">";
  for (int i = 0; i < 60; ++i) {
    // The y value is 200 minus the height, so each bar stands on the bottom edge: bar 6 has height
    // 222 % 200 = 22 and y 178. Sixty bars at steps of 10 fill the width of 600.
    page += "<rect x=\"" + std::to_string(i * 10) + "\" y=\"" + std::to_string(200 - (i * 37) % 200) +
            "\" width=\"8\" height=\"" + std::to_string((i * 37) % 200) + "\" fill=\"#0e6bd8\"/>";
  }
  page += "</svg>";
  for (int i = 0; i < 400; ++i) page += "<p>第 " + std::to_string(i) + " 段：各平台回答中提及品牌的次数、排名与情感。</p>";
  return page + "</body></html>";
}

void BridgePdfSavesAtOnce(benchmark::State& state) {
  constexpr int kReports = 13;
  for (auto _ : state) {
    HeadlessProgram program;
    if (!program.start({"PATH=/usr/bin:/bin"})) {
      state.SkipWithError("veltora did not serve");
      break;
    }
    std::filesystem::create_directories(program.reports());
    httplib::Client client("127.0.0.1", program.port);
    client.set_read_timeout(600, 0);
    const httplib::Headers headers{{"X-Veltora-Token", program.token}};
    std::vector<std::string> saves;
    for (int i = 0; i < kReports; ++i) {
      const auto file = program.reports() / ("report-品牌" + std::to_string(i) + "-20260101-080000.html");
      // The temporary stream closes at the end of this statement, so the whole page is on disk
      // before the preview is requested.
      std::ofstream(file, std::ios::binary) << report_page(i);
      auto res = client.Post("/ipc/open_report_preview", headers,
                             nlohmann::json{{"path", file.string()}}.dump(), "application/json");
      if (!res || res->status != 200) {
        state.SkipWithError("open_report_preview failed");
        return;
      }
      const std::string address = nlohmann::json::parse(res->body).get<std::string>();
      // The answer is a JSON string; its last path segment is swapped for the save command, so
      // ".../x/page.html" becomes ".../x/__save_pdf__".
      saves.push_back(address.substr(0, address.rfind('/') + 1) + "__save_pdf__");
    }
    std::atomic<bool> done{false};
    // Needs no lock: only the sampler thread writes it, and it is read after the join. Each
    // maximum is kept separately, so the three peaks may come from different moments.
    ProcessTreeUse peak;
    std::thread sampler([&] {
      while (!done.load()) {
        const ProcessTreeUse now = descendants_use(program.pid);
        peak.processes = std::max(peak.processes, now.processes);
        peak.pss_kib = std::max(peak.pss_kib, now.pss_kib);
        peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::atomic<int> saved{0};
    const auto began = Clock::now();
    std::vector<std::thread> savers;
    for (const auto& address : saves) {
      savers.emplace_back([&, address] {
        httplib::Client c("127.0.0.1", program.port);
        c.set_read_timeout(600, 0);
        auto res = c.Get(address);
        // Status 200 alone does not count as saved; the answer must also carry "ok" as true.
        if (res && res->status == 200 && nlohmann::json::parse(res->body, nullptr, false).value("ok", false)) ++saved;
      });
    }
    for (auto& t : savers) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    done = true;
    sampler.join();
    state.counters["saved"] = saved.load();
    state.counters["peak_browser_processes"] = peak.processes;
    state.counters["peak_browser_pss_MiB"] = static_cast<double>(peak.pss_kib) / 1024.0;
    state.counters["peak_browser_rss_MiB"] = static_cast<double>(peak.rss_kib) / 1024.0;
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BridgePdfSavesAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
