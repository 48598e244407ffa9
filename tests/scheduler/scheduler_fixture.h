#pragma once
// A scheduler over a database made by the program's own start-up in a temporary folder, with an
// injected clock, the fired runs queued for the test to run, and an executor that records what
// reached it. The local time zone is set per test.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <string>
#include <vector>

#include "database/startup.h"
#include "scheduler/scheduler.h"
#include "support/test_support.h"

namespace veltora::scheduler::test {

// TZ for the scope of a test; the C library rereads it at once.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) { set(zone); }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }
  void set(const char* zone) {
    env_.reset();
    env_.emplace("TZ", std::string(zone));
    tzset();
  }

 private:
  std::optional<testing::ScopedEnv> env_;
};

// Unix seconds of a local wall-clock time in the current zone ("2025-01-06 08:00:20").
inline std::int64_t local_unix(const char* text) {
  std::tm tm{};
  if (!strptime(text, "%Y-%m-%d %H:%M:%S", &tm)) throw std::invalid_argument(text);
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&tm));
}

// Unix seconds of a UTC time.
inline std::int64_t utc_unix(const char* text) {
  std::tm tm{};
  if (!strptime(text, "%Y-%m-%d %H:%M:%S", &tm)) throw std::invalid_argument(text);
  return static_cast<std::int64_t>(timegm(&tm));
}

struct Fired {
  std::string task_id;
  std::string kind;
  std::string project_id;
  nlohmann::json config;
};

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    std::filesystem::create_directories(dir_.path() / "data");
    auto db = db::init_database(dir_.path() / "data", [this] { return std::make_shared<Scheduler>(hooks()); });
    if (!db) throw std::runtime_error("database start-up failed");
    state_.emplace(std::move(*db));
    scheduler = built_scheduler(state_->scheduler);
    scheduler->executor = [this](db::DbPool&, const std::string& id, const std::string& kind,
                                 const std::string& project, const nlohmann::json& config) {
      std::lock_guard lock(mutex_);
      fired_.push_back({id, kind, project, config});
    };
  }
  ~SchedulerTest() override {
    if (scheduler) stop_scheduler(*scheduler);
  }

  db::DbPool& pool() { return state_->pool; }

  SchedulerHooks hooks() {
    return SchedulerHooks{
        [this] { return now.load(); },
        [this](std::stop_token stop, std::chrono::seconds) {
          // The real loop under test: each wait lets one pass happen, then blocks until stopped.
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          cv.wait(lock, stop, [] { return false; });
        },
        [this](std::function<void()> run) {
          std::lock_guard lock(mutex_);
          spawned_.push_back(std::move(run));
        }};
  }

  // One pass at local time `text`, then the runs it spawned.
  void pass_at(const char* text) { pass_at_unix(local_unix(text)); }
  void pass_at_unix(std::int64_t t) {
    now = t;
    run_scheduler_pass(*scheduler);
    run_spawned();
  }
  void run_spawned() {
    std::vector<std::function<void()>> runs;
    {
      std::lock_guard lock(mutex_);
      runs.swap(spawned_);
    }
    for (auto& run : runs) run();
  }
  std::vector<Fired> fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  std::size_t spawned_count() {
    std::lock_guard lock(mutex_);
    return spawned_.size();
  }
  bool has_job(const std::string& id) {
    std::shared_lock lock(scheduler->jobs_mutex);
    return scheduler->jobs.contains(id);
  }
  // The seeded weekly probe task of the default project ("0 0 8 * * 1").
  std::string default_task() { return query("SELECT id FROM automation_tasks WHERE project_id = 'default'"); }
  std::string query(const std::string& sql) {
    auto conn = pool().acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.text(0) : std::string();
  }
  void exec(const std::string& sql) { pool().execute(sql); }

  std::atomic<std::int64_t> now{0};
  std::shared_ptr<Scheduler> scheduler;

 private:
  testing::TempDir dir_;
  std::optional<db::DatabaseState> state_;
  std::mutex mutex_;
  std::vector<std::function<void()>> spawned_;
  std::vector<Fired> fired_;
};

}  // namespace veltora::scheduler::test
