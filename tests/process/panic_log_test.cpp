/*
 * Checks how faults are recorded, from guarded exceptions to uncaught ones, fatal signals and
 * stack overflow. All but the plain format check run the faulty code in a forked child, because
 * some of these faults end the process. The parent waits for the child, then judges it by its exit
 * status, its captured standard error and the panic.log left in a temporary data folder. Expected
 * records are regular expressions, since the time differs on each run, while source locations are
 * pinned through line constants.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <regex>
#include <thread>

#include "core/thread_name.h"
#include "process/panic_log.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using veltora::testing::read_file;
using veltora::testing::ScopedEnv;
using veltora::testing::TempDir;
using veltora::testing::write_file;

constexpr const char* kTimePattern = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\])";

// The arguments go into the expression unescaped, so callers can pass patterns such as
// "worker-\\d" but must escape a literal dot themselves.
std::string record_pattern(const std::string& thread, const std::string& location, const std::string& message) {
  return std::string(kTimePattern) + " thread=" + thread + " location=" + location + " panic=" + message + "\n";
}

// Fixes the line but accepts any column.
std::string here(int line) { return std::string("tests/process/panic_log_test\\.cpp:") + std::to_string(line) + ":\\d+"; }

// Faults raised at known lines.
constexpr int kPanicLine = __LINE__ + 1;
// Must stay directly below its constant: a line put between them would shift the expected
// location. The same holds for the two pairs that follow.
void raise_panic() { veltora::panic("索引越界"); }
constexpr int kGuardLine = __LINE__ + 1;
void guard_non_text_payload() { veltora::run_guarded("int", [] { throw 42; }); }
constexpr int kThrowLine = __LINE__ + 1;
[[noreturn]] void throw_uncaught() { throw veltora::Panic("调度状态损坏"); }

// Runs `body` in a forked child whose standard error goes to a file; the child ends with
// _exit(0) unless the body ends it first.
struct Child {
  // Raw status from waitpid, readable only through the W* macros.
  int status = 0;
  std::string err;
  bool exited_cleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// Both processes own a copy of the stdio buffers after fork, so they are flushed first; otherwise
// the child's later flush would print the pending text a second time.
Child run_child(const fs::path& dir, const std::function<void()>& body) {
  fs::path err_path = dir / "child-stderr.txt";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    // Dispositions are inherited over fork; the default one lets abort end the child by SIGABRT,
    // which the parent checks.
    std::signal(SIGABRT, SIG_DFL);
    body();
    std::fflush(nullptr);
    // Skips destructors and exit handlers, so the child does not clean up objects that the parent
    // still uses, such as the temporary folder.
    _exit(0);
  }
  Child child;
  ::waitpid(pid, &child.status, 0);
  child.err = read_file(err_path);
  return child;
}

// Member order matters: the paths and the variable are built from tmp, so it comes first and is
// destroyed last. The child inherits XDG_DATA_HOME through fork.
class PanicLogTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "xdg").string()};
  fs::path data = tmp.path() / "xdg" / "veltora";
  fs::path panic_log = data / "panic.log";
};

TEST(FaultRecord, LineFormat) {
  // Declared before tz so that its destructor runs after tz's, when tzset reads the variable as tz
  // left it.
  struct ResetZone {
    ~ResetZone() { tzset(); }
  } reset;
  ScopedEnv tz("TZ", "Asia/Shanghai");
  tzset();
  // 1714522150 seconds is 00:09:10 UTC, so 08:09:10 at UTC+8. The remaining 042999 microseconds
  // give .042: cut off, not rounded to .043.
  auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(1714522150042999));
  EXPECT_EQ(veltora::format_fault_record(t, "main", "src/x.cpp:12:7", "index out of range"),
            "[2024-05-01 08:09:10.042] thread=main location=src/x.cpp:12:7 panic=index out of range\n");
}

TEST_F(PanicLogTest, GuardedFaultIsRecordedOnceAndTheProcessGoesOn) {
  Child child = run_child(tmp.path(), [&] {
    veltora::install_panic_hook();
    fs::remove_all(data);  // the first fault creates the folder again
    bool ok = veltora::run_guarded("demo", raise_panic);
    // The child's memory is its own, so the result travels back through a file.
    write_file(tmp.path() / "after.txt", ok ? "ok" : "faulted");
  });
  ASSERT_TRUE(child.exited_cleanly());
  EXPECT_EQ(read_file(tmp.path() / "after.txt"), "faulted");
  std::string record = read_file(panic_log);
  // regex_match must cover the whole file, so a second record would fail here.
  EXPECT_TRUE(std::regex_match(record, std::regex(record_pattern("main", here(kPanicLine), "索引越界"))))
      << record;
  EXPECT_EQ(child.err.substr(0, record.size()), record);  // the same line went to standard error first
}

TEST_F(PanicLogTest, PayloadsThreadNamesAndMultiLineMessages) {
  Child child = run_child(tmp.path(), [&] {
    veltora::install_panic_hook();
    std::thread unnamed(guard_non_text_payload);
    unnamed.join();
    std::thread named([] {
      veltora::set_current_thread_name("probe-deepseek");
      veltora::run_guarded("lines", [] { throw std::runtime_error("第一行\n第二行"); });
    });
    named.join();
  });
  ASSERT_TRUE(child.exited_cleanly());
  // Each thread is joined before the next starts, which fixes the order of the two records.
  std::string expected = record_pattern("<unnamed>", here(kGuardLine), "未知 panic（非字符串 payload）") +
                         record_pattern("probe-deepseek", ".*panic_log_test\\.cpp:\\d+:\\d+", "第一行\n第二行");
  std::string records = read_file(panic_log);
  EXPECT_TRUE(std::regex_match(records, std::regex(expected))) << records;
}

TEST_F(PanicLogTest, ConcurrentFaultsGiveWholeLines) {
  Child child = run_child(tmp.path(), [] {
    veltora::install_panic_hook();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([i] {
        veltora::set_current_thread_name("worker-" + std::to_string(i));
        for (int n = 0; n < 20; ++n) {
          veltora::run_guarded("w", [] { throw std::runtime_error(std::string(300, 'x')); });
        }
      });
    }
    for (auto& t : threads) t.join();
  });
  ASSERT_TRUE(child.exited_cleanly());
  std::string records = read_file(panic_log);
  std::regex line(record_pattern("worker-\\d", ".*:\\d+:\\d+", std::string(300, 'x')));
  size_t count = 0;
  for (size_t start = 0; start < records.size(); ++count) {
    size_t end = records.find('\n', start) + 1;
    EXPECT_TRUE(std::regex_match(records.substr(start, end - start), line));
    start = end;
  }
  // 8 threads with 20 faults each.
  EXPECT_EQ(count, 160u);
}

TEST_F(PanicLogTest, UnwritablePanicLogStillReachesStandardError) {
  Child child = run_child(tmp.path(), [&] {
    veltora::install_panic_hook();
    // Opening a folder for writing fails even for root, which permission bits would not ensure.
    fs::create_directories(panic_log);  // a folder where the file should be
    veltora::run_guarded("demo", [] { throw std::runtime_error("boom"); });
  });
  ASSERT_TRUE(child.exited_cleanly());
  EXPECT_NE(child.err.find("panic=boom\n"), std::string::npos) << child.err;
}

TEST_F(PanicLogTest, WithoutTheHookOnlyStandardErrorGetsTheRecord) {
  Child child = run_child(tmp.path(), [] { veltora::run_guarded("demo", [] { throw std::runtime_error("x"); }); });
  ASSERT_TRUE(child.exited_cleanly());
  EXPECT_NE(child.err.find("panic=x\n"), std::string::npos);
  // Not even the data folder is made.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(PanicLogTest, UncaughtExceptionIsRecordedOnceThenTheProcessAborts) {
  Child child = run_child(tmp.path(), [&] {
    veltora::install_panic_hook();
    std::thread t([&] {
      veltora::set_current_thread_name("scheduler");
      // An exception leaving a thread's function calls std::terminate, so the join below never
      // returns.
      throw_uncaught();
    });
    t.join();
  });
  EXPECT_EQ(child.signal(), SIGABRT);
  std::string record = read_file(panic_log);
  EXPECT_TRUE(std::regex_match(record, std::regex(record_pattern("scheduler", here(kThrowLine), "调度状态损坏"))))
      << record;
  // Equality also rules out extra output, such as the runtime's own terminate message.
  EXPECT_EQ(child.err, record);
}

TEST_F(PanicLogTest, FatalSignalIsRecordedThenTheProcessEndsByIt) {
  Child child = run_child(tmp.path(), [] {
    veltora::install_panic_hook();
    // A real access fault on a page nobody may touch (not a null store, which sanitizers catch first).
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  });
  // signal() gives 0 for a normal exit, so this also fails if the child survives the fault.
  EXPECT_EQ(child.signal(), SIGSEGV);
  std::string record = read_file(panic_log);
  EXPECT_TRUE(std::regex_match(record, std::regex(record_pattern("main", "<unknown>:0:0", "致命信号 SIGSEGV"))))
      << record;
  EXPECT_EQ(child.err, record);
}

// Unbounded recursion that the optimiser cannot turn into a loop.
int overflow_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  // Keeps depth + 1 from overflowing. With at least 1 KiB per call the limit would need about 2
  // TiB of stack, so the fault comes first.
  if (depth == std::numeric_limits<int>::max()) return 0;
  // Reading the volatile frame after the call returns keeps each frame alive and rules out a tail
  // call.
  return overflow_stack(depth + 1) + frame[0];
}

TEST_F(PanicLogTest, StackOverflowOnAWorkerThreadIsRecorded) {
  Child child = run_child(tmp.path(), [] {
    veltora::install_panic_hook();
    // A handler cannot run on the exhausted stack, and alternate signal stacks are set per thread,
    // so a pass on the main thread would not prove this case.
    std::thread worker([] {
      veltora::set_current_thread_name("runtime-worker");
      overflow_stack(0);
    });
    worker.join();
  });
  EXPECT_EQ(child.signal(), SIGSEGV);
  std::string record = read_file(panic_log);
  EXPECT_TRUE(
      std::regex_match(record, std::regex(record_pattern("runtime-worker", "<unknown>:0:0", "致命信号 SIGSEGV"))))
      << record;
}

}  // namespace
