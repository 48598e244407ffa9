/*
 * Checks logging from the parsing of level directives, through the exact text of a line, to a
 * pipeline that writes to a console stream and to a file output. Time comes from a clock the tests
 * set and the streams live in memory, so dates, wording and line counts can be compared exactly.
 * File lines pass through a queue to a writer, so the tests call flush() before reading a file,
 * while console text can be read without it. The later tests make the file side fail or stall and
 * check what is kept, what is dropped and what is reported. The last ones check how the
 * application's pipeline is built from a data directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>

#include "shell/logging.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veltora::logging;
using std::chrono::microseconds;
using std::chrono::system_clock;
using veltora::testing::read_file;
using veltora::testing::TempDir;
using veltora::testing::write_file;

// Counts from the Unix epoch in UTC, so at(0) is rendered as 1970-01-01T00:00:00.000000Z.
system_clock::time_point at(int64_t unix_micros) { return system_clock::time_point(microseconds(unix_micros)); }

// 2025-03-01T23:59:59.999999Z and the microsecond after it.
constexpr int64_t kLastMicroOfDay = 1740873599999999;

// An in-memory FILE* standing in for standard output or standard error.
class MemStream {
 public:
  // open_memstream keeps both addresses and updates data_ and size_ on every flush or close, so
  // the object must stay where it was built.
  MemStream() : file_(open_memstream(&data_, &size_)) {}
  // The order matters: closing flushes into the buffer and may still move it, and the buffer
  // belongs to the caller, who frees it afterwards.
  ~MemStream() {
    std::fclose(file_);
    std::free(data_);
  }
  FILE* get() const { return file_; }
  // The flush comes first because data_ and size_ are only current after one. The result is a
  // copy, so later output does not alter it, and calling again returns everything written since
  // the start.
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  // Declared before file_ because members are initialised in declaration order: the null and zero
  // must be in place before open_memstream receives their addresses.
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// A clock the test moves by hand.
struct ManualClock {
  // Atomic so that a test can move the time while another thread reads it.
  std::atomic<int64_t> micros{0};
  // The returned function holds a pointer to this clock, not a copy of the time, so later changes
  // to micros show through. The clock must outlive whatever holds the function; the tests declare
  // it before the pipeline for that reason.
  LogClock fn() {
    return [this] { return at(micros.load()); };
  }
};

// Each row parses one value and asks about a single level and target. A target directive also
// covers the targets nested below it: with "info,veltora_lib::probe=debug", Debug passes for
// veltora_lib::probe::runner but not for veltora_lib::analysis, which falls under the plain info.
TEST(LogFilter, DirectiveTable) {
  struct Case {
    const char* value;  // nullptr: unset
    Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {nullptr, Level::Info, "veltora_lib", true},
      {nullptr, Level::Error, "veltora_lib::probe::runner", true},
      {nullptr, Level::Debug, "veltora_lib", false},
      {nullptr, Level::Trace, "hyper", false},
      {"warn", Level::Info, "veltora_lib", false},
      {"warn", Level::Warn, "veltora_lib", true},
      {"WARN", Level::Error, "x", true},
      {"info,veltora_lib::probe=debug", Level::Debug, "veltora_lib::probe::runner", true},
      {"info,veltora_lib::probe=debug", Level::Debug, "veltora_lib::analysis", false},
      {"debug,veltora_lib::probe=error", Level::Warn, "veltora_lib::probe", false},  // most specific wins
      {"veltora_lib::probe=error,debug", Level::Warn, "veltora_lib::probe", false},  // order does not matter
      {"veltora_lib=off", Level::Error, "veltora_lib", false},
      {"veltora_lib=trace", Level::Info, "other", false},  // no directive matches
      {"off", Level::Error, "veltora_lib", false},
      {"", Level::Error, "veltora_lib", false},  // set but empty: nothing passes
      {",,", Level::Error, "veltora_lib", false},
      {"warn,,", Level::Warn, "veltora_lib", true},  // empty items are left out
      {"warn,bogus", Level::Info, "veltora_lib", true},  // one bad item: `info`
      {"warn,bogus", Level::Debug, "veltora_lib", false},
      {"warn,veltora_lib=loud", Level::Info, "veltora_lib", true},
      {"warn,=debug", Level::Info, "veltora_lib", true},
      {"warn,veltora_lib", Level::Info, "veltora_lib", true},  // a bare target does not parse
      {"w\xffrn", Level::Info, "veltora_lib", true},            // not UTF-8: `info`
  };
  for (const auto& c : cases) {
    LogFilter filter = log_filter_from_value(c.value);
    EXPECT_EQ(filter.allows(c.level, c.target), c.passes)
        << (c.value ? c.value : "<unset>") << " level " << static_cast<int>(c.level) << " " << c.target;
  }
}

TEST(LogFilter, TheConsoleProgramsFallBackToTheirOwnLevel) {
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not deduce. The three values are unset, unparsable and not UTF-8, and each must end at the
  // given Warn instead of info.
  for (const char* value : {static_cast<const char*>(nullptr), "bogus", "w\xffrn"}) {
    LogFilter filter = log_filter_from_value(value, Level::Warn);
    EXPECT_TRUE(filter.allows(Level::Warn, "veltora_lib")) << (value ? value : "<unset>");
    EXPECT_FALSE(filter.allows(Level::Info, "veltora_lib")) << (value ? value : "<unset>");
  }
  // A value that parses wins over the fallback, even when it lets more through.
  EXPECT_TRUE(log_filter_from_value("info", Level::Warn).allows(Level::Info, "veltora_lib"));
}

// Level names are right-aligned to five characters, which is why INFO and WARN follow two spaces
// and the others one.
TEST(LogLine, ExactFormatForEveryLevel) {
  auto t = at(1740816550123456);
  EXPECT_EQ(format_log_line(t, Level::Info, "veltora_lib", "[Boot] Veltora v0.1.52 数据目录 /d", false),
            "2025-03-01T08:09:10.123456Z  INFO veltora_lib: [Boot] Veltora v0.1.52 数据目录 /d\n");
  EXPECT_EQ(format_log_line(t, Level::Error, "a::b", "x", false), "2025-03-01T08:09:10.123456Z ERROR a::b: x\n");
  EXPECT_EQ(format_log_line(t, Level::Warn, "a", "x", false), "2025-03-01T08:09:10.123456Z  WARN a: x\n");
  EXPECT_EQ(format_log_line(t, Level::Debug, "a", "x", false), "2025-03-01T08:09:10.123456Z DEBUG a: x\n");
  EXPECT_EQ(format_log_line(t, Level::Trace, "a", "x", false), "2025-03-01T08:09:10.123456Z TRACE a: x\n");

  // Only the presence of an escape sequence is fixed, not which colours are used; with the
  // sequences removed the line must equal the plain one.
  std::string colored = format_log_line(t, Level::Error, "a", "x", true);
  EXPECT_NE(colored.find("\x1b["), std::string::npos);
  EXPECT_EQ(std::regex_replace(colored, std::regex("\x1b\\[[0-9;]*m"), ""),
            "2025-03-01T08:09:10.123456Z ERROR a: x\n");
}

TEST(LogPipeline, ConsoleAndFileGetTheSameLinesFileNeverColoured) {
  TempDir tmp;
  ManualClock clock;
  clock.micros = 1740816550123456;
  MemStream console;
  LogPipelineOptions options;
  options.console = console.get();
  options.console_color = true;
  options.clock = clock.fn();
  options.file = std::make_unique<DailyLogFile>(tmp.path(), "app.log", clock.fn());
  LogPipeline pipeline(std::move(options));
  // No filter is set in the options, so this pins the default: Info passes and Debug does not.
  ASSERT_TRUE(pipeline.enabled(Level::Info, "veltora_lib"));
  EXPECT_FALSE(pipeline.enabled(Level::Debug, "veltora_lib"));
  // A line break inside a message is kept as it is, so one call yields two physical lines but a
  // single timestamp.
  pipeline.emit(Level::Warn, "veltora_lib::tray", "[Tray] 第一行\n第二行");
  pipeline.flush();

  std::string expected = "2025-03-01T08:09:10.123456Z  WARN veltora_lib::tray: [Tray] 第一行\n第二行\n";
  EXPECT_EQ(read_file(tmp.path() / "app.log.2025-03-01"), expected);
  EXPECT_EQ(std::regex_replace(console.text(), std::regex("\x1b\\[[0-9;]*m"), ""), expected);
  EXPECT_NE(console.text(), expected);  // coloured on the console
}

// The file's day comes from a clock of its own, so each line is flushed before the time moves;
// otherwise a line still queued could land in a later day's file.
TEST(LogPipeline, DailyFileChangesAtUtcMidnightAndAppends) {
  TempDir tmp;
  ManualClock clock;
  write_file(tmp.path() / "app.log.2025-03-01", "earlier run\n");
  clock.micros = kLastMicroOfDay - 5'000'000;
  LogPipelineOptions options;
  options.clock = clock.fn();
  options.file = std::make_unique<DailyLogFile>(tmp.path(), "app.log", clock.fn());
  LogPipeline pipeline(std::move(options));

  pipeline.emit(Level::Info, "t", "before");
  pipeline.flush();
  clock.micros = kLastMicroOfDay;
  pipeline.emit(Level::Info, "t", "last microsecond");
  pipeline.flush();
  clock.micros = kLastMicroOfDay + 1;
  pipeline.emit(Level::Info, "t", "after");
  pipeline.flush();
  // Three whole days after the last microsecond of 1 March is the last microsecond of 4 March.
  clock.micros = kLastMicroOfDay + 3 * 86'400'000'000LL;  // days without lines are skipped
  pipeline.emit(Level::Info, "t", "later");
  pipeline.flush();

  EXPECT_EQ(read_file(tmp.path() / "app.log.2025-03-01"),
            "earlier run\n"
            "2025-03-01T23:59:54.999999Z  INFO t: before\n"
            "2025-03-01T23:59:59.999999Z  INFO t: last microsecond\n");
  EXPECT_EQ(read_file(tmp.path() / "app.log.2025-03-02"), "2025-03-02T00:00:00.000000Z  INFO t: after\n");
  EXPECT_EQ(read_file(tmp.path() / "app.log.2025-03-04"), "2025-03-04T23:59:59.999999Z  INFO t: later\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "app.log"));
  EXPECT_FALSE(fs::exists(tmp.path() / "app.log.2025-03-03"));
}

TEST(LogPipeline, NextDayFileThatCannotBeOpenedKeepsTheCurrentOne) {
  TempDir tmp;
  ManualClock clock;
  MemStream err;
  // The output is created while it is still 1 March, so that day's file is the one to fall back on
  // when the next cannot be opened.
  clock.micros = kLastMicroOfDay;
  fs::create_directory(tmp.path() / "app.log.2025-03-02");  // a folder where the next file goes
  LogPipelineOptions options;
  options.clock = clock.fn();
  options.file = std::make_unique<DailyLogFile>(tmp.path(), "app.log", clock.fn(), err.get());
  LogPipeline pipeline(std::move(options));
  clock.micros = kLastMicroOfDay + 1;
  pipeline.emit(Level::Info, "t", "a");
  pipeline.emit(Level::Info, "t", "b");
  pipeline.flush();
  // The timestamps carry the new day although the lines sit in the old day's file: formatting and
  // choice of file are separate. Two lines were emitted, yet the failure is reported once.
  EXPECT_EQ(read_file(tmp.path() / "app.log.2025-03-01"),
            "2025-03-02T00:00:00.000000Z  INFO t: a\n2025-03-02T00:00:00.000000Z  INFO t: b\n");
  std::string message = err.text();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  EXPECT_NE(message.find("[Log]"), std::string::npos);
}

// A full disk (the day's file is /dev/full) loses lines but is told once per streak on standard error,
// and the file says how many lines it is missing once writing works again.
TEST(LogPipeline, AFullDiskIsToldOncePerStreakAndTheLossNotedAfterwards) {
  TempDir tmp;
  ManualClock clock;
  MemStream err;
  clock.micros = kLastMicroOfDay - 5'000'000;
  // Opening /dev/full succeeds and every write to it fails with "No space left on device", so the
  // failure appears at writing and not at opening.
  fs::create_symlink("/dev/full", tmp.path() / "app.log.2025-03-01");
  fs::create_symlink("/dev/full", tmp.path() / "app.log.2025-03-03");
  LogPipelineOptions options;
  options.clock = clock.fn();
  options.file = std::make_unique<DailyLogFile>(tmp.path(), "app.log", clock.fn(), err.get());
  LogPipeline pipeline(std::move(options));
  for (const char* text : {"a", "b", "c"}) {
    pipeline.emit(Level::Info, "t", text);
    // Flushing after each line makes three separate failed writes, which shows that the single
    // message covers a streak and not just one batch.
    pipeline.flush();
  }
  const std::string told = "[Log] 日志文件写入失败（" + (tmp.path() / "app.log.2025-03-01").string() +
                           "）：No space left on device；恢复之前的日志行将丢失\n";
  EXPECT_EQ(err.text(), told);

  clock.micros = kLastMicroOfDay + 1;  // the next day's file is on a disk with room
  pipeline.emit(Level::Info, "t", "after");
  pipeline.emit(Level::Info, "t", "more");
  pipeline.flush();
  // The notice comes before the first line that gets through and counts the three lost ones: a, b
  // and c.
  EXPECT_EQ(read_file(tmp.path() / "app.log.2025-03-02"),
            "2025-03-02T00:00:00.000000Z  WARN veltora_lib::logging: [Log] 日志文件此前写入失败（No space left on "
            "device），3 行日志未能写入\n"
            "2025-03-02T00:00:00.000000Z  INFO t: after\n"
            "2025-03-02T00:00:00.000000Z  INFO t: more\n");

  // One day and one microsecond past the last microsecond of 1 March is midnight on 3 March, whose
  // file is again /dev/full. The error stream accumulates, so two line ends mean one message for
  // each streak.
  clock.micros = kLastMicroOfDay + 86'400'000'000LL + 1;  // a new streak is told again
  pipeline.emit(Level::Info, "t", "d");
  pipeline.flush();
  std::string message = err.text();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2) << message;
}

// A file output whose disk never answers until the test lets it.
class HeldSink : public LineSink {
 public:
  // Announces its arrival before blocking. The wait gives up the mutex, which lets release() and
  // written() in meanwhile; released_ is never reset, so later calls pass straight through.
  void write_lines(std::span<const std::string> lines) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    entered_.notify_all();
    released_cv_.wait(lock, [this] { return released_; });
    written_.insert(written_.end(), lines.begin(), lines.end());
  }
  // Tests a counter instead of relying on the notification, so it also returns when the writer
  // arrived first.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    entered_.wait(lock, [this] { return calls_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable entered_, released_cv_;
  int calls_ = 0;
  bool released_ = false;
  std::vector<std::string> written_;
};

TEST(LogPipeline, FullQueueDropsNewLinesWithoutWaiting) {
  MemStream console;
  auto sink = std::make_unique<HeldSink>();
  // Ownership moves into the pipeline below; this pointer stays usable only while the pipeline
  // lives.
  HeldSink* held = sink.get();
  LogPipelineOptions options;
  options.console = console.get();
  options.queue_capacity = 10;
  options.clock = [] { return at(0); };
  options.file = std::move(sink);
  LogPipeline pipeline(std::move(options));

  pipeline.emit(Level::Info, "t", "0");
  held->wait_entered();  // the writer holds line 0 and waits for the disk
  for (int i = 1; i <= 20; ++i) pipeline.emit(Level::Info, "t", std::to_string(i));  // would hang if blocking
  EXPECT_EQ(pipeline.dropped_lines(), 11u);
  std::string out = console.text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 21);  // the console has every line

  // Must come before flush(), which waits for the writer and could not finish while the sink is
  // held.
  held->release();
  pipeline.flush();
  std::vector<std::string> written = held->written();
  ASSERT_EQ(written.size(), 10u);  // the oldest lines are kept, the new ones were dropped
  EXPECT_EQ(written.front(), "1970-01-01T00:00:00.000000Z  INFO t: 0\n");
  EXPECT_EQ(written.back(), "1970-01-01T00:00:00.000000Z  INFO t: 9\n");
}

TEST(LogSetup, PlainFileNamedLogsReportsOnStandardErrorAndKeepsConsole) {
  TempDir tmp;
  // A plain file already has the folder's name, so creating the directory fails with "File
  // exists". Building the pipeline still succeeds, but without a file output.
  write_file(tmp.path() / "logs", "in the way");
  MemStream console, err;
  veltora::DataDirResult dir = tmp.path();
  auto pipeline = build_app_pipeline(LogFilter::default_info(), dir, console.get(), false, {}, err.get());
  EXPECT_EQ(err.text(), "[Log] 日志目录创建失败（" + (tmp.path() / "logs").string() + "）：File exists\n");
  EXPECT_FALSE(pipeline->has_file());
  pipeline->emit(Level::Info, "veltora_lib", "still logged");
  EXPECT_NE(console.text().find("still logged"), std::string::npos);
}

// A missing data directory arrives here as an error value, and its text must not be repeated on
// the error stream, unlike the failed folder creation above.
TEST(LogSetup, NoDataDirectoryMeansConsoleOnlyWithoutAWord) {
  MemStream console, err;
  veltora::DataDirResult dir = veltora::unexpected(std::string("无法定位系统应用数据目录"));
  auto pipeline = build_app_pipeline(LogFilter::default_info(), dir, console.get(), false, {}, err.get());
  EXPECT_FALSE(pipeline->has_file());
  EXPECT_EQ(err.text(), "");
}

TEST(LogSetup, CreatesTheLogFolderAndOpensTodaysFileAtOnce) {
  TempDir tmp;
  MemStream console, err;
  veltora::DataDirResult dir = tmp.path();
  ManualClock clock;
  clock.micros = 1740816550123456;
  auto pipeline = build_app_pipeline(LogFilter::default_info(), dir, console.get(), false, clock.fn(), err.get());
  EXPECT_TRUE(pipeline->has_file());
  // Nothing has been emitted yet, so both the folder and the dated file must come from building
  // the pipeline.
  EXPECT_TRUE(fs::exists(tmp.path() / "logs" / "app.log.2025-03-01"));
  EXPECT_EQ(err.text(), "");
}

}  // namespace
