// The real program wires automation at start-up: a second start closes what the first one left
// running, and run-now reaches the probe chain.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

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

json post(const HeadlessRun& run, const std::string& name, const json& args) {
  httplib::Client c("127.0.0.1", run.port);
  c.set_read_timeout(60, 0);
  auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", run.token}}, args.dump(), "application/json");
  return res ? json::parse(res->body) : json("no answer");
}

TEST(AutomationStartup, RecoveryClosesLeftoversAndRunNowReachesTheProbeChain) {
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  const std::vector<std::string> env = {"NO_COLOR=1", "XDG_DATA_HOME=" + tmp.path().string()};
  HeadlessRun first = run_headless(env);
  ASSERT_TRUE(first.served) << first.out << first.err;
  // A clean first start: nothing to recover, nothing said.
  EXPECT_EQ(first.out.find("[Recovery]"), std::string::npos) << first.out;

  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(data / "corvane.db"));
    pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) "
                 "VALUES ('left', 'default', 'qwen', 'qwen-plus', 'running', 1)");
  }
  json outcome;
  HeadlessRun second = run_headless(env, {"--headless"}, [&](const HeadlessRun& r) {
    // Recovery runs in the background after the start; a round begun before it looks at the project
    // keeps it from judging the project's rows, so run-now waits for the leftover to be closed.
    auto pool = db::DbPool::open(db::PoolOptions::read_write(data / "corvane.db"));
    EXPECT_TRUE(testing::eventually([&] {
      auto conn = pool.acquire();
      auto st = conn->prepare("SELECT status FROM probe_runs WHERE id = 'left'");
      return st.step() && st.text(0) == "interrupted";
    }));
    const json tasks = post(r, "list_automation", json::object());
    ASSERT_EQ(tasks["tasks"].size(), 1u) << tasks;
    outcome = post(r, "run_automation_now", {{"taskId", tasks["tasks"][0]["id"]}});
  });
  ASSERT_TRUE(second.served) << second.out << second.err;
  EXPECT_NE(second.out.find("[Recovery] 启动恢复：标记 1 条中断探测运行、0 条中断自动化记录"), std::string::npos)
      << second.out;
  // The default project has no questions: the probe chain itself answers.
  EXPECT_EQ(outcome["status"], "skipped_empty") << outcome;
  EXPECT_EQ(outcome["summary"], "问题池为空，跳过");
}

}  // namespace
}  // namespace veltora
