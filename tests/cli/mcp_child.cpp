#include "mcp_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "database/startup.h"

extern char** environ;

namespace veltora::cli::test {

McpChild::McpChild(const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& cwd) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::string program = std::string(VELTORA_BINARY_DIR) + "/cv_mcp";
  char* argv[] = {program.data(), nullptr};
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

McpChild::~McpChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string McpChild::read_line() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer line within 30 s");
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("cv_mcp closed its output: " + pending_);
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

nlohmann::json McpChild::call(const nlohmann::json& request) {
  std::string line = request.dump() + "\n";
  if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("write to cv_mcp failed");
  }
  return nlohmann::json::parse(read_line());
}

McpChild::ToolText McpChild::call_tool(const std::string& name, const nlohmann::json& arguments) {
  int id = next_id_++;
  nlohmann::json answer = call({{"jsonrpc", "2.0"},
                                {"id", id},
                                {"method", "tools/call"},
                                {"params", {{"name", name}, {"arguments", arguments}}}});
  EXPECT_EQ(answer.at("id"), id);
  const auto& result = answer.at("result");
  return {result.at("content").at(0).at("text").get<std::string>(), result.at("isError").get<bool>()};
}

McpChild::Ended McpChild::finish() {
  ::close(in_);
  in_ = -1;
  Ended ended;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(err_, chunk, sizeof chunk)) > 0) ended.err.append(chunk, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

void make_database(const std::filesystem::path& base) {
  std::filesystem::create_directories(base / "veltora");
  ::testing::internal::CaptureStderr();  // the start-up's log lines
  auto state = db::init_database(base / "veltora", [] { return std::make_shared<db::SchedulerObject>(); });
  ::testing::internal::GetCapturedStderr();
  if (!state) throw std::runtime_error("the database start-up failed");
  state->pool.close();
}

}  // namespace veltora::cli::test
