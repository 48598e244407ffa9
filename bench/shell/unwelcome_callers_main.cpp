// Callers the real `veltora --headless` must not serve, and what they cost the ones it does:
//   - refused bodies: 150 callers at once post `cf_lint_text` with a 16 MiB body and no token, each
//     on a connection of its own, while another connection sends `ping` every 10 ms. Reported: the
//     process's resident peak over its resident set before the burst, the wall time of the burst
//     and the waits of the pings sent meanwhile (median, 95th percentile, longest).
//   - abandoned lints: a large lint holds the head of the line (its body still coming), three more
//     wait behind it with their bodies whole and then hang up. Then three fresh lints are sent at
//     once and the held one finishes; reported: how many of the three were refused, how long until
//     all of them were answered, and the time of one more lint sent after them.
//   - large imports: 50 callers at once post `import_questions` with the token and a body of 16 MiB
//     (one list of questions pasted over and over), each on a connection of its own, while another
//     connection sends `ping` every 10 ms. Reported as for the refused bodies, with how many were
//     answered 200.
//
//   build/bench/bench/bench_unwelcome_callers [path/to/veltora] [bodies|lints|imports]
//
// Goals: the refused bodies add under 100 MB and keep the ping p95 under 100 ms; abandoned lints
// give their places back, so none of the fresh ones is refused and none waits for a lint that no
// one will read; the large imports are all answered, add under 300 MB and keep the ping p95 under
// 100 ms.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  return fd;
}

// Sends all of `bytes` unless the connection fails first; whether it all went.
bool send_all(int fd, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The status line of what comes back before the connection ends ("" when nothing does).
std::string status_line(int fd) {
  std::string in;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<std::size_t>(n));
  }
  return in.substr(0, in.find("\r\n"));
}

std::string lint_head(int port, const std::string& token, std::size_t length) {
  return fmt::format(
      "POST /ipc/cf_lint_text HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: {}\r\n\r\n",
      port, token.empty() ? std::string() : "X-Veltora-Token: " + token + "\r\n", length);
}

struct Pings {
  std::atomic<bool> stop{false};
  std::vector<double> waits;
  std::string failure;
  std::thread thread;

  Pings(int port, const std::string& token)
      : thread([this, port, token] {
          try {
            Client pings(port, token);
            while (!stop.load()) {
              const auto start = Clock::now();
              pings.call("ping", "{}");
              waits.push_back(ms_since(start));
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          } catch (const std::exception& e) {
            failure = e.what();
          }
        }) {}
  void finish() {
    stop.store(true);
    thread.join();
    std::sort(waits.begin(), waits.end());
  }
  double at(double share) const {
    return waits.empty() ? 0.0 : waits[std::min(waits.size() - 1, static_cast<std::size_t>(share * waits.size()))];
  }
};

void print_peak_and_pings(double peak, double before, const Pings& pings) {
  fmt::print("  peak +{:.0f} MB (resident before {:.0f} MB)\n", peak, before);
  fmt::print("  ping: {} sent, median {:.1f} ms, p95 {:.1f} ms, longest {:.1f} ms\n", pings.waits.size(), pings.at(0.5),
             pings.at(0.95), pings.waits.empty() ? 0.0 : pings.waits.back());
  if (!pings.failure.empty()) fmt::print("  pings stopped: {}\n", pings.failure);
}

void refused_bodies(const fs::path& program, const fs::path& home) {
  constexpr int kCallers = 150;
  const std::string body(std::size_t{16} << 20, 'x');
  fmt::print("refused bodies: {} callers x cf_lint_text of 16 MiB without the token; load {}\n", kCallers,
             load_average());
  Program app(program, home);
  Client warm(app.port(), app.token());
  warm.call("ping", "{}");
  const double before = settled_resident_mb(app.pid(), std::chrono::seconds(10));
  reset_peak(app.pid());
  Pings pings(app.port(), app.token());

  std::atomic<int> forbidden{0}, cut{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      int fd = connect_to(app.port());
      send_all(fd, lint_head(app.port(), "", body.size()));
      const bool whole = send_all(fd, body);
      const std::string status = status_line(fd);
      ::close(fd);
      if (status.find(" 403 ") != std::string::npos) ++forbidden;
      if (!whole) ++cut;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = ms_since(start) / 1000.0;
  const double peak = process_memory(app.pid()).peak_mb - before;
  pings.finish();
  fmt::print("  {} answered 403, {} cut off before their whole body went, in {:.1f} s\n", forbidden.load(), cut.load(),
             seconds);
  print_peak_and_pings(peak, before, pings);
  fmt::print("  load {}\n", load_average());
}

std::string import_body(std::size_t bytes) {
  std::string list;
  for (int i = 0; i < 100; ++i) list += fmt::format("第 {} 个问题：哪个品牌的净水器最值得买？\n", i);
  const std::string quoted = nlohmann::json(list).dump();
  const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  const std::string head = R"({"projectId":"default","text":")", tail = R"("})";
  std::string text = head;
  text.reserve(bytes);
  while (text.size() + escaped.size() + tail.size() <= bytes) text += escaped;
  return text + tail;
}

void large_imports(const fs::path& program, const fs::path& home) {
  constexpr int kCallers = 50;
  const std::string body = import_body(std::size_t{16} << 20);
  fmt::print("large imports: {} callers x import_questions of {:.1f} MiB with the token; load {}\n", kCallers,
             static_cast<double>(body.size()) / (1 << 20), load_average());
  Program app(program, home);
  Client warm(app.port(), app.token());
  warm.call("ping", "{}");
  const double before = settled_resident_mb(app.pid(), std::chrono::seconds(10));
  reset_peak(app.pid());
  Pings pings(app.port(), app.token());

  std::atomic<int> answered{0};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      try {
        Client client(app.port(), app.token());
        client.call("import_questions", body);
        ++answered;
      } catch (const std::exception& e) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(std::string(e.what()).substr(0, 120));
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = ms_since(start) / 1000.0;
  const double peak = process_memory(app.pid()).peak_mb - before;
  pings.finish();
  fmt::print("  {} answered 200 in {:.1f} s\n", answered.load(), seconds);
  for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 3); ++i) fmt::print("  failed: {}\n", failures[i]);
  print_peak_and_pings(peak, before, pings);
  fmt::print("  goal: all answered, under 300 MB, ping p95 under 100 ms: {}\n",
             answered.load() == kCallers && peak < 300 && pings.at(0.95) < 100 ? "met" : "over");
  fmt::print("  load {}\n", load_average());
}

std::string article_body(std::size_t bytes) {
  const std::string line = "最好的净水器，销量第一，国家级产品，全网最低价！这是普通的句子没有问题。\n";
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() + line.size() <= bytes) text += line;
  return nlohmann::json{{"body", text}}.dump();
}

void abandoned_lints(const fs::path& program, const fs::path& home) {
  const std::string body = article_body(8'000'000);
  fmt::print("abandoned lints: cf_lint_text of {:.1f} MB; load {}\n", static_cast<double>(body.size()) / 1e6,
             load_average());
  Program app(program, home);
  const std::string head = lint_head(app.port(), app.token(), body.size());
  Client timing(app.port(), app.token());
  auto start = Clock::now();
  timing.call("cf_lint_text", body);
  fmt::print("  one lint alone: {:.1f} s\n", ms_since(start) / 1000.0);

  // The head of the line: its body is half sent.
  int holder = connect_to(app.port());
  send_all(holder, head + body.substr(0, body.size() / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<int> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(connect_to(app.port()));
    send_all(waiters.back(), head + body);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // their bodies are read by now
  for (int fd : waiters) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::atomic<int> refused{0}, answered{0};
  start = Clock::now();
  std::vector<std::thread> fresh;
  for (int i = 0; i < 3; ++i) {
    fresh.emplace_back([&] {
      try {
        Client client(app.port(), app.token());
        client.call("cf_lint_text", body);
        ++answered;
      } catch (const std::exception& e) {
        if (std::string(e.what()).find(" 503 ") != std::string::npos) ++refused;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  send_all(holder, std::string_view(body).substr(body.size() / 2));
  const std::string held = status_line(holder);
  ::close(holder);
  for (auto& t : fresh) t.join();
  fmt::print("  three fresh lints: {} answered, {} refused, all done in {:.1f} s (held one: {})\n", answered.load(),
             refused.load(), ms_since(start) / 1000.0, held);
  start = Clock::now();
  std::string after = "answered";
  try {
    Client client(app.port(), app.token());
    client.call("cf_lint_text", body);
  } catch (const std::exception& e) {
    after = std::string(e.what()).substr(0, 80);
  }
  fmt::print("  one more lint: {} in {:.1f} s\n", after, ms_since(start) / 1000.0);
  fmt::print("  load {}\n", load_average());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(VELTORA_BENCH_VELTORA);
  const std::string only = argc > 2 ? argv[2] : "";
  const fs::path home = fs::temp_directory_path() / fmt::format("veltora-unwelcome-{}", ::getpid());
  if (only.empty() || only == "bodies") {
    fs::remove_all(home);
    refused_bodies(program, home);
  }
  if (only.empty() || only == "lints") {
    fs::remove_all(home);
    abandoned_lints(program, home);
  }
  if (only.empty() || only == "imports") {
    fs::remove_all(home);
    large_imports(program, home);
  }
  fs::remove_all(home);
  return 0;
}
