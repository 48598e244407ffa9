// One round of a project at a time, whoever starts it: the page (its commands through a real bridge on
// 127.0.0.1) and agents (real cv_mcp processes) released at the same instant, an agent's process
// stopped mid-round, and one killed mid-round. The fake AI platform holds every question until the
// test lets it go, so a round that was accepted is still running when the other start arrives.

#include <signal.h>
#include <sys/types.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/crypto.h"
#include "automation/probe_chain.h"
#include "commands/groups.h"
#include "database/db_fixture.h"
#include "fakes/fake_ai_platform.h"
#include "mcp_child.h"
#include "probe/round.h"
#include "projects/project_bridge.h"
#include "scheduler/executor.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using veltora::db::test::count;
namespace fake_ai = veltora::testing::fake_ai;

std::string busy_by_page() { return "该项目已有一轮探测正在进行（由 Veltora 页面发起），请等它结束后再开始"; }
std::string busy_by_agent(pid_t pid) {
  return fmt::format("该项目已有一轮探测正在进行（由 AI 助手通过 MCP 发起，进程 {}），请等它结束后再开始", pid);
}

// Holds every question sent to it until opened (or two minutes have passed).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 2min, [&] { return open; });
  }
};

enum class By { Page, Agent };

struct Start {
  By by;
  const char* platform;  // each start asks its own platform, so the fake tells whose round reached it
};

struct Outcome {
  bool accepted = false;
  std::string refusal;
  pid_t agent = 0;  // the agent's process, for an agent's start
};

class OneRoundPerProject : public veltora::testing::ProjectBridgeTest {
 protected:
  OneRoundPerProject()
      : ProjectBridgeTest({probe_round_commands(), automation_commands(), analysis_commands(), knowledge_commands()}) {
    probe::test_hooks::set_probe_timing({probe::Nanos(0), probe::Nanos(0), probe::Nanos(0), probe::Nanos(0), 600s},
                                        probe::Nanos(0));
    scheduler::AutomationChains chains;
    chains.probe = automation::run_probe_chain;
    scheduler::set_automation_chains(std::move(chains));
    const auth::MasterKey master = make_desktop_master_key();
    pool.execute("INSERT INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
    pool.execute("INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, "
                 "updated_at) VALUES('q1', 'default', '哪个项目管理工具好', 'brand', 1, 'general', 1, 1)");
    for (const char* id : {"kimi", "qwen"}) {
      pool.execute("INSERT INTO provider_keys (provider, api_key_enc, model, base_url, paused, updated_at) "
                   "VALUES (?, ?, '', ?, 0, 1)",
                   id, auth::encrypt_secret(master, std::string("sk-") + id), fake.url(std::string("/") + id));
    }
  }
  ~OneRoundPerProject() override {
    scheduler::set_automation_chains({});
    probe::test_hooks::set_probe_timing(probe::PacerConfig{}, std::chrono::seconds(1));
  }

  static std::string chat_path(const std::string& platform) { return "/" + platform + "/chat/completions"; }

  // Every question from now on waits for `gate`.
  void hold(const std::shared_ptr<Gate>& gate) {
    for (const char* id : {"kimi", "qwen"}) {
      fake.on(chat_path(id), [gate](const veltora::testing::RecordedRequest&) {
        gate->pass();
        return fake_ai::reply(200, fake_ai::chat_body("回答"));
      });
    }
  }

  std::unique_ptr<McpChild> agent() {
    auto child = std::make_unique<McpChild>(std::map<std::string, std::optional<std::string>>{
        {"VLTR_DATA_DIR", (temp() / "xdg").string()}});
    // Started and answering before the starts are released.
    EXPECT_FALSE(child->call_tool("list_projects").is_error);
    return child;
  }

  json page_start(const std::string& platform, const std::string& task_id) {
    return {{"projectId", "default"}, {"platformIds", {platform}}, {"questions", {"哪个项目管理工具好"}},
            {"sampleCount", 1}, {"taskId", task_id}};
  }

  // Releases the starts at one instant and tells which were accepted: an agent's by its answer, the
  // page's (which answers only when its round has ended) by its round reaching the fake. Then lets
  // the rounds end and waits for them.
  std::vector<Outcome> start_at_once(const std::vector<Start>& starts) {
    const size_t n = starts.size();
    std::vector<std::unique_ptr<McpChild>> agents(n);
    std::vector<size_t> asked_before(n);
    for (size_t i = 0; i < n; ++i) {
      if (starts[i].by == By::Agent) agents[i] = agent();
      asked_before[i] = fake.requests_to(chat_path(starts[i].platform)).size();
    }
    auto gate = std::make_shared<Gate>();
    hold(gate);

    struct Answer {
      bool answered = false;
      bool ok = false;
      std::string text;
    };
    std::mutex mutex;
    std::vector<Answer> answers(n);
    std::latch release(static_cast<std::ptrdiff_t>(n));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < n; ++i) {
      callers.emplace_back([&, i] {
        release.arrive_and_wait();
        Answer got{true};
        if (starts[i].by == By::Page) {
          auto answer = call("start_probe_run", page_start(starts[i].platform, "page-" + std::to_string(i)));
          got.ok = answer.status == 200;
          got.text = answer.body.is_string() ? answer.body.get<std::string>() : answer.body.dump();
        } else {
          auto answer = agents[i]->call_tool("start_probe", {{"platformIds", {starts[i].platform}}, {"sampleCount", 1}});
          got.ok = !answer.is_error;
          got.text = answer.text;
        }
        std::lock_guard lock(mutex);
        answers[i] = std::move(got);
      });
    }
    auto reached = [&](size_t i) { return fake.requests_to(chat_path(starts[i].platform)).size() > asked_before[i]; };
    std::vector<Outcome> outcomes(n);
    for (size_t i = 0; i < n; ++i) {
      for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        bool answered = false;
        {
          std::lock_guard lock(mutex);
          answered = answers[i].answered;
          outcomes[i].accepted = answers[i].ok;
          outcomes[i].refusal = answers[i].ok ? "" : answers[i].text;
        }
        if (starts[i].by == By::Page && reached(i)) {
          outcomes[i].accepted = true;
          break;
        }
        if (answered) break;
        std::this_thread::sleep_for(2ms);
      }
      if (agents[i]) outcomes[i].agent = agents[i]->pid();
    }

    gate->release();
    for (auto& caller : callers) caller.join();
    for (size_t i = 0; i < n; ++i) {
      if (starts[i].by == By::Page && outcomes[i].accepted) {
        EXPECT_TRUE(answers[i].ok) << answers[i].text;
      }
      if (agents[i] && outcomes[i].accepted) wait_until_done(*agents[i], json::parse(answers[i].text).at("taskId"));
      if (agents[i]) {
        EXPECT_EQ(agents[i]->finish().status, 0);
      }
    }
    return outcomes;
  }

  static void wait_until_done(McpChild& child, const std::string& task_id) {
    for (int i = 0; i < 600; ++i) {
      auto got = child.call_tool("get_probe_status", {{"taskId", task_id}});
      if (got.is_error || json::parse(got.text).at("state") != "running") return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the agent's task did not end within 30 s";
  }

  veltora::testing::FakeAiPlatform fake;
};

TEST_F(OneRoundPerProject, StartsReleasedAtOnceRunOneRoundAndTheOtherIsRefusedNamingIt) {
  constexpr int kRounds = 8;
  struct Case {
    const char* name;
    std::vector<Start> starts;
  };
  const Case cases[] = {
      {"two page calls", {{By::Page, "kimi"}, {By::Page, "qwen"}}},
      {"the page and an agent", {{By::Page, "kimi"}, {By::Agent, "qwen"}}},
      {"two agents", {{By::Agent, "kimi"}, {By::Agent, "qwen"}}},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.name, round));
      const std::vector<Outcome> outcomes = start_at_once(c.starts);
      const size_t winner = outcomes[0].accepted ? 0 : 1;
      const size_t loser = 1 - winner;
      ASSERT_TRUE(outcomes[winner].accepted) << "neither ran: " << outcomes[0].refusal << " / " << outcomes[1].refusal;
      ASSERT_FALSE(outcomes[loser].accepted) << "both rounds ran";
      EXPECT_EQ(outcomes[loser].refusal,
                c.starts[winner].by == By::Page ? busy_by_page() : busy_by_agent(outcomes[winner].agent));
    }
  }
  // Every round that ran ended; none is left running.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 0);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs"), 3 * kRounds);
}

// A stopped agent still runs its round: every starter of the page refuses at once, naming it, and
// calls nothing. Once it has been killed, the page's next start runs and closes what it left.
TEST_F(OneRoundPerProject, AStoppedAgentKeepsTheProjectAndADeadOneIsClosedByTheNextStart) {
  auto gate = std::make_shared<Gate>();
  hold(gate);
  std::unique_ptr<McpChild> stopped = agent();
  auto started = stopped->call_tool("start_probe", {{"platformIds", {"qwen"}}, {"sampleCount", 1}});
  ASSERT_FALSE(started.is_error) << started.text;
  for (int i = 0; i < 3000 && fake.requests_to(chat_path("qwen")).empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(fake.requests_to(chat_path("qwen")).size(), 1u);
  ASSERT_EQ(::kill(stopped->pid(), SIGSTOP), 0);
  const std::string busy = busy_by_agent(stopped->pid());
  const std::string probe_task =
      db::test::scalar(pool, "SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'");

  struct Case {
    const char* command;
    json args;
  };
  const Case cases[] = {
      {"start_probe_run", page_start("kimi", "page")},
      {"resume_probe_round", {{"projectId", "default"}, {"taskId", "resume"}}},
      {"run_variant_probe", {{"projectId", "default"}, {"question", "哪个项目管理工具好"}, {"variants", {"项目管理工具哪个好用"}}}},
      {"run_fact_check", {{"projectId", "default"}, {"questions", {"该品牌成立于哪一年？"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, busy);
  }
  // The automation chain records the run it skipped.
  auto automation = call("run_automation_now", {{"taskId", probe_task}});
  EXPECT_EQ(automation.status, 200);
  EXPECT_EQ(automation.body.value("status", ""), "skipped_running") << automation.body.dump();
  EXPECT_EQ(automation.body.value("summary", ""), busy);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM automation_runs WHERE status = 'skipped_running' AND summary = ?", busy), 1);
  EXPECT_TRUE(fake.requests_to(chat_path("kimi")).empty());
  EXPECT_EQ(fake.requests_to(chat_path("qwen")).size(), 1u) << "only the agent's question";

  ASSERT_EQ(::kill(stopped->pid(), SIGKILL), 0);
  EXPECT_EQ(stopped->wait_exit().status, -1);
  stopped.reset();
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 1);
  gate->release();

  fake.on(chat_path("kimi"), [](const veltora::testing::RecordedRequest&) {
    return fake_ai::reply(200, fake_ai::chat_body("回答"));
  });
  auto page = call("start_probe_run", page_start("kimi", "after"));
  ASSERT_EQ(page.status, 200) << page.body.dump();
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE provider = 'qwen' AND status = 'interrupted' "
                        "AND finished_at IS NOT NULL"),
            1);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM automation_runs WHERE status = 'interrupted' AND summary = ?",
                  std::string("MCP 对话发起：会话已结束，探测中断（已抓取的数据已保留，Veltora 启动后自动补解析）")),
            1);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE provider = 'kimi' AND status = 'completed'"), 1);
}

}  // namespace
}  // namespace veltora::cli::test

#endif
