// The real program under hostile and careless callers: arguments nested deep enough to overflow a
// recursive copy, lying or oversized requests, connections that never finish a request, a crowd of
// event streams, more connections than the open-files limit allows, a port held by another process,
// and a data folder left open to others.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_run.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessRun;
using testing::read_file;
using testing::run_headless;
using testing::TempDir;

struct Answer {
  int status = 0;
  json body;
};

Answer post(const HeadlessRun& run, const std::string& name, const std::string& body) {
  httplib::Client c("127.0.0.1", run.port);
  c.set_read_timeout(60, 0);
  auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", run.token}}, body, "application/json");
  if (!res) return {0, "no answer"};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// A connected socket to the program; reads give up after `wait_seconds` so a failing check cannot hang.
int connect_to(int port, int wait_seconds = 60) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{wait_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the server sends until it closes the connection (or the read wait runs out: "<open>").
std::string read_until_closed(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return out;
    if (n < 0) return out + "<open>";
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(HostileCallers, DeepArgumentsAndLyingRequestsAreRefusedAndTheProgramServesOn) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  Answer calibration, generation, shallow, pong;
  std::string negative_length, oversized, bridge_file;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
      [&](const HeadlessRun& r) {
        const std::string deep = nested_arrays(200000);
        calibration = post(r, "submit_calibration",
                           R"({"projectId":"default","provider":"qwen","entries":)" + deep + "}");
        generation = post(r, "ai_generate_questions",
                          R"({"projectId":"default","taskId":"t","spec":)" + deep + "}");
        shallow = post(r, "submit_calibration",
                       R"({"projectId":"default","provider":"qwen","entries":)" + nested_arrays(64) + "}");

        const std::string host = "Host: 127.0.0.1:" + std::to_string(r.port) + "\r\n";
        int fd = connect_to(r.port);
        send_text(fd, "POST /ipc/ping HTTP/1.1\r\n" + host + "X-Veltora-Token: " + r.token +
                          "\r\nContent-Length: -1\r\n\r\n");
        negative_length = read_until_closed(fd);
        ::close(fd);
        fd = connect_to(r.port);
        send_text(fd, "POST /ipc/ping HTTP/1.1\r\n" + host + "X-Veltora-Token: " + r.token +
                          "\r\nContent-Length: 1073741824\r\n\r\n");
        oversized = read_until_closed(fd);
        ::close(fd);

        pong = post(r, "ping", "{}");
        bridge_file = read_file(data / "bridge.json");
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;

  EXPECT_EQ(calibration.status, 400);
  EXPECT_EQ(calibration.body, "invalid args `entries` for command `submit_calibration`: recursion limit exceeded");
  EXPECT_EQ(generation.status, 400);
  EXPECT_EQ(generation.body, "invalid args `spec` for command `ai_generate_questions`: recursion limit exceeded");
  // Within the limit the handler gets the value and judges it itself.
  EXPECT_NE(shallow.status, 0);
  EXPECT_EQ(shallow.body.dump().find("recursion"), std::string::npos) << shallow.body;

  // Answered at once and closed, not left waiting for a body that never comes.
  EXPECT_TRUE(negative_length.starts_with("HTTP/1.1 400 ")) << negative_length;
  EXPECT_EQ(negative_length.find("<open>"), std::string::npos);
  EXPECT_TRUE(oversized.starts_with("HTTP/1.1 413 ")) << oversized;
  EXPECT_EQ(oversized.find("<open>"), std::string::npos);

  EXPECT_EQ(pong.body, "pong");
  EXPECT_NE(bridge_file.find(run.token), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "panic.log"));
}

TEST(HostileCallers, IdleConnectionsAndEventStreamsDoNotHoldCommandsUp) {
  TempDir tmp;
  Answer pong;
  int streams_open = 0, refused_streams = 0;
  std::string half_request;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
      [&](const HeadlessRun& r) {
        const std::string host = "Host: 127.0.0.1:" + std::to_string(r.port) + "\r\n";
        std::vector<int> sockets;
        // More event streams than any worker pool of the old kind had threads, and a crowd of
        // connections that stop in the middle of a request line.
        for (int i = 0; i < 100; ++i) {
          int fd = connect_to(r.port);
          send_text(fd, "GET /events?token=" + r.token + " HTTP/1.1\r\n" + host + "\r\n");
          char head[12] = {};
          if (::recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head && std::string(head, 12) == "HTTP/1.1 200") {
            ++streams_open;
          }
          sockets.push_back(fd);
        }
        for (int i = 0; i < 20; ++i) {
          int fd = connect_to(r.port);
          send_text(fd, "GET /events?token=nope HTTP/1.1\r\n" + host + "\r\n");
          char head[12] = {};
          if (::recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head && std::string(head, 12) == "HTTP/1.1 403") {
            ++refused_streams;
          }
          sockets.push_back(fd);
        }
        int half = -1;
        for (int i = 0; i < 200; ++i) {
          int fd = connect_to(r.port);
          send_text(fd, "POST /ipc/pi");
          sockets.push_back(fd);
          if (half < 0) half = fd;
        }
        pong = post(r, "ping", "{}");
        // A request that never arrives whole is answered and let go by the server.
        half_request = read_until_closed(half);
        for (int fd : sockets) ::close(fd);
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(streams_open, 100);
  EXPECT_EQ(refused_streams, 20);
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, "pong");
  EXPECT_TRUE(half_request.starts_with("HTTP/1.1 408 ")) << half_request;
  EXPECT_EQ(half_request.find("<open>"), std::string::npos);
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// The day's log file of a run, whole ("" before it exists).
std::string log_text(const fs::path& data) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "logs", ec)) {
    if (entry.path().filename().string().starts_with("app.log.")) return read_file(entry.path());
  }
  return "";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Under a small open-files limit, connections that never send a request (and here never time out)
// give way, oldest first, to a caller with a real request.
TEST(HostileCallers, IdleConnectionsGiveWayNearTheOpenFilesLimit) {
  TempDir tmp;
  Answer pong;
  std::string oldest, newest;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string(), "VELTORA_TEST_REQUEST_TIMEOUT_MS=600000"},
      {"--headless"},
      [&](const HeadlessRun& r) {
        std::vector<int> sockets;
        for (int i = 0; i < 400; ++i) sockets.push_back(connect_to(r.port));
        pong = post(r, "ping", "{}");
        oldest = read_until_closed(sockets.front());
        for (int fd : sockets) ::close(fd);
      },
      SIGTERM, /*open_files=*/256);
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, "pong");
  // Closed by the server without an answer, long before its time-out.
  EXPECT_EQ(oldest, "");
  EXPECT_LE(count_of(run.out, "本地服务接受连接失败"), 1u) << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// With every descriptor held by downloads whose readers stopped reading (never closed for room, and
// each holding its file too), accepting fails until they are let go: the failure is logged once for
// the whole streak, and its end once.
TEST(HostileCallers, AcceptFailuresAreLoggedOncePerStreak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes open pipes for checks of their own (the type check of a virtual call
  // among them) and end the program when they cannot.
  GTEST_SKIP() << "a program out of descriptors is checked in plain builds only";
#endif
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  const fs::path large = data / "reports" / "large.bin";
  fs::create_directories(large.parent_path());
  {
    std::ofstream create(large, std::ios::binary);
  }
  fs::resize_file(large, std::uintmax_t{256} << 20);  // sparse: far more than the sockets' buffers hold
  bool failed_logged = false, recovered_logged = false;
  Answer pong;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
      [&](const HeadlessRun& r) {
        const std::string request = "GET /files?path=" + large.string() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(r.port) + "\r\nX-Veltora-Token: " + r.token + "\r\n\r\n";
        std::vector<int> sockets;
        for (int i = 0; i < 160; ++i) {
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const int small = 4096;  // the kernel holds little of each download
          ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_port = htons(static_cast<uint16_t>(r.port));
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
          send_text(fd, request);
          sockets.push_back(fd);
        }
        failed_logged = testing::eventually([&] { return log_text(data).find("本地服务接受连接失败") != std::string::npos; });
        // A streak of about ten retries.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int fd : sockets) ::close(fd);
        pong = post(r, "ping", "{}");
        recovered_logged = testing::eventually([&] { return log_text(data).find("本地服务已恢复接受连接") != std::string::npos; });
      },
      SIGTERM, /*open_files=*/128);
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_TRUE(failed_logged);
  EXPECT_TRUE(recovered_logged);
  EXPECT_EQ(pong.body, "pong");
  const std::string log = log_text(data);
  EXPECT_NE(log.find("本地服务接受连接失败: Too many open files"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "本地服务接受连接失败"), count_of(log, "本地服务已恢复接受连接")) << log;
  // A connection let go for room (a download refused for want of a descriptor) may split a streak,
  // but the failures of a streak are told in one line.
  std::size_t failures = 0;
  const std::string told = "此前连续失败 ";
  for (auto at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) {
    failures += std::stoul(log.substr(at + told.size()));
  }
  EXPECT_LT(count_of(log, "本地服务接受连接失败"), failures) << log;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// The body of a `cf_lint_text` of a little over 1 MiB of text: a large lint, which waits in line.
std::string large_lint_body() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "这款产品的效果非常好，值得推荐给每一位读者。";
  line += "\n";
  std::string text;
  while (text.size() <= (std::size_t{1} << 20) + 4096) text += line;
  return json{{"body", text}}.dump();
}

// The head of a `cf_lint_text` of `length` bytes, with the token, on a connection of its own.
std::string lint_head(const HeadlessRun& r, std::size_t length) {
  return "POST /ipc/cf_lint_text HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) + "\r\nX-Veltora-Token: " +
         r.token + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Large lints wait in a short line: one whose place cannot be had is refused from its headers, the
// admitted ones are answered once their bodies are whole, and commands are answered meanwhile.
TEST(HostileCallers, LargeLintsBeyondTheLineAreRefusedAtOnce) {
  TempDir tmp;
  constexpr std::size_t kPlaces = 4, kCallers = kPlaces + 2;
  const std::string body = large_lint_body();
  std::vector<std::string> refused, finished;
  std::string after;
  Answer pong;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string(), "VELTORA_TEST_REQUEST_TIMEOUT_MS=600000"},
      {"--headless"}, [&](const HeadlessRun& r) {
        const std::string head = lint_head(r, body.size());
        std::vector<int> callers;
        for (std::size_t i = 0; i < kCallers; ++i) {
          int fd = connect_to(r.port, 120);
          send_text(fd, head + body.substr(0, 1000));
          callers.push_back(fd);
        }
        // The bodies are not whole, so only refusals can be answered.
        std::vector<bool> answered(kCallers, false);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::count(answered.begin(), answered.end(), true) < 2 && std::chrono::steady_clock::now() < give_up) {
          // Only those not answered yet: an answered one stays readable.
          std::vector<pollfd> polls;
          for (std::size_t i = 0; i < kCallers; ++i) polls.push_back({answered[i] ? -1 : callers[i], POLLIN, 0});
          ::poll(polls.data(), polls.size(), 100);
          for (std::size_t i = 0; i < kCallers; ++i) answered[i] = answered[i] || (polls[i].revents & POLLIN) != 0;
        }
        pong = post(r, "ping", "{}");
        for (std::size_t i = 0; i < kCallers; ++i) {
          if (answered[i]) refused.push_back(read_until_closed(callers[i]));
        }
        for (std::size_t i = 0; i < kCallers; ++i) {
          if (!answered[i]) send_text(callers[i], body.substr(1000));
        }
        for (std::size_t i = 0; i < kCallers; ++i) {
          if (!answered[i]) finished.push_back(read_until_closed(callers[i]));
          ::close(callers[i]);
        }
        // The line is empty again.
        after = post(r, "cf_lint_text", body).body.dump().substr(0, 64);
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(pong.body, "pong");
  ASSERT_EQ(refused.size(), kCallers - kPlaces);
  for (const std::string& answer : refused) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    EXPECT_NE(answer.find("内容检查正忙，请等当前检查完成后再试"), std::string::npos) << answer;
  }
  ASSERT_EQ(finished.size(), kPlaces);
  for (const std::string& answer : finished) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
    // The report's compact text, sent as a JSON string.
    EXPECT_NE(answer.find("findings"), std::string::npos) << answer.substr(0, 300);
    EXPECT_NE(answer.find("grade"), std::string::npos);
  }
  EXPECT_NE(after.find("findings"), std::string::npos) << after;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// Whether the connection takes `bytes` more, as it does while the server still reads it; once the
// server has closed it, a send is met with a reset.
bool takes_more(int fd, std::size_t bytes) {
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return false;
  }
  return true;
}

// Requests without leave (no token, a foreign page or host) are refused from their headers: the
// 403 comes while the body has not been sent at all, and the connection is closed rather than read.
TEST(HostileCallers, RequestsWithoutLeaveAreRefusedBeforeTheirBodies) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string target;
    bool token;
    std::string host;  // empty: this server's own
    std::string origin;
    std::string answer;
    bool still_read = false;
  };
  std::vector<Case> cases = {
      {"command without the token", "/ipc/cf_lint_text", false, "", "", ""},
      {"command from a foreign page", "/ipc/cf_lint_text", true, "", "http://evil.example", ""},
      {"command to a foreign host", "/ipc/cf_lint_text", true, "evil.example", "", ""},
      {"small command without the token", "/ipc/ping", false, "", "", ""},
      {"upload without the token", "/files", false, "", "", ""},
      {"upload from a foreign page", "/files", true, "", "http://evil.example", ""},
      {"upload to a foreign host", "/files", true, "evil.example", "", ""},
  };
  Answer pong;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string(), "VELTORA_TEST_REQUEST_TIMEOUT_MS=600000"},
      {"--headless"}, [&](const HeadlessRun& r) {
        const std::string port = std::to_string(r.port);
        for (Case& c : cases) {
          const std::size_t length = c.target == "/files" ? (10u << 20) : c.target == "/ipc/ping" ? 1000 : (16u << 20);
          std::string head = "POST " + c.target + " HTTP/1.1\r\nHost: " + (c.host.empty() ? "127.0.0.1" : c.host) +
                             ":" + port + "\r\nContent-Type: application/json\r\nX-Veltora-File-Name: a.txt\r\n" +
                             "Content-Length: " + std::to_string(length) + "\r\n";
          if (c.token) head += "X-Veltora-Token: " + r.token + "\r\n";
          if (!c.origin.empty()) head += "Origin: " + c.origin + "\r\n";
          int fd = connect_to(r.port, 20);
          send_text(fd, head + "\r\n");
          c.answer = read_until_closed(fd);
          c.still_read = takes_more(fd, 16u << 20);
          ::close(fd);
        }
        pong = post(r, "ping", "{}");
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  for (const Case& c : cases) {
    EXPECT_TRUE(c.answer.starts_with("HTTP/1.1 403 ")) << c.what << ": " << c.answer;
    EXPECT_NE(c.answer.find("\"forbidden\""), std::string::npos) << c.what << ": " << c.answer;
    EXPECT_EQ(c.answer.find("<open>"), std::string::npos) << c.what;
    EXPECT_FALSE(c.still_read) << c.what;
  }
  EXPECT_EQ(pong.body, "pong");
  EXPECT_FALSE(fs::exists(tmp.path() / "veltora" / "imports" / "a.txt"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

std::string fmt_port(int port) {
  char out[8];
  std::snprintf(out, sizeof out, "%04X", port);
  return out;
}

// Bytes the program has not yet read of what was sent on `fd`: still in the sender's queue, or
// arrived but unread on the server's side of the connection (from /proc/net/tcp).
std::size_t unread_by_server(int fd, int server_port) {
  int queued = 0;
  ::ioctl(fd, SIOCOUTQ, &queued);
  sockaddr_in own{};
  socklen_t size = sizeof own;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
  const std::string local = fmt_port(server_port), remote = fmt_port(ntohs(own.sin_port));
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from.ends_with(":" + local) && to.ends_with(":" + remote)) {
      return static_cast<std::size_t>(queued) + std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return static_cast<std::size_t>(queued);
}

// Large lints whose callers hang up while they wait give their places back at once, and the line
// serves the next callers: the places are there for three fresh lints, and the fourth is refused
// because the line is full of live callers again.
TEST(HostileCallers, LargeLintWaitersThatHangUpGiveTheirPlacesBack) {
  TempDir tmp;
  const std::string body = large_lint_body();
  std::size_t fresh_places = 0;
  std::string full, held;
  std::vector<std::string> fresh;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string(), "VELTORA_TEST_REQUEST_TIMEOUT_MS=600000"},
      {"--headless"}, [&](const HeadlessRun& r) {
        const std::string head = lint_head(r, body.size());
        // Sends the head and the start of a lint; whether the answer that came was a refusal (none
        // comes while it holds a place, its body not whole).
        auto begin_lint = [&](std::size_t bytes) {
          int fd = connect_to(r.port, 120);
          send_text(fd, head + body.substr(0, bytes));
          EXPECT_TRUE(testing::eventually([&] { return unread_by_server(fd, r.port) == 0; }));
          return fd;
        };
        auto refused = [&](int fd) {
          pollfd p{fd, POLLIN, 0};
          return ::poll(&p, 1, 2000) == 1;
        };
        // The head of the line, its body still coming, and three waiters with their bodies whole.
        int holder = begin_lint(1000);
        std::vector<int> waiters;
        for (int i = 0; i < 3; ++i) waiters.push_back(begin_lint(body.size()));
        for (int fd : waiters) ::close(fd);

        std::vector<int> fresh_callers;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fresh_callers.size() < 3 && std::chrono::steady_clock::now() < give_up) {
          int fd = begin_lint(1000);
          if (refused(fd)) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          } else {
            fresh_callers.push_back(fd);
          }
        }
        fresh_places = fresh_callers.size();
        int one_more = begin_lint(1000);
        full = read_until_closed(one_more);
        ::close(one_more);

        send_text(holder, body.substr(1000));
        held = read_until_closed(holder);
        ::close(holder);
        for (int fd : fresh_callers) {
          send_text(fd, body.substr(1000));
          fresh.push_back(read_until_closed(fd).substr(0, 200));
          ::close(fd);
        }
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(fresh_places, 3u);
  EXPECT_TRUE(full.starts_with("HTTP/1.1 503")) << full;
  EXPECT_TRUE(held.starts_with("HTTP/1.1 200")) << held.substr(0, 200);
  for (const std::string& answer : fresh) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  }
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// A large lint answered 408 (its body stopped coming) gives its place back with the answer, not
// after the linger that follows it: a lint sent the moment the 408 arrives finds room in a line
// that was full.
TEST(HostileCallers, ALargeLintAnswered408GivesItsPlaceBackAtOnce) {
  TempDir tmp;
  const std::string body = large_lint_body();
  std::string timed_out, next;
  std::vector<std::string> waited;
  // Long enough that only the caller who stops sending meets it, even on a busy machine.
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string(), "VELTORA_TEST_REQUEST_TIMEOUT_MS=5000"},
      {"--headless"}, [&](const HeadlessRun& r) {
        const std::string head = lint_head(r, body.size());
        auto begin_lint = [&](std::size_t bytes) {
          int fd = connect_to(r.port, 120);
          send_text(fd, head + body.substr(0, bytes));
          return fd;
        };
        // The head of the line stops sending; three waiters behind it have their bodies whole.
        int stalled = begin_lint(1000);
        std::vector<int> waiters;
        for (int i = 0; i < 3; ++i) waiters.push_back(begin_lint(body.size()));
        // The stalled caller stays connected through the linger that follows its answer.
        timed_out = read_until_closed(stalled);
        int one_more = begin_lint(body.size());
        next = read_until_closed(one_more);
        ::close(one_more);
        ::close(stalled);
        for (int fd : waiters) {
          waited.push_back(read_until_closed(fd).substr(0, 200));
          ::close(fd);
        }
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_TRUE(timed_out.starts_with("HTTP/1.1 408 ")) << timed_out.substr(0, 200);
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 ")) << next.substr(0, 200);
  for (const std::string& answer : waited) EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// An `import_questions` of a little over 1 MiB of text (one list of questions pasted over and over),
// a large body, and the head of one of `length` bytes, with the token.
std::string large_import_body() {
  std::string list;
  for (int i = 0; i < 50; ++i) list += "第 " + std::to_string(i) + " 个问题：哪款净水器最值得买？\n";
  std::string text;
  while (text.size() <= (std::size_t{1} << 20) + 4096) text += list;
  return json{{"projectId", "default"}, {"text", text}}.dump();
}

std::string import_head(const HeadlessRun& r, std::size_t length) {
  return "POST /ipc/import_questions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) +
         "\r\nX-Veltora-Token: " + r.token +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// Large bodies are read only while their bytes fit the program's budget of bodies at once: with two
// of 16 MiB being read, a third waits with its body unread while pages are answered, and is answered
// once one of the two hangs up; a caller that hangs up while it waits gives its turn back.
TEST(HostileCallers, LargeBodiesWaitUnreadForTheirTurnAndAreAnswered) {
  TempDir tmp;
  const std::string body = large_import_body();
  constexpr std::size_t kLargest = std::size_t{16} << 20;
  std::string waited, after, held;
  Answer pong;
  bool stayed_unread = false;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string(), "VELTORA_TEST_REQUEST_TIMEOUT_MS=600000"},
      {"--headless"}, [&](const HeadlessRun& r) {
        // The head and the start of a body of the largest size, which never comes whole.
        auto begin_largest = [&] {
          int fd = connect_to(r.port, 120);
          send_text(fd, import_head(r, kLargest) + std::string(1000, ' '));
          EXPECT_TRUE(testing::eventually([&] { return unread_by_server(fd, r.port) == 0; }));
          return fd;
        };
        // The whole of a small large import, sent on a thread of its own: the send waits for the
        // server to read.
        const std::string whole = import_head(r, body.size()) + body;
        auto send_whole = [&](int fd) {
          timeval tv{120, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
          return std::thread([&whole, fd] {
            for (std::size_t sent = 0; sent < whole.size();) {
              const ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
              if (n <= 0) return;
              sent += static_cast<std::size_t>(n);
            }
          });
        };
        // Two being read hold the whole budget.
        int first = begin_largest();
        int second = begin_largest();
        // A third is not read beyond its head while they hold it; pages are answered meanwhile.
        int waiter = connect_to(r.port, 120);
        std::thread sending = send_whole(waiter);
        EXPECT_TRUE(testing::eventually([&] { return unread_by_server(waiter, r.port) < whole.size(); }));
        stayed_unread = !testing::eventually([&] { return unread_by_server(waiter, r.port) == 0; },
                                             std::chrono::seconds(3));
        pong = post(r, "ping", "{}");
        // One more hangs up while it waits behind the third, once its head is in.
        int quitter = connect_to(r.port, 120);
        const std::string quitter_start = import_head(r, kLargest) + std::string(1000, ' ');
        send_text(quitter, quitter_start);
        EXPECT_TRUE(testing::eventually([&] { return unread_by_server(quitter, r.port) < quitter_start.size(); }));
        ::close(quitter);

        ::close(first);  // hangs up: the third has its turn
        waited = read_until_closed(waiter);
        sending.join();
        ::close(waiter);
        // Had the one that hung up kept its turn, this one would find no room beside the second.
        int another = connect_to(r.port, 120);
        std::thread sending_another = send_whole(another);
        after = read_until_closed(another);
        sending_another.join();
        ::close(another);
        // The second was read on all along: its body (blanks before the arguments) ends in time.
        send_text(second, std::string(kLargest - 1000 - body.size(), ' ') + body);
        held = read_until_closed(second);
        ::close(second);
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_TRUE(stayed_unread);
  EXPECT_EQ(pong.body, "pong");
  EXPECT_TRUE(waited.starts_with("HTTP/1.1 200 ")) << waited;
  EXPECT_TRUE(waited.ends_with("\r\n\r\n50")) << waited;  // the 50 questions of the list
  EXPECT_TRUE(after.starts_with("HTTP/1.1 200 ")) << after;
  EXPECT_TRUE(after.ends_with("\r\n\r\n0")) << after;  // all there already
  EXPECT_TRUE(held.starts_with("HTTP/1.1 200 ")) << held;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// Event streams past their cap end oldest first, so a crowd of them leaves room for commands; the
// newer streams stay open.
TEST(HostileCallers, EventStreamsPastTheirCapEndOldestFirst) {
  TempDir tmp;
  // Under 256 descriptors the bridge keeps 64 back and lets streams have half the rest: 96.
  constexpr int kCap = 96, kStreams = 150;
  int streams_open = 0, oldest_closed = 0, newest_open = 0;
  Answer pong;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
      [&](const HeadlessRun& r) {
        const std::string request =
            "GET /events?token=" + r.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) + "\r\n\r\n";
        std::vector<int> sockets;
        for (int i = 0; i < kStreams; ++i) {
          int fd = connect_to(r.port);
          send_text(fd, request);
          // The first frame goes out once the stream is counted, so the streams count in this order.
          std::string seen;
          char buffer[1024];
          ssize_t n = 0;
          while (seen.find(": connected") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            seen.append(buffer, static_cast<std::size_t>(n));
          }
          if (seen.starts_with("HTTP/1.1 200") && seen.find(": connected") != std::string::npos) ++streams_open;
          sockets.push_back(fd);
        }
        pong = post(r, "ping", "{}");
        for (int i = 0; i < kStreams - kCap; ++i) {
          if (read_until_closed(sockets[i]).find("<open>") == std::string::npos) ++oldest_closed;
        }
        for (int i = kStreams - kCap; i < kStreams; ++i) {
          char byte;
          if (::recv(sockets[i], &byte, 1, MSG_DONTWAIT | MSG_PEEK) != 0) ++newest_open;
        }
        for (int fd : sockets) ::close(fd);
      },
      SIGTERM, /*open_files=*/256);
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(streams_open, kStreams);
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, "pong");
  EXPECT_EQ(oldest_closed, kStreams - kCap);
  EXPECT_EQ(newest_open, kCap);
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(HostileCallers, APortHeldByAnotherProcessIsRefused) {
  // The other process shares nothing willingly, but lets others bind beside it if they ask to.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  TempDir tmp;
  HeadlessRun run = run_headless({"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()},
                                 {"--headless", "--port", std::to_string(port)});
  ::close(holder);
  EXPECT_FALSE(run.served) << run.out;
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("端口 " + std::to_string(port) + " 已被占用或不可用"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "veltora" / "bridge.json"));
}

TEST(HostileCallers, DataFolderDatabaseAndKeyFileArePrivate) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);
  testing::write_file(data / ".crypto_key", std::string(32, '\x5a'));
  ::chmod((data / ".crypto_key").c_str(), 0644);

  int save_status = 0;
  std::vector<std::pair<std::string, unsigned>> modes;
  HeadlessRun run = run_headless(
      {"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"}, [&](const HeadlessRun& r) {
        json args = {{"provider", "deepseek"}, {"apiKey", "sk-private-0123456789"}, {"model", ""}, {"baseUrl", ""}};
        save_status = post(r, "set_provider_key", args.dump()).status;
        for (const char* name : {"", "corvane.db", "corvane.db-wal", "corvane.db-shm", ".crypto_key"}) {
          struct stat st {};
          if (::stat((data / name).c_str(), &st) == 0) modes.emplace_back(name, st.st_mode & 0777);
        }
      });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(save_status, 200);
  ASSERT_GE(modes.size(), 3u);
  for (const auto& [name, mode] : modes) EXPECT_EQ(mode, name.empty() ? 0700u : 0600u) << "'" << name << "'";
  EXPECT_NE(run.out.find("权限过宽（644），已改为 0600"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace veltora
