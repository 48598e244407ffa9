#pragma once
// The real programs driven from a benchmark: `veltora --headless` on a data folder, called as the
// page calls it (POST /ipc/<command> with the token header on a keep-alive connection), `cv_mcp`
// over its standard streams, and the memory figures of a running process read from /proc.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace veltora::bench {

// This environment with `set` entries ("NAME=value") in place of any of the same names, and every
// name in `drop` removed.
inline std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                                 const std::vector<std::string_view>& drop) {
  std::vector<std::string> out = set;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool dropped = false;
    for (std::string_view name : drop) dropped = dropped || (entry.starts_with(name) && entry.size() > name.size() &&
                                                             entry[name.size()] == '=');
    for (const std::string& own : set) dropped = dropped || entry.starts_with(own.substr(0, own.find('=') + 1));
    if (!dropped) out.emplace_back(entry);
  }
  return out;
}

// Resident memory of a running process, in MiB, from /proc/<pid>/status.
struct ProcessMemory {
  double peak_mb = 0;      // VmHWM: the high-water mark since the start or the last reset
  double resident_mb = 0;  // VmRSS now
  double anon_mb = 0;      // RssAnon: the heap and other private memory of the resident set
  double file_mb = 0;      // RssFile: mapped files (the database's memory map among them)
};

inline ProcessMemory process_memory(pid_t pid) {
  ProcessMemory out;
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) out.peak_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("VmRSS:")) out.resident_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("RssAnon:")) out.anon_mb = std::stod(line.substr(8)) / 1024.0;
    if (line.starts_with("RssFile:")) out.file_mb = std::stod(line.substr(8)) / 1024.0;
  }
  return out;
}

// The resident set once it has not shrunk for half a second (memory handed back after an answer
// goes on a moment after it is sent), at most after `give_up`.
inline double settled_resident_mb(pid_t pid, std::chrono::seconds give_up) {
  using Clock = std::chrono::steady_clock;
  double last = process_memory(pid).resident_mb;
  auto steady_since = Clock::now();
  const auto until = Clock::now() + give_up;
  while (Clock::now() < until && Clock::now() - steady_since < std::chrono::milliseconds(500)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = process_memory(pid).resident_mb;
    if (now < last - 1) steady_since = Clock::now();
    last = now;
  }
  return last;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them: beside a
// timing, they say how busy the machine was.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// Starts a new high-water mark at the present resident size.
inline void reset_peak(pid_t pid) {
  std::ofstream clear(fmt::format("/proc/{}/clear_refs", pid));
  clear << "5";
}

// One `veltora --headless` on the data folder under `data_home`, ended with SIGTERM.
class Program {
 public:
  Program(const std::filesystem::path& program, const std::filesystem::path& data_home) {
    std::filesystem::create_directories(data_home);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, (data_home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<std::string> env_text = environment_with(
        {"XDG_DATA_HOME=" + data_home.string(), "VLTR_LOG=warn",
         "VLTR_LEGACY_KEY_FILE=" + (data_home / "master.key").string(),
         "VLTR_KEYRING_SERVICE=veltora-bench-programs"},
        {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VLTR_DATA_DIR"});
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::string flag = "--headless";
    char* argv[] = {path.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start " + path);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    read_ui_line();
  }
  ~Program() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

 private:
  void read_ui_line() {
    using Clock = std::chrono::steady_clock;
    const std::string marker = "Veltora UI: http://127.0.0.1:";
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (text.find('\n', text.find(marker) == std::string::npos ? text.size() : text.find(marker)) ==
           std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || ::poll(&p, 1, left) <= 0) throw std::runtime_error("veltora printed no UI line:\n" + text);
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("veltora ended before serving:\n" + text);
      text.append(chunk, static_cast<size_t>(n));
    }
    const size_t at = text.find(marker) + marker.size();
    port_ = std::stoi(text.substr(at));
    const size_t token_at = text.find("#token=", at) + 7;
    token_ = text.substr(token_at, text.find('\n', token_at) - token_at);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string token_;
};

// One keep-alive connection, as a page's fetches use.
class Client {
 public:
  Client(int port, std::string token) : port_(port), token_(std::move(token)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer's body; throws unless the status is 200.
  std::string call(const std::string& command, const std::string& body) {
    std::string request = fmt::format(
        "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nX-Veltora-Token: {}\r\n"
        "Content-Length: {}\r\n\r\n",
        command, port_, token_, body.size());
    send_all(request);
    send_all(body);
    std::string in;
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) receive(in);
    const std::string head = in.substr(0, head_end);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t length_at = lower.find("content-length:");
    if (length_at == std::string::npos) throw std::runtime_error("answer without a length: " + head);
    const size_t length = std::stoul(head.substr(length_at + 15));
    in.reserve(head_end + 4 + length);
    while (in.size() < head_end + 4 + length) receive(in);
    std::string answer = in.substr(head_end + 4, length);
    if (head.find(" 200 ") == std::string::npos) throw std::runtime_error(command + ": " + head + "\n" + answer);
    return answer;
  }

 private:
  void send_all(std::string_view bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += static_cast<size_t>(n);
    }
  }
  void receive(std::string& in) {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("the connection ended");
    in.append(chunk, static_cast<size_t>(n));
  }

  int fd_ = -1;
  int port_;
  std::string token_;
};

// One `cv_mcp` on the data folder `<data_dir>/veltora`, one JSON-RPC message per line each way.
class McpProgram {
 public:
  McpProgram(const std::filesystem::path& program, const std::filesystem::path& data_dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, (data_dir / "mcp-stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> env_text = environment_with(
        {"VLTR_DATA_DIR=" + data_dir.string(), "VLTR_LOG=warn",
         "VLTR_LEGACY_KEY_FILE=" + (data_dir / "master.key").string(),
         "VLTR_KEYRING_SERVICE=veltora-bench-programs"},
        {"DBUS_SESSION_BUS_ADDRESS"});
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start " + path);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~McpProgram() {
    ::close(in_);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  McpProgram(const McpProgram&) = delete;
  McpProgram& operator=(const McpProgram&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one message (a line feed is added) and returns the answer's line without its line feed.
  std::string exchange(std::string_view message) {
    for (std::string_view part : {message, std::string_view("\n")}) {
      for (size_t sent = 0; sent < part.size();) {
        ssize_t n = ::write(in_, part.data() + sent, part.size() - sent);
        if (n <= 0) throw std::runtime_error("write to cv_mcp");
        sent += static_cast<size_t>(n);
      }
    }
    size_t scanned = 0;  // bytes known to hold no line feed: a line of megabytes is searched once
    while (true) {
      if (size_t lf = buffer_.find('\n', scanned); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      scanned = buffer_.size();
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("cv_mcp ended");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace veltora::bench
