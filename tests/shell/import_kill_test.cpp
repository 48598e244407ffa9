// The real program killed (SIGKILL) while it imports a large block of questions: what the import
// leaves is either none of its questions or all of them, never a part.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "database/pool.h"
#include "headless_run.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessRun;
using testing::run_headless;
using testing::TempDir;

constexpr int kLines = 20'000;

int64_t stored_questions(const fs::path& database) {
  auto pool = db::DbPool::open(db::PoolOptions::read_only(database));
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT COUNT(*) FROM question_pool WHERE project_id = 'default'");
  return st.step() ? st.int64(0) : -1;
}

// Kills either as soon as a question of the import can be read from the file, or a fixed time after
// the request went out (before it could be read, or while it is being stored).
TEST(ImportKill, AKilledImportLeavesNoneOrAll) {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "导入中被终止的第 " + std::to_string(i) + " 个问题\n";
  const json args = {{"projectId", "default"}, {"text", text}};
  const std::vector<int> delays_ms = {-1, 0, 10, 30, -1, 60, 120, -1};
  for (size_t round = 0; round < delays_ms.size(); ++round) {
    const int delay = delays_ms[round];
    SCOPED_TRACE("round " + std::to_string(round) + ", delay " + std::to_string(delay));
    TempDir tmp;
    fs::create_directories(tmp.path() / "run");
    fs::permissions(tmp.path() / "run", fs::perms::owner_all);
    const fs::path database = tmp.path() / "veltora" / "corvane.db";
    std::thread importing;
    std::atomic<bool> answered = false;
    const HeadlessRun run = run_headless(
        {"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string(), "XDG_RUNTIME_DIR=" + (tmp.path() / "run").string(),
         "PATH=/usr/bin:/bin"},
        {"--headless"},
        [&](const HeadlessRun& r) {
          importing = std::thread([&, port = r.port, token = r.token] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(300, 0);
            c.Post("/ipc/import_questions", {{"X-Veltora-Token", token}}, args.dump(), "application/json");
            answered = true;
          });
          if (delay >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            return;
          }
          auto pool = db::DbPool::open(db::PoolOptions::read_only(database));
          auto conn = pool.acquire();
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
          while (!answered && std::chrono::steady_clock::now() < deadline) {
            auto st = conn->prepare("SELECT EXISTS (SELECT 1 FROM question_pool)");
            if (st.step() && st.int64(0) == 1) return;
          }
        },
        SIGKILL);
    importing.join();
    ASSERT_TRUE(run.served) << run.err;
    const int64_t left = stored_questions(database);
    EXPECT_TRUE(left == 0 || left == kLines) << left << " questions left";
  }
}

}  // namespace
}  // namespace veltora
