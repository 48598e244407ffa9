#pragma once
// A database file with the full schema and short helpers to lay down projects, questions, probe
// runs, answers and verdicts exactly as a test needs them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "database/pool.h"
#include "support/test_support.h"

namespace veltora::metrics::testing {

struct Verdict {
  int64_t mentioned = 0;
  std::optional<int64_t> rank;
  std::string sentiment = "neutral";
  std::string details = "{}";
};

class MetricsDb {
 public:
  MetricsDb();
  db::DbPool& pool() { return pool_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Project ids get a per-database suffix: the metrics cache lives as long as the test program.
  std::string project(const std::string& name, int64_t created_at = 1, const std::string& competitors = "[]",
                      const std::string& brand = "Acme");
  void question(const std::string& id, const std::string& project_id, const std::string& text,
                const std::string& category = "general", int enabled = 1);
  void run(const std::string& id, const std::string& project_id, const std::string& provider, int64_t created_at,
           const std::string& status = "done");
  // An answer; `question_id` empty stores NULL (a deleted question).
  void answer(const std::string& id, const std::string& run_id, const std::string& question_id,
              const std::string& question_text, int64_t sample, int64_t created_at,
              const std::string& citations = "[]", const std::string& content = "answer",
              const std::string& type = "brand");
  void verdict(const std::string& snapshot_id, const Verdict& v);

  std::string scalar(const std::string& sql);

  // Runs `fill` in one transaction on one connection: one sync to disk instead of one per row.
  void batch(const std::function<void()>& fill);

 private:
  template <typename... Args>
  void exec(const std::string& sql, const Args&... args) {
    if (batch_) {
      (*batch_)->execute(sql, args...);
    } else {
      pool_.execute(sql, args...);
    }
  }

  veltora::testing::TempDir dir_;
  db::DbPool pool_;
  std::string suffix_;
  int64_t verdicts_ = 0;
  std::optional<db::PooledConnection> batch_;
};

}  // namespace veltora::metrics::testing
