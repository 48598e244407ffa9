#pragma once
// Runs one measured computation in a freshly forked child process, after the benchmark's set-up, so
// its memory figures belong to that computation alone:
//   seconds        wall time of the computation;
//   cpu_s          CPU time of the child (all its threads, the memory sampler's few per cent included),
//                  steadier than wall time on a busy machine;
//   rss_growth_mb  the child's resident high-water mark (VmHWM, reset at the start) minus its
//                  resident set at the start: heap and stacks plus every page of the database file
//                  the computation touched through SQLite's memory map;
//   anon_mb        the highest anonymous resident set (RssAnon, sampled every millisecond) minus
//                  the one at the start: what the computation itself allocates;
//   file_mb        the same for RssFile: mapped file pages (the database through mmap, shared page
//                  cache the kernel can drop, not memory the computation owns);
//   sqlite_heap_mb SQLite's own allocation high-water mark (sqlite3_memory_highwater) minus what it
//                  held at the start: page caches, sorters, statements.
// The child opens its own pool (inside the timed job: about a millisecond): connections and threads
// of the parent are not carried over.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace veltora::bench {

struct ChildPeak {
  double seconds = 0;
  double cpu_seconds = 0;
  double rss_growth_mb = 0;
  double anon_mb = 0;
  double file_mb = 0;
  double sqlite_heap_mb = 0;
  double result = 0;  // a figure the computation reports back (checked by the caller)
  bool ok = false;
};

// The kB figures of /proc/self/status for these fields, in order (0 when missing).
struct StatusKb {
  long hwm = 0, rss = 0, anon = 0, file = 0;
};

inline double cpu_seconds_so_far() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline StatusKb read_status_kb() {
  StatusKb out;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) out.hwm = std::strtol(line + 6, nullptr, 10);
    if (std::strncmp(line, "VmRSS:", 6) == 0) out.rss = std::strtol(line + 6, nullptr, 10);
    if (std::strncmp(line, "RssAnon:", 8) == 0) out.anon = std::strtol(line + 8, nullptr, 10);
    if (std::strncmp(line, "RssFile:", 8) == 0) out.file = std::strtol(line + 8, nullptr, 10);
  }
  std::fclose(f);
  return out;
}

// `job` returns a figure to check; it runs in the child only.
template <typename Job>
ChildPeak measure_in_child(Job&& job) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    close(fds[0]);
    ChildPeak out;
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {  // resets VmHWM
      std::fputs("5", clear);
      std::fclose(clear);
    }
    const StatusKb start = read_status_kb();
    const sqlite3_int64 sqlite_start = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    std::atomic<bool> done{false};
    long max_anon = start.anon, max_file = start.file;
    std::thread sampler([&] {
      while (!done.load(std::memory_order_relaxed)) {
        const StatusKb now = read_status_kb();
        max_anon = std::max(max_anon, now.anon);
        max_file = std::max(max_file, now.file);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    try {
      const auto began = std::chrono::steady_clock::now();
      const double cpu_began = cpu_seconds_so_far();
      out.result = static_cast<double>(job());
      out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      out.cpu_seconds = cpu_seconds_so_far() - cpu_began;
      out.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "measured computation failed: %s\n", e.what());
    }
    done = true;
    sampler.join();
    const StatusKb end = read_status_kb();
    max_anon = std::max(max_anon, end.anon);
    max_file = std::max(max_file, end.file);
    out.rss_growth_mb = static_cast<double>(end.hwm - start.rss) / 1024.0;
    out.anon_mb = static_cast<double>(max_anon - start.anon) / 1024.0;
    out.file_mb = static_cast<double>(max_file - start.file) / 1024.0;
    out.sqlite_heap_mb = static_cast<double>(sqlite3_memory_highwater(0) - sqlite_start) / (1024.0 * 1024.0);
    ssize_t written = write(fds[1], &out, sizeof out);
    _exit(written == static_cast<ssize_t>(sizeof out) ? 0 : 1);
  }
  close(fds[1]);
  ChildPeak out;
  ssize_t got = read(fds[0], &out, sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof out) || !out.ok) throw std::runtime_error("measured child failed");
  return out;
}

// Reports the child's figures on `state` (run with Iterations(1) and Repetitions: the benchmark
// library then gives each figure's median), the time as the iteration's manual time.
template <typename State>
void report_child(State& state, const ChildPeak& peak) {
  state.SetIterationTime(peak.seconds);
  state.counters["cpu_s"] = peak.cpu_seconds;
  state.counters["peak_rss_growth_mb"] = peak.rss_growth_mb;
  state.counters["peak_anon_mb"] = peak.anon_mb;
  state.counters["peak_file_mb"] = peak.file_mb;
  state.counters["sqlite_heap_mb"] = peak.sqlite_heap_mb;
}

}  // namespace veltora::bench
