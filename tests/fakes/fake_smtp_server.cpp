/*
 * Runs a Python script as a child process and exchanges data with it through a temporary
 * directory. The constructor waits for ports.json, which maps each server name to its port, and
 * stop() ends the child. The query methods read the directory afresh at each call, so they show
 * what has been written up to that moment.
 */
#include "fakes/fake_smtp_server.h"

#include "support/test_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace veltora::testing {

namespace {

namespace fs = std::filesystem;

fs::path script(const char* name) { return fs::path(VELTORA_SOURCE_DIR) / "tests" / "fakes" / name; }


}  // namespace

FakeSmtpServers::FakeSmtpServers() {
  const std::string python = "/usr/bin/python3";
  const std::string fixture = script("smtp_fixture.py").string();
  const std::string dir = dir_.path().string();
  std::vector<std::string> args = {python, fixture, dir};
  // These pointers refer into the strings of `args`, which must stay unchanged until the spawn;
  // the closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("the SMTP fixture did not start");
  }
  const fs::path ports = dir_.path() / "ports.json";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ports)) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. Getting the pid back means the child
    // has ended and been reaped, so pid_ is cleared to keep stop() from signalling a number that
    // may be reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the SMTP fixture ended before listening (python3-aiosmtpd, python3-trustme?)");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so the child must be ended here.
      stop();
      throw std::runtime_error("the SMTP fixture did not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const nlohmann::json listed = nlohmann::json::parse(read_file(ports));
  for (auto it = listed.begin(); it != listed.end(); ++it) ports_[it.key()] = it.value().get<std::uint16_t>();
}

FakeSmtpServers::~FakeSmtpServers() { stop(); }

void FakeSmtpServers::stop() {
  // Makes a second call harmless. The guard matters because kill() with 0 or -1 would signal a
  // whole group or every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Throws std::out_of_range for a name that ports.json did not list.
std::uint16_t FakeSmtpServers::port(const std::string& server) const { return ports_.at(server); }

std::string FakeSmtpServers::ca_pem() const { return read_file(ca_file()); }

fs::path FakeSmtpServers::ca_file() const { return dir_.path() / "ca.pem"; }

// Counts files named "<server>-....json"; the dash keeps one server's name from matching a longer
// name that begins with it.
std::size_t FakeSmtpServers::delivered(const std::string& server) const {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "mail")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(server + "-") && name.ends_with(".json")) ++n;
  }
  return n;
}

std::vector<nlohmann::json> FakeSmtpServers::messages(const std::string& server) const {
  std::vector<std::pair<int, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "mail")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(server + "-") || !name.ends_with(".json")) continue;
    // stoi stops at the first non-digit, so "plain-12.json" gives 12.
    files.emplace_back(std::stoi(name.substr(server.size() + 1)), entry.path());
  }
  // Directory iteration has no set order. Sorting by number puts 2 before 10, which sorting by
  // name would not.
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> out;
  for (const auto& [n, path] : files) {
    // Runs the summary script once per message; output that is not JSON makes parse throw.
    const std::string summary =
        run_command("/usr/bin/python3 '" + script("mail_summary.py").string() + "' '" + path.string() + "'").out;
    out.push_back(nlohmann::json::parse(summary));
  }
  return out;
}

// A missing file leaves the stream unopened, so the result is an empty list and not an error.
std::vector<std::string> FakeSmtpServers::auth_attempts(const std::string& server) const {
  std::vector<std::string> lines;
  std::ifstream in(dir_.path() / (server + ".auth"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace veltora::testing
