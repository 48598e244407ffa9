#pragma once
// The log pipeline behind core/log.h: filter, console output written by the emitting thread,
// and a daily file fed through a lossy bounded queue to one writer thread. The process-wide
// instance is set up by logging.h; tests and benchmarks build their own with injected clock and sinks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.h"
#include "shell/log_filter.h"

namespace veltora::logging {

using LogClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr size_t kLogQueueCapacity = 128000;

// "2025-03-01T08:09:10.123456Z  INFO veltora_lib: message\n"; with `color`, ANSI codes for
// the level and a dimmed time and target.
std::string format_log_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                            std::string_view message, bool color);

// Where the writer thread puts lines.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write_lines(std::span<const std::string> lines) = 0;
};

// Files "<prefix>.YYYY-MM-DD" by UTC date in one folder, opened for appending. The file changes
// at the first line written at or after the next UTC midnight. A write that fails (a full disk) loses
// its lines; the first failure of a streak is told once on `err`, and the first write that works
// again starts with a line saying how many lines were lost and why.
class DailyLogFile : public LineSink {
 public:
  // Opens the file of the current UTC date at once; see is_open().
  DailyLogFile(std::filesystem::path dir, std::string prefix, LogClock clock, FILE* err = stderr);
  ~DailyLogFile() override;
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::string& open_error() const { return open_error_; }
  // The file being written (or, before any file opened, the one that failed).
  const std::filesystem::path& current_path() const { return path_; }
  void write_lines(std::span<const std::string> lines) override;

 private:
  std::error_code open_for(std::chrono::system_clock::time_point now);
  void write_out(std::string& buffer);

  std::filesystem::path dir_;
  std::string prefix_;
  LogClock clock_;
  FILE* err_;
  int fd_ = -1;
  std::filesystem::path path_;
  std::string open_error_;
  std::chrono::system_clock::time_point next_day_;
  std::optional<std::string> failing_;  // the reason of the current failure streak
  uint64_t lost_lines_ = 0;             // lines lost in it
};

struct LogPipelineOptions {
  LogFilter filter = LogFilter::default_info();
  FILE* console = nullptr;  // nullptr: no console output
  bool console_color = false;
  std::unique_ptr<LineSink> file;  // nullptr: no file output, no writer thread
  size_t queue_capacity = kLogQueueCapacity;
  LogClock clock;     // empty: the system clock
  FILE* err = stderr;  // where failures of the console output are reported
};

class LogPipeline {
 public:
  explicit LogPipeline(LogPipelineOptions options);
  // Lets the writer finish what is queued, then stops it. The process-wide pipeline is never
  // destroyed: lines still queued at exit are lost.
  ~LogPipeline();
  LogPipeline(const LogPipeline&) = delete;
  LogPipeline& operator=(const LogPipeline&) = delete;

  bool enabled(Level level, std::string_view target) const noexcept { return filter_.allows(level, target); }

  // Writes the console line and queues the file line; never waits for the disk.
  void emit(Level level, std::string_view target, std::string_view message) noexcept;

  bool has_file() const { return file_ != nullptr; }
  // Lines that found the queue full.
  uint64_t dropped_lines() const noexcept;
  // Blocks until every queued line has been handed to the file (tests and benchmarks only).
  void flush();

 private:
  void write_console(const std::string& line) noexcept;
  void enqueue(std::string&& line) noexcept;
  void writer_loop(std::stop_token stop);

  LogFilter filter_;
  FILE* console_;
  bool color_;
  std::unique_ptr<LineSink> file_;
  size_t capacity_;
  LogClock clock_;
  FILE* err_;

  mutable std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable drained_;
  std::vector<std::string> pending_;
  size_t in_flight_ = 0;  // queued or taken by the writer and not yet written
  bool writer_waiting_ = false;
  uint64_t dropped_ = 0;
  std::jthread writer_;
};

}  // namespace veltora::logging
