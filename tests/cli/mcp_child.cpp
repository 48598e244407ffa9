/*
 * Starts programs with pipes on their standard streams and talks to them from the test process.
 * Both the long-lived child and the one-shot run go through one spawn helper, which builds the
 * environment and hands back our three pipe ends. The child is then driven line by line: a request
 * is written, and answer bytes collect in a buffer until a line feed completes one. Ending it sets
 * the stored pid to -1, which tells the destructor that nothing is left to kill or reap. The last
 * functions prepare a database and a master key for such children.
 */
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

#include "auth/vault.h"
#include "database/startup.h"

extern char** environ;

namespace veltora::cli::test {

namespace {

// Merges through a map, so an override replaces the inherited value instead of adding a second
// entry. With HOME=/a inherited and {HOME: nullopt, X: "1"} given, the result has X=1 and no HOME.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Split at the first '=' so that a value may hold more of them: A=b=c gives A and b=c.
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
  return entries;
}

// The program started with pipes on its standard streams; our ends in `in`, `out`, `err`.
pid_t spawn_piped(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& cwd,
                  int& in_fd, int& out_fd, int& err_fd) {
  // envp and argv point into the strings of entries and words, so both vectors must stay alive and
  // unchanged until the spawn call returns.
  std::vector<std::string> entries = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // Without O_CLOEXEC the child would inherit a copy of our write end of its own input and never
  // see end of file when we close ours. The dup2 actions below give it descriptors 0, 1 and 2
  // without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // The error comes back as the return value, not in errno, so rc is what strerror gets.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Our copies of the child's ends are closed whether or not the spawn worked: while we held a
  // write end, reading the other end would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    throw std::runtime_error("posix_spawn " + program + " failed: " + std::strerror(rc));
  }
  in_fd = in[1];
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

}  // namespace

McpChild::McpChild(const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& cwd,
                   const std::vector<std::string>& launcher) {
  const std::string program = std::string(VELTORA_BINARY_DIR) + "/cv_mcp";
  if (launcher.empty()) {
    pid_ = spawn_piped(program, {}, env, cwd, in_, out_, err_);
    return;
  }
  // A launcher {"a", "b"} runs as: a b <binary dir>/cv_mcp. As it replaces itself, pid_ is then
  // the pid of cv_mcp.
  std::vector<std::string> args(launcher.begin() + 1, launcher.end());
  args.push_back(program);
  pid_ = spawn_piped(launcher.front(), args, env, cwd, in_, out_, err_);
}

// A child already waited for has pid_ -1 and is skipped, as its number may belong to another
// process by then.
McpChild::~McpChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

// One read may bring several lines or part of one, so the rest stays in pending_ for the next
// call, and the buffer is searched before polling. The 30 s cover the whole line, not each read.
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
    // A time-out or an interrupted poll goes back to the top, where the deadline decides.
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

// A pipe may take part of a large block, so the loop goes on with what is left.
void McpChild::write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to cv_mcp failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

nlohmann::json McpChild::next_answer() { return nlohmann::json::parse(read_line()); }

// An answer without "result" makes at() throw, while a wrong id is recorded as a failure and the
// call goes on.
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
  return wait_exit();
}

// Standard error is drained before waitpid, since a child blocked on a full pipe would never exit.
McpChild::Ended McpChild::wait_exit() {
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

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env, const std::string& input) {
  int in = -1, out = -1, err = -1;
  pid_t pid = spawn_piped(program, args, env, {}, in, out, err);
  // The input is small: written whole before reading, then closed.
  ::signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && ::write(in, input.data(), input.size()) < 0) {
    // the program may end without reading it
  }
  ::close(in);
  ProgramRun run;
  // Both streams are polled together, so a program filling one pipe is not stuck while we wait on
  // the other.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, 60000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(chunk, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores an entry with a negative descriptor and sets its revents to 0.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 3 gives 3; an end by SIGKILL gives -9.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

std::string cv_path() { return std::string(VELTORA_BINARY_DIR) + "/cv"; }

void make_database(const std::filesystem::path& base) {
  std::filesystem::create_directories(base / "veltora");
  ::testing::internal::CaptureStderr();  // the start-up's log lines
  auto state = db::init_database(base / "veltora", [] { return std::make_shared<db::SchedulerObject>(); });
  ::testing::internal::GetCapturedStderr();
  if (!state) throw std::runtime_error("the database start-up failed");
  state->pool.close();
}

auth::MasterKey make_desktop_master_key() {
  auth::forget_cached_master_key();
  auth::set_master_key_creation(true);
  const auth::MasterKey key = auth::master_key_for_saving();
  auth::forget_cached_master_key();
  auth::set_master_key_creation(false);
  return key;
}

}  // namespace veltora::cli::test
