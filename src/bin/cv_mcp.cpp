#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "auth/session_bus.h"
#include "auth/vault.h"
#include "cli/mcp_server.h"
#include "cli/probe_tools.h"
#include "core/version.h"
#include "shell/logging.h"

namespace {

// How long the way out waits for the rounds it gave up to close their runs.
constexpr std::chrono::seconds kShutdownWait{20};

// SIGTERM, SIGINT and SIGHUP end the server like the end of its input. They are blocked in every
// thread (the mask is inherited, so this runs before any thread exists) and read by the message loop
// through a signalfd: nothing runs in a signal handler. -1 when that cannot be set up; the signals
// then keep their default action.
int stop_signal_fd() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return -1;
  int fd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  if (fd < 0) pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", veltora::kVersion);
      return 0;
    }
  }
  const int stop_fd = stop_signal_fd();
  // Agent hosts may start the server without the session bus variables; the stored keys need it.
  // Before any other thread exists, since this may change the environment.
  veltora::auth::adopt_fallback_session_bus();
  veltora::auth::use_console_data_dir_for_key_file();
  // Standard output carries protocol messages only: log lines go to standard error, warnings and
  // errors unless VLTR_LOG says otherwise.
  veltora::logging::init_console_logging(veltora::logging::Level::Warn);
  veltora::cli::run_mcp_server(STDIN_FILENO, STDOUT_FILENO, stderr, stop_fd);
  // The host has gone (or asked us to stop): the rounds this process started end with it, their
  // runs closed as interrupted, rather than being left to look alive.
  veltora::cli::abandon_probe_tasks(kShutdownWait);
  std::fflush(stderr);
  // Nothing is torn down under threads that may still be finishing.
  std::_Exit(0);
}
