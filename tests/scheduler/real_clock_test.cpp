// The real loop on the real (faked) clock: the test program runs itself under faketime, started at a
// local Monday 07:59:50 in Asia/Shanghai, with a recording executor, and reads back what fired.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "core/clock.h"
#include "database/startup.h"
#include "scheduler/scheduler.h"
#include "support/test_support.h"

// One test starts a second copy of its own binary under faketime, filtered down to the other test,
// and waits for it to exit. The child runs the scheduler and writes plain lines to a file: "start
// t", "fire kind id t" and "end t". The parent then parses that file and checks the times. The
// file's path travels in an environment variable, and without it the child's test skips itself in
// an ordinary run.
extern char** environ;

namespace veltora::scheduler::test {
namespace {

constexpr const char* kHarnessEnv = "VELTORA_SCHEDULER_HARNESS";
constexpr std::int64_t kMonday0800Shanghai = 1736121600;  // 2025-01-06 08:00:00 +08:00

// Runs only inside the faked process: the application's own start-up and scheduler, until 08:00:40.
TEST(SchedulerHarness, RunsTheRealLoop) {
  const char* out = std::getenv(kHarnessEnv);
  if (!out) GTEST_SKIP() << "started by SchedulerRealClock only";
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  auto db = db::init_database(dir.path() / "data", new_scheduler_object);
  ASSERT_TRUE(db);
  auto scheduler = built_scheduler(db->scheduler);
  std::mutex mutex;
  std::ofstream record(out);
  // Set before the start, since the loop makes its first pass at once. The lambda borrows the
  // mutex and the stream, so both have to outlive the runs.
  scheduler->executor = [&](db::DbPool&, const std::string& id, const std::string& kind, const std::string&,
                            const nlohmann::json&) {
    std::lock_guard lock(mutex);
    // std::endl flushes, so a line is in the file even if the process dies later.
    record << "fire " << kind << " " << id << " " << unix_now() << std::endl;
  };
  record << "start " << unix_now() << std::endl;
  start_scheduler(scheduler, db->pool);
  while (unix_now() < kMonday0800Shanghai + 40) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop_scheduler(*scheduler);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a detached run may still be writing
  std::lock_guard lock(mutex);
  record << "end " << unix_now() << std::endl;
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    auto candidate = std::filesystem::path(d) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

TEST(SchedulerRealClock, AWeeklyTaskFiresOnceRightAfterItsMinute) {
  const auto faketime = find_on_path("faketime");
  if (faketime.empty()) GTEST_SKIP() << "faketime is not installed (scripts/install-deps.sh installs it)";
  testing::TempDir dir;
  const auto out = (dir.path() / "fired.txt").string();
  // Gives the running binary whatever argv[0] or the working directory was.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {faketime, "-f", "@2025-01-06 07:59:50", self,
                                   "--gtest_filter=SchedulerHarness.RunsTheRealLoop"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    // Inherited values are dropped first, as a duplicate name could hide the ones added below.
    if (!kv.starts_with("TZ=") && !kv.starts_with("FAKETIME")) env.emplace_back(kv);
  }
  env.push_back("TZ=Asia/Shanghai");
  env.push_back(std::string(kHarnessEnv) + "=" + out);
  env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");  // waits stay real; only the wall clock is set
  // The pointers borrow the strings' buffers, so neither vector may change until the spawn. The
  // closing null ends the list.
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, faketime.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child that only skipped would also exit with 0; start then stays 0 and the first range check
  // below fails.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(out);
  std::vector<std::int64_t> fires;
  std::int64_t start = 0, end = 0;
  for (std::string word; in >> word;) {
    if (word == "start") in >> start;
    if (word == "end") in >> end;
    if (word == "fire") {
      std::string kind, id;
      std::int64_t t = 0;
      in >> kind >> id >> t;
      EXPECT_EQ(kind, "probe");
      fires.push_back(t);
    }
  }
  // Allows 07:59:49, one second before the set time, and requires a start before 08:00:00 so that
  // the minute is really crossed.
  ASSERT_GE(start, kMonday0800Shanghai - 11);
  ASSERT_LT(start, kMonday0800Shanghai);
  ASSERT_GE(end, kMonday0800Shanghai + 40);
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_GE(fires[0], kMonday0800Shanghai);
  // The interval is 15 s, plus one for rounding. Passes near 08:00:05, 08:00:20 and 08:00:35 all
  // match, so a single line also shows that repeats are held back.
  EXPECT_LE(fires[0], kMonday0800Shanghai + 16);  // within one pass interval of 08:00
}

}  // namespace
}  // namespace veltora::scheduler::test
