#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "auth/session_bus.h"
#include "auth/vault.h"
#include "cli/mcp_server.h"
#include "core/version.h"
#include "shell/logging.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", veltora::kVersion);
      return 0;
    }
  }
  // Agent hosts may start the server without the session bus variables; the stored keys need it.
  // Before any other thread exists, since this may change the environment.
  veltora::auth::adopt_fallback_session_bus();
  veltora::auth::use_console_data_dir_for_key_file();
  // Standard output carries protocol messages only: log lines go to standard error, warnings and
  // errors unless VLTR_LOG says otherwise.
  veltora::logging::init_console_logging(veltora::logging::Level::Warn);
  veltora::cli::run_mcp_server(STDIN_FILENO, STDOUT_FILENO, stderr);
  std::fflush(stderr);
  // Probe rounds still running in the background are not waited for, and nothing is torn down
  // under their threads.
  std::_Exit(0);
}
