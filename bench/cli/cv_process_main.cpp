// Whole runs of the `cv` program on a year of probing (the metrics generator's database, 109,200
// analysed answers of about 3 KB): `cv meta` and `cv overview`, each started as a process, as a
// script or an agent calls them. Prints the median wall time of 9 runs and the peak resident
// memory that /usr/bin/time -v reports.
//
//   build/bench/bench/bench_cv_process [path/to/cv]     (default: the cv beside this build's tree)
//
// Goals (release build): cv meta under 30 ms, cv overview under 1 s.

#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../metrics/probe_history.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs argv with standard output and error sent to `sink`; the exit status.
int run(const std::vector<std::string>& words, const std::string& sink) {
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const fs::path& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path cv = argc > 1 ? fs::path(argv[1]) : fs::path(VELTORA_BENCH_CV);
  auto history = veltora::bench::probe_history(veltora::bench::HistoryShape{});

  // cv finds <VLTR_DATA_DIR>/veltora/corvane.db: a link to the generated file.
  fs::path base = fs::temp_directory_path() / fmt::format("veltora-bench-cv-{}", ::getpid());
  fs::create_directories(base / "veltora");
  fs::create_symlink(history.path, base / "veltora" / "corvane.db");
  ::setenv("VLTR_DATA_DIR", base.c_str(), 1);
  const std::string sink = (base / "out.txt").string();

  for (const char* sub : {"meta", "overview"}) {
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
      auto start = Clock::now();
      int status = run({cv.string(), sub}, sink);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (status != 0) {
        fmt::print(stderr, "cv {} failed ({}): {}\n", sub, status, slurp(sink));
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    run({"/usr/bin/time", "-v", cv.string(), sub}, sink);
    std::string report = slurp(sink);
    std::string peak = "?";
    const std::string key = "Maximum resident set size (kbytes): ";
    if (size_t at = report.find(key); at != std::string::npos) {
      peak = report.substr(at + key.size(), report.find('\n', at) - at - key.size());
    }
    fmt::print("cv {:<9} median {:8.1f} ms  (min {:.1f}, max {:.1f})  peak RSS {} KiB\n", sub, times[times.size() / 2],
               times.front(), times.back(), peak);
  }
  fs::remove_all(base);
  return 0;
}
