/*
 * Starts the program as a child process with its output and error on two pipes, and gathers both
 * until each reaches end of file. Once the UI line shows up in the output, the port and token are
 * taken from it, the caller's callback runs in this same thread, and the stop signal follows. The
 * child is reaped last, which gives the exit code.
 */
#include "headless_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace veltora::testing {

namespace {

void read_available(int fd, std::string& into, bool& open) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // End of file or a real error ends this stream; EINTR and EAGAIN leave it open for the next
    // round.
    open = false;
  }
}

}  // namespace

HeadlessRun run_headless(const std::vector<std::string>& env, const std::vector<std::string>& args,
                         const std::function<void(const HeadlessRun&)>& while_serving, int stop_signal,
                         std::optional<int> open_files, std::optional<long> file_size) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose O_CLOEXEC, so the child keeps just descriptors 1 and 2 of the
  // pipes.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::string program = std::string(VELTORA_BINARY_DIR) + "/veltora";
  std::vector<std::string> argv_strings{program};
  if (open_files || file_size) {
    // prlimit sets the limits and runs the program in its place, under the same process id.
    argv_strings = {"/usr/bin/prlimit"};
    if (open_files) {
      argv_strings.push_back("--nofile=" + std::to_string(*open_files) + ":" + std::to_string(*open_files));
    }
    if (file_size) argv_strings.push_back("--fsize=" + std::to_string(*file_size) + ":" + std::to_string(*file_size));
    // After "--" prlimit stops reading options, so "--headless" reaches the program.
    argv_strings.insert(argv_strings.end(), {"--", program});
    program = argv_strings.front();
  }
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // These pointers reach into argv_strings, which must not change from here until the spawn.
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  HeadlessRun run;
  bool out_open = true, err_open = true;
  const std::regex ui_line(R"(Veltora UI: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})\n)");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (out_open || err_open) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    ::poll(fds, 2, 100);
    if (out_open && fds[0].revents) read_available(out_pipe[0], run.out, out_open);
    if (err_open && fds[1].revents) read_available(err_pipe[0], run.err, err_open);
    std::smatch m;
    // Searches all output so far, so a line split between two reads matches once its newline is
    // in.
    if (!run.served && std::regex_search(run.out, m, ui_line)) {
      run.served = true;
      run.port = std::stoi(m[1]);
      run.token = m[2];
      if (while_serving) while_serving(run);
      ::kill(pid, stop_signal);
      // A fresh 60 seconds, counted from the signal: time spent in the callback does not shorten
      // it.
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }
    if (!run.killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      run.killed = true;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  // Until this wait the process id stays reserved, so the kills above cannot reach another
  // process.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace veltora::testing
