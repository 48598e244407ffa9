#pragma once
// A migrated database in a temporary folder, a master key of the test's own, and helpers that
// store projects, runs, answers and provider keys the way the program stores them.

#include <cstdint>
#include <optional>
#include <string>

#include "database/pool.h"
#include "support/test_support.h"

namespace veltora::analysis::test {

class AnalysisDb {
 public:
  AnalysisDb();
  ~AnalysisDb();

  db::DbPool& pool() { return pool_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path db_path() const { return dir_.path() / "corvane.db"; }

  void add_project(const std::string& id, const std::string& brand, const std::string& aliases = "[]",
                   const std::string& competitors = "[]");
  std::string add_question(const std::string& project_id, const std::string& text, bool enabled = true);
  std::string add_run(const std::string& project_id, const std::string& provider, int64_t created_at);
  std::string add_answer(const std::string& run_id, const std::string& content,
                         const std::optional<std::string>& question_id = std::nullopt, int64_t created_at = 1);
  // Stores an encrypted key for the platform, with an optional custom base URL and model.
  void set_key(const std::string& provider, const std::string& key, const std::string& base_url = "",
               const std::string& model = "");
  void add_verdict(const std::string& snapshot_id, bool mentioned);

  int64_t scalar(const std::string& sql);
  std::string text(const std::string& sql);

 private:
  veltora::testing::TempDir dir_;
  veltora::testing::ScopedEnv key_file_;
  veltora::testing::ScopedEnv keyring_;
  veltora::testing::ScopedEnv bus_;
  db::DbPool pool_;
};

}  // namespace veltora::analysis::test
