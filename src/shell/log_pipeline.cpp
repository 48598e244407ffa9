/*
 * Turns an event into a console line, written on the calling thread, and a file line, left to one
 * writer thread. emit() formats both, enqueue() queues the file line under mutex_, and
 * writer_loop() takes the whole queue at once and passes it to DailyLogFile, which starts a new
 * file at UTC midnight. in_flight_ counts lines queued or being written; it bounds the queue and
 * tells flush() when to return. Destruction lets the writer empty the queue first.
 */
#include "shell/log_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/thread_name.h"

namespace veltora::logging {
namespace {

using std::chrono::system_clock;

constexpr const char* kLevelNames[] = {"  OFF", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
constexpr const char* kLevelColors[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};

std::string utc_date(system_clock::time_point t) {
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Later than t in every case: a t at exactly midnight gives the midnight one day on.
system_clock::time_point next_utc_midnight(system_clock::time_point t) {
  return std::chrono::floor<std::chrono::days>(t) + std::chrono::days(1);
}

void write_all(int fd, const char* data, size_t size, std::error_code& ec) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::generic_category());
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string format_log_line(system_clock::time_point time, Level level, std::string_view target,
                            std::string_view message, bool color) {
  int index = static_cast<int>(level);
  // A level outside the two name tables is shown as entry 0 instead of reading past their end.
  if (index < 0 || index > 5) index = 0;
  if (!color) {
    return fmt::format("{} {} {}: {}\n", rfc3339_utc_micros(time), kLevelNames[index], target, message);
  }
  return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", rfc3339_utc_micros(time),
                     kLevelColors[index], kLevelNames[index], target, message);
}

// ---- daily file ----

DailyLogFile::DailyLogFile(std::filesystem::path dir, std::string prefix, LogClock clock, FILE* err)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), clock_(std::move(clock)), err_(err) {
  if (!clock_) clock_ = [] { return system_clock::now(); };
  if (std::error_code ec = open_for(clock_())) open_error_ = ec.message();
}

DailyLogFile::~DailyLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code DailyLogFile::open_for(system_clock::time_point now) {
  std::filesystem::path path = dir_ / (prefix_ + "." + utc_date(now));
  // O_APPEND lets a restart on the same day continue that day's file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (fd_ < 0) path_ = std::move(path);  // names the file that could not be opened
    return std::error_code(errno, std::generic_category());
  }
  // The old file is closed only once the new one is open, so a failed switch leaves fd_ usable and
  // the log goes on there.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = std::move(path);
  next_day_ = next_utc_midnight(now);
  return {};
}

void DailyLogFile::write_out(std::string& buffer) {
  if (buffer.empty()) return;
  // With no file open the lines are discarded and not added to lost_lines_. On every path the
  // buffer is returned empty, ready for reuse.
  if (fd_ < 0) {
    buffer.clear();
    return;
  }
  std::error_code ec;
  if (failing_) {
    // The first line after a failure streak tells what the file is missing.
    const std::string note = format_log_line(
        clock_(), Level::Warn, "veltora_lib::logging",
        fmt::format("[Log] 日志文件此前写入失败（{}），{} 行日志未能写入", *failing_, lost_lines_), false);
    write_all(fd_, note.data(), note.size(), ec);
    if (!ec) {
      failing_.reset();
      lost_lines_ = 0;
    }
  }
  // Skipped when the note above failed, so these lines join the count: 3 lines lost, then a batch
  // of 2 whose note fails, makes lost_lines_ 5.
  if (!ec) write_all(fd_, buffer.data(), buffer.size(), ec);
  if (ec) {
    // A failed write loses its lines; the streak is told once, on standard error, since the file
    // cannot take it.
    lost_lines_ += static_cast<uint64_t>(std::count(buffer.begin(), buffer.end(), '\n'));
    if (!failing_) {
      failing_ = ec.message();
      const std::string text = fmt::format("[Log] 日志文件写入失败（{}）：{}；恢复之前的日志行将丢失\n",
                                           path_.string(), *failing_);
      if (err_ != nullptr) std::fwrite(text.data(), 1, text.size(), err_);
    }
  }
  buffer.clear();
}

void DailyLogFile::write_lines(std::span<const std::string> lines) {
  std::string buffer;
  for (const std::string& line : lines) {
    system_clock::time_point now = clock_();
    if (now >= next_day_) {
      // Lines gathered before the boundary go to the file still open, before open_for replaces it.
      // The time of writing picks the file, so a line stamped just before midnight can land in the
      // next day's.
      write_out(buffer);
      system_clock::time_point boundary = next_day_;
      if (std::error_code ec = open_for(now)) {
        // Keep writing into the current file; try again at the following midnight.
        next_day_ = next_utc_midnight(now < boundary ? boundary : now);
        std::string text = fmt::format("[Log] 日志文件切换失败（{}）：{}\n",
                                       (dir_ / (prefix_ + "." + utc_date(now))).string(), ec.message());
        if (err_ != nullptr) std::fwrite(text.data(), 1, text.size(), err_);
      }
    }
    buffer += line;
    // Joins many lines into one write while keeping the buffer to about 64 KiB plus one line.
    if (buffer.size() >= 64 * 1024) write_out(buffer);
  }
  write_out(buffer);
}

// ---- pipeline ----

LogPipeline::LogPipeline(LogPipelineOptions options)
    : filter_(std::move(options.filter)),
      console_(options.console),
      color_(options.console_color),
      file_(std::move(options.file)),
      capacity_(options.queue_capacity),
      clock_(std::move(options.clock)),
      err_(options.err) {
  if (!clock_) clock_ = [] { return system_clock::now(); };
  if (file_) {
    // Started in the body, when all members are initialized, because writer_loop uses them at
    // once.
    writer_ = std::jthread([this](std::stop_token stop) {
      set_current_thread_name("log-writer");
      writer_loop(stop);
    });
  }
}

LogPipeline::~LogPipeline() {
  if (writer_.joinable()) {
    writer_.request_stop();
    {
      // The stop flag is set outside mutex_, so the writer may have tested it and not yet be
      // waiting. Taking the lock once means it has either begun to wait or will see the flag;
      // without this the notification could be lost and join() would hang.
      std::lock_guard lock(mutex_);
    }
    wake_writer_.notify_all();
    writer_.join();
  }
}

void LogPipeline::emit(Level level, std::string_view target, std::string_view message) noexcept {
  system_clock::time_point now;
  try {
    now = clock_();
  } catch (...) {
    // A clock that throws gives way to the system's.
    now = system_clock::now();
  }
  if (console_ != nullptr) {
    try {
      write_console(format_log_line(now, level, target, message, color_));
    } catch (...) {
      // Formatting failed (out of memory): the event is lost for the console only.
      if (err_ != nullptr && err_ != console_) std::fputs("[Log] 日志行格式化失败\n", err_);
    }
  }
  if (file_) {
    try {
      enqueue(format_log_line(now, level, target, message, false));
    } catch (...) {
      // Counted: the pipeline reports its dropped lines.
      std::lock_guard lock(mutex_);
      ++dropped_;
    }
  }
}

void LogPipeline::write_console(const std::string& line) noexcept {
  // The stream stays locked from write to error check, so lines of different threads do not mix
  // and the failure seen belongs to this line.
  flockfile(console_);
  size_t written = fwrite_unlocked(line.data(), 1, line.size(), console_);
  bool failed = written != line.size() || fflush_unlocked(console_) != 0;
  int error = errno;
  if (failed) clearerr_unlocked(console_);
  funlockfile(console_);
  // A failure is not reported when err_ is the same stream that just failed.
  if (failed && err_ != nullptr && err_ != console_) {
    std::string text = fmt::format("[Log] 控制台输出失败：{}\n", std::generic_category().message(error));
    std::fwrite(text.data(), 1, text.size(), err_);
  }
}

void LogPipeline::enqueue(std::string&& line) noexcept {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Counts the writer's current batch as well: with a capacity of 1000 and 600 lines being
    // written, 400 more fit. A full queue drops the new line instead of blocking the caller.
    if (in_flight_ >= capacity_) {
      ++dropped_;
      return;
    }
    pending_.push_back(std::move(line));
    ++in_flight_;
    // Only the first line after the writer went to sleep notifies it; clearing the flag spares
    // later callers a needless wake-up.
    wake = writer_waiting_;
    writer_waiting_ = false;
  }
  if (wake) wake_writer_.notify_one();
}

void LogPipeline::writer_loop(std::stop_token stop) {
  std::vector<std::string> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      while (pending_.empty() && !stop.stop_requested()) {
        writer_waiting_ = true;
        wake_writer_.wait(lock);
      }
      writer_waiting_ = false;
      // A stop request alone does not end the loop; lines still pending are taken and written
      // first.
      if (pending_.empty()) return;  // stop requested and nothing left
      // pending_ receives the emptied batch vector, so its storage is reused and the lock is held
      // only for a swap.
      batch.swap(pending_);
    }
    try {
      file_->write_lines(batch);
    } catch (...) {
      // A failing sink loses this batch; the writer goes on.
    }
    {
      std::lock_guard lock(mutex_);
      // Runs even when write_lines threw; otherwise flush() would wait forever and the capacity
      // would shrink for good.
      in_flight_ -= batch.size();
    }
    drained_.notify_all();
    batch.clear();
  }
}

uint64_t LogPipeline::dropped_lines() const noexcept {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LogPipeline::flush() {
  if (!file_) return;
  std::unique_lock lock(mutex_);
  // Lines queued by other threads during the wait prolong it. A return means the writer is done
  // with the lines, not that each reached the disk.
  drained_.wait(lock, [this] { return in_flight_ == 0; });
}

}  // namespace veltora::logging
