#pragma once
// Runs the real `veltora` program headless with a clean environment: waits until it prints its UI line,
// lets the test talk to it, then ends it with a signal (SIGTERM unless told) and collects what it wrote.

#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltora::testing {

struct HeadlessRun {
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  int exit_code = -1;  // -1 unless it exited normally
  int port = 0;
  std::string token;
  bool served = false;  // printed the UI line
  bool killed = false;  // did not serve within two minutes or end within one after the signal: SIGKILL
};

// `env` entries are "NAME=value"; `args` follow the program name. `while_serving` runs once the UI line
// is out; a program that exits by itself (second instance, start-up failure) is simply collected.
// `open_files` starts it under that open-files limit, soft and hard alike; `file_size` under that limit
// of the size of any file it writes (bytes).
HeadlessRun run_headless(const std::vector<std::string>& env, const std::vector<std::string>& args = {"--headless"},
                         const std::function<void(const HeadlessRun&)>& while_serving = {},
                         int stop_signal = SIGTERM, std::optional<int> open_files = std::nullopt,
                         std::optional<long> file_size = std::nullopt);

}  // namespace veltora::testing
