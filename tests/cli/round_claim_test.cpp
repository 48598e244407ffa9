// Rounds of one project started by the page (its commands through a real bridge on 127.0.0.1) and by
// agents (real cv_mcp processes): the page's rounds run beside any other, an agent's start is refused
// while any round of the project is live and of two agents at one instant exactly one runs; a stopped
// agent, a killed one, and a locks folder that cannot be used. The fake AI platform holds questions
// until the test lets them go, so a round that was accepted is still running when the next start
// arrives.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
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
#include "support/test_support.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using veltora::db::test::count;
namespace fake_ai = veltora::testing::fake_ai;

std::string busy_by_page() { return "该项目已有一轮探测正在进行（由 Veltora 页面发起），请等它结束后再开始"; }
// The refusal of an agent that could not tell who runs the round.
std::string busy() { return "该项目已有一轮探测正在进行，请等它结束后再开始"; }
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

class RoundsOfOneProject : public veltora::testing::ProjectBridgeTest {
 protected:
  RoundsOfOneProject()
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
  ~RoundsOfOneProject() override {
    scheduler::set_automation_chains({});
    probe::test_hooks::set_probe_timing(probe::PacerConfig{}, std::chrono::seconds(1));
  }

  static std::string chat_path(const std::string& platform) { return "/" + platform + "/chat/completions"; }
  std::filesystem::path locks() const { return data_dir() / "locks"; }

  // Every question from now on waits for `gate`.
  void hold(const std::shared_ptr<Gate>& gate) {
    for (const char* id : {"kimi", "qwen"}) hold_first(gate, id, 1000000);
  }
  // The next `n` questions to `platform` wait for `gate`; later ones are answered at once.
  void hold_first(const std::shared_ptr<Gate>& gate, const std::string& platform, int n = 1) {
    auto left = std::make_shared<std::atomic<int>>(n);
    fake.on(chat_path(platform), [gate, left](const veltora::testing::RecordedRequest&) {
      if (left->fetch_sub(1) > 0) gate->pass();
      return fake_ai::reply(200, fake_ai::chat_body("回答"));
    });
  }
  size_t asked(const std::string& platform) const { return fake.requests_to(chat_path(platform)).size(); }
  // Whether a question holding `text` reached the platform.
  bool asked_about(const std::string& platform, const std::string& text) const {
    for (const auto& request : fake.requests_to(chat_path(platform))) {
      if (request.body.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool wait_asked(const std::string& platform, size_t more_than) const {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (asked(platform) > more_than) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<McpChild> agent(const std::vector<std::string>& launcher = {}) {
    auto child = std::make_unique<McpChild>(
        std::map<std::string, std::optional<std::string>>{{"VLTR_DATA_DIR", (temp() / "xdg").string()}},
        std::filesystem::path(), launcher);
    // Started and answering before the starts are released.
    EXPECT_FALSE(child->call_tool("list_projects").is_error);
    return child;
  }
  static McpChild::ToolText agent_start(McpChild& child, const std::string& platform) {
    return child.call_tool("start_probe", {{"platformIds", {platform}}, {"sampleCount", 1}});
  }

  json page_start(const std::string& platform, const std::string& task_id) {
    return {{"projectId", "default"}, {"platformIds", {platform}}, {"questions", {"哪个项目管理工具好"}},
            {"sampleCount", 1}, {"taskId", task_id}};
  }

  // A page command that answers only when its round has ended, called on its own thread.
  struct PageCall {
    std::thread thread;
    veltora::testing::BridgeAnswer answer;
    void join() {
      if (thread.joinable()) thread.join();
    }
  };
  std::unique_ptr<PageCall> page_call(const std::string& command, const json& args) {
    auto running = std::make_unique<PageCall>();
    running->thread = std::thread([this, command, args, page = running.get()] { page->answer = call(command, args); });
    return running;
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
      asked_before[i] = asked(starts[i].platform);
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
          auto answer = agent_start(*agents[i], starts[i].platform);
          got.ok = !answer.is_error;
          got.text = answer.text;
        }
        std::lock_guard lock(mutex);
        answers[i] = std::move(got);
      });
    }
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
        if (starts[i].by == By::Page && asked(starts[i].platform) > asked_before[i]) {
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

TEST_F(RoundsOfOneProject, StartsReleasedAtOnceRunBesideEachOtherAndOfTwoAgentsOneRuns) {
  constexpr int kRounds = 6;
  enum class Expect { BothRun, PageRuns, OneAgentRuns };
  struct Case {
    const char* name;
    std::vector<Start> starts;
    Expect expect;
  };
  const Case cases[] = {
      {"two page calls", {{By::Page, "kimi"}, {By::Page, "qwen"}}, Expect::BothRun},
      {"the page and an agent", {{By::Page, "kimi"}, {By::Agent, "qwen"}}, Expect::PageRuns},
      {"an agent and the page", {{By::Agent, "kimi"}, {By::Page, "qwen"}}, Expect::PageRuns},
      {"two agents", {{By::Agent, "kimi"}, {By::Agent, "qwen"}}, Expect::OneAgentRuns},
  };
  int ran = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.name, round));
      const std::vector<Outcome> outcomes = start_at_once(c.starts);
      for (const Outcome& o : outcomes) ran += o.accepted ? 1 : 0;
      switch (c.expect) {
        case Expect::BothRun:
          EXPECT_TRUE(outcomes[0].accepted && outcomes[1].accepted)
              << outcomes[0].refusal << " / " << outcomes[1].refusal;
          break;
        case Expect::PageRuns: {
          const size_t page = c.starts[0].by == By::Page ? 0 : 1;
          EXPECT_TRUE(outcomes[page].accepted) << outcomes[page].refusal;
          // The agent ran first, or found the page's round and named it.
          if (!outcomes[1 - page].accepted) {
            EXPECT_EQ(outcomes[1 - page].refusal, busy_by_page());
          }
          break;
        }
        case Expect::OneAgentRuns: {
          const size_t winner = outcomes[0].accepted ? 0 : 1;
          ASSERT_TRUE(outcomes[winner].accepted) << "neither ran: " << outcomes[0].refusal << " / " << outcomes[1].refusal;
          ASSERT_FALSE(outcomes[1 - winner].accepted) << "both agents ran";
          EXPECT_EQ(outcomes[1 - winner].refusal, busy_by_agent(outcomes[winner].agent));
          break;
        }
      }
    }
  }
  // Every round that ran ended; none is left running.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 0);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs"), ran);
}

// One after the other, both ways: the page's round (before its rows are written too) refuses the
// agent and lets a second page round run beside it; an agent's round lets the page run and refuses
// a second agent.
TEST_F(RoundsOfOneProject, ThePageRunsBesideAnyRoundAndAnAgentOnlyAlone) {
  std::unique_ptr<McpChild> first = agent();
  std::unique_ptr<McpChild> second = agent();
  {
    // Joined, no row written yet.
    const probe::RoundLock joined = probe::join_project_round(pool, "default", probe::RoundStarter::Page, "page-joined");
    ASSERT_TRUE(joined.held());
    EXPECT_EQ(agent_start(*first, "qwen").text, busy_by_page());
    EXPECT_EQ(asked("qwen"), 0u);
  }

  auto gate = std::make_shared<Gate>();
  hold(gate);
  auto page = page_call("start_probe_run", page_start("kimi", "page-1"));
  ASSERT_TRUE(wait_asked("kimi", 0));
  EXPECT_EQ(agent_start(*first, "qwen").text, busy_by_page());
  auto beside = page_call("start_probe_run", page_start("qwen", "page-2"));
  EXPECT_TRUE(wait_asked("qwen", 0)) << "the second page round did not run";
  gate->release();
  page->join();
  beside->join();
  EXPECT_EQ(page->answer.status, 200) << page->answer.body.dump();
  EXPECT_EQ(beside->answer.status, 200) << beside->answer.body.dump();

  auto held = std::make_shared<Gate>();
  hold(held);
  auto started = agent_start(*first, "qwen");
  ASSERT_FALSE(started.is_error) << started.text;
  ASSERT_TRUE(wait_asked("qwen", 1));
  auto after = page_call("start_probe_run", page_start("kimi", "page-3"));
  EXPECT_TRUE(wait_asked("kimi", 1)) << "the page round did not run beside the agent's";
  // Both rounds are live, and named.
  EXPECT_EQ(agent_start(*second, "kimi").text,
            fmt::format("该项目已有 2 轮探测正在进行（由 Veltora 页面发起；由 AI 助手通过 MCP 发起，进程 {}），"
                        "请等它们结束后再开始",
                        first->pid()));
  held->release();
  after->join();
  EXPECT_EQ(after->answer.status, 200) << after->answer.body.dump();
  wait_until_done(*first, json::parse(started.text).at("taskId"));
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 0);
}

// A stopped agent still runs its round: another agent is refused, naming it, while every starter of
// the page runs beside it. Once it has been killed, the page's next start closes what it left.
TEST_F(RoundsOfOneProject, AStoppedAgentKeepsOtherAgentsOutAndADeadOneIsClosedByTheNextStart) {
  auto gate = std::make_shared<Gate>();
  hold_first(gate, "qwen");  // the stopped agent's question, and no other
  hold_first(gate, "kimi", 0);
  std::unique_ptr<McpChild> stopped = agent();
  auto started = agent_start(*stopped, "qwen");
  ASSERT_FALSE(started.is_error) << started.text;
  ASSERT_TRUE(wait_asked("qwen", 0));
  ASSERT_EQ(::kill(stopped->pid(), SIGSTOP), 0);
  EXPECT_EQ(agent_start(*agent(), "kimi").text, busy_by_agent(stopped->pid()));
  EXPECT_EQ(asked("kimi"), 0u);

  // A round with a gap for the resume: the second sample of kimi's run.
  pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, status, sample_count, created_at) "
               "VALUES ('gap', 'default', 'kimi', 'm', 'paused_fail', 2, strftime('%s', 'now'))");
  pool.execute("INSERT INTO answer_snapshots (id, run_id, question_id, sample_index, content, created_at) "
               "VALUES ('s0', 'gap', 'q1', 0, '回答', strftime('%s', 'now'))");
  const std::string probe_task =
      db::test::scalar(pool, "SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'");
  struct Case {
    const char* command;
    json args;
    const char* asked;  // a text its round asks
  };
  const Case cases[] = {
      {"start_probe_run", page_start("kimi", "page"), "哪个项目管理工具好"},
      {"resume_probe_round", {{"projectId", "default"}, {"taskId", "resume"}}, "哪个项目管理工具好"},
      {"run_variant_probe", {{"projectId", "default"}, {"question", "哪个项目管理工具好"}, {"variants", {"项目管理工具哪个好用"}}},
       "项目管理工具哪个好用"},
      {"run_fact_check", {{"projectId", "default"}, {"questions", {"该品牌成立于哪一年？"}}}, "该品牌成立于哪一年？"},
      {"run_automation_now", {{"taskId", probe_task}}, "哪个项目管理工具好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t before = asked("kimi");
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.body.dump().find("正在进行"), std::string::npos) << answer.body.dump();
    EXPECT_GT(asked("kimi"), before) << "its round did not run: " << answer.body.dump();
    EXPECT_TRUE(asked_about("kimi", c.asked));
    if (std::string(c.command) == "start_probe_run" || std::string(c.command) == "resume_probe_round") {
      EXPECT_EQ(answer.status, 200) << answer.body.dump();
    }
    if (std::string(c.command) == "run_automation_now") {
      ASSERT_TRUE(answer.body.is_object()) << answer.body.dump();
      EXPECT_NE(answer.body.value("status", ""), "skipped_running") << answer.body.dump();
    }
  }
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE id = 'gap' AND status = 'completed'"), 1);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE provider = 'qwen' AND status = 'running'"), 1)
      << "the stopped agent's run is still its own";

  ASSERT_EQ(::kill(stopped->pid(), SIGKILL), 0);
  EXPECT_EQ(stopped->wait_exit().status, -1);
  stopped.reset();
  gate->release();
  auto page = call("start_probe_run", page_start("kimi", "after"));
  ASSERT_EQ(page.status, 200) << page.body.dump();
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 0);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE provider = 'qwen' AND status = 'interrupted' "
                        "AND finished_at IS NOT NULL"),
            1);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM automation_runs WHERE status = 'interrupted' AND summary = ?",
                  std::string("MCP 对话发起：会话已结束，探测中断（已抓取的数据已保留，Veltora 启动后自动补解析）")),
            1);
}

// An agent stopped in the middle of its start keeps the agents' guard file; a page round never waits
// on it for longer than a few updates. The guard is held here by a real second process.
TEST_F(RoundsOfOneProject, AnAgentStoppedInItsStartKeepsNoPageRoundWaiting) {
  std::filesystem::create_directories(locks());
  const std::string guard = (locks() / "round-default.guard").string();
  const std::string held = (temp() / "guard-held").string();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::setpgid(0, 0);  // the holder and its sleep end together
    ::execlp("flock", "flock", "-x", guard.c_str(), "sh", "-c", ("touch '" + held + "'; exec sleep 600 >/dev/null 2>&1").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(veltora::testing::eventually([&] { return std::filesystem::exists(held); }));

  auto page = page_call("start_probe_run", page_start("kimi", "beside-a-stopped-start"));
  const bool ran = wait_asked("kimi", 0);
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  page->join();
  EXPECT_TRUE(ran) << "the page round waited on the agents' guard";
  EXPECT_EQ(page->answer.status, 200) << page->answer.body.dump();
}

// Where the lock file cannot be used, or cannot vouch for the page's rows (the folder removed while its
// round runs and made anew by the agent), the agent still refuses on the round's running rows, and
// starts once that round is over. A read-only folder is one the agent cannot write into.
TEST_F(RoundsOfOneProject, AnAgentStillSeesTheRunningRowsWhereTheLockFileCannotBeUsed) {
  namespace fs = std::filesystem;
  const fs::path dir = locks();
  const fs::path round_file = dir / "round-default.lock";
  // A process that is denied a read-only folder: root is not, unless it gives that power up.
  const std::vector<std::string> without_override =
      ::geteuid() == 0 ? std::vector<std::string>{"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"}
                       : std::vector<std::string>{};
  struct Case {
    const char* name;
    std::function<void()> before;  // before the page's round starts
    std::function<void()> during;  // once its rows are written
    std::vector<std::string> launcher;
    std::string refusal = busy();
  };
  auto nothing = [] {};
  const Case cases[] = {
      {"a regular file in place of the folder",
       [&] {
         fs::remove_all(dir);
         veltora::testing::write_file(dir, "x");
       },
       nothing, {}},
      {"a dangling link in place of the folder",
       [&] {
         fs::remove_all(dir);
         fs::create_symlink(temp() / "nowhere", dir);
       },
       nothing, {}},
      {"a folder in place of the round file", [&] { fs::create_directories(round_file); }, nothing, {}},
      {"a link in place of the round file",
       [&] {
         fs::create_directories(dir);
         fs::create_symlink(dir / "elsewhere.lock", round_file);
       },
       nothing, {}},
      {"a read-only folder",
       [&] {
         fs::create_directories(dir);
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       },
       nothing, without_override,
       // Root made the lock files in it for the page's round, and the agent still uses them.
       ::geteuid() == 0 ? busy_by_page() : busy()},
      {"the folder removed during the round", nothing, [&] { fs::remove_all(dir); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    if (fs::is_directory(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
    c.before();
    std::unique_ptr<McpChild> child = agent(c.launcher);

    auto gate = std::make_shared<Gate>();
    hold(gate);
    const size_t kimi_before = asked("kimi");
    const size_t qwen_before = asked("qwen");
    auto page = page_call("start_probe_run", page_start("kimi", std::string("page-") + c.name));
    ASSERT_TRUE(wait_asked("kimi", kimi_before));
    ASSERT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 1);
    c.during();
    EXPECT_EQ(agent_start(*child, "qwen").text, c.refusal);
    EXPECT_EQ(asked("qwen"), qwen_before);
    gate->release();
    page->join();
    EXPECT_EQ(page->answer.status, 200) << page->answer.body.dump();

    // No round is live any more: the agent's round runs.
    auto started = agent_start(*child, "qwen");
    ASSERT_FALSE(started.is_error) << started.text;
    wait_until_done(*child, json::parse(started.text).at("taskId"));
    EXPECT_EQ(child->finish().status, 0);
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 0);
  }
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, ec);
}

}  // namespace
}  // namespace veltora::cli::test

#endif
