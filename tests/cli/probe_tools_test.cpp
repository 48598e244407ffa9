// The probe tools through the real cv_mcp, with every platform's stored base URL on the fake AI
// platform and the master key in a key file made by the test.

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <regex>
#include <thread>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "cli/probe_tools.h"
#include "core/clock.h"
#include "database/pool.h"
#include "fakes/fake_ai_platform.h"
#include "mcp_child.h"
#include "platforms/catalog.h"
#include "probe/cost.h"
#include "probe/round_lock.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veltora::testing::FakeAiPlatform;
using veltora::testing::ScopedEnv;
using veltora::testing::TempDir;

double estimate(const char* platform, std::uint64_t questions, std::uint64_t samples) {
  return probe::estimate_platform_cost(*platforms::platform_by_id(platform), questions, samples).est_cost;
}

class ProbeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    make_database(base_.path());
    master_ = make_desktop_master_key();
    pool_.emplace(db::DbPool::open(db::PoolOptions::read_write(base_.path() / "veltora" / "corvane.db")));
    pool_->execute("INSERT INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
    pool_->execute("DELETE FROM automation_tasks");
    pool_->execute(
        "INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at) "
        "VALUES('q1', 'default', '哪个项目管理工具好', 'brand', 1, 'general', 1, 1), "
        "('q2', 'default', '停用的问题', 'brand', 0, 'general', 2, 2)");
  }
  void TearDown() override {
    if (child_) {
      EXPECT_EQ(child_->finish().status, 0);
    }
    pool_->close();
  }

  void store_key(const std::string& platform, bool paused = false) {
    pool_->execute("INSERT INTO provider_keys (provider, api_key_enc, model, base_url, paused, updated_at) "
                   "VALUES (?, ?, '', ?, ?, 1)",
                   platform, auth::encrypt_secret(master_, "sk-" + platform), fake_.url("/" + platform), paused ? 1 : 0);
  }
  void set(const std::string& key, const std::string& value) {
    pool_->execute("INSERT OR REPLACE INTO app_settings(key, value) VALUES(?, ?)", key, value);
  }
  std::int64_t count(const std::string& sql) {
    auto conn = pool_->acquire();
    auto st = conn->prepare(sql);
    st.step();
    return st.int64(0);
  }

  // The one automation run row once the background task has closed it: its status, summary,
  // detail and cost.
  struct RunRow {
    std::string status, summary, detail;
    double cost = 0;
  };
  RunRow closed_run_row() {
    for (int i = 0; i < 300 && count("SELECT COUNT(*) FROM automation_runs WHERE status = 'running'") > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 1);
    auto conn = pool_->acquire();
    auto run = conn->prepare("SELECT status, summary, detail_json, cost FROM automation_runs");
    if (!run.step()) return {};
    return {run.text(0), run.text(1), run.text(2), run.real(3)};
  }

  McpChild& child() {
    if (!child_) child_ = std::make_unique<McpChild>(std::map<std::string, std::optional<std::string>>{
                      {"VLTR_DATA_DIR", base_.path().string()}});
    return *child_;
  }
  McpChild::ToolText call(const std::string& name, json arguments = json::object()) {
    return child().call_tool(name, arguments);
  }
  json wait_until_done(const std::string& task_id) {
    for (int i = 0; i < 600; ++i) {
      auto got = call("get_probe_status", {{"taskId", task_id}});
      EXPECT_FALSE(got.is_error) << got.text;
      json status = json::parse(got.text);
      if (status.at("state") != "running") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the task did not end within 60 s";
    return json();
  }

  TempDir base_;
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv service_{"VLTR_KEYRING_SERVICE", "veltora-cli-probe-test"};
  ScopedEnv key_file_{"VLTR_LEGACY_KEY_FILE", (base_.path() / "master.key").string()};
  FakeAiPlatform fake_;
  auth::MasterKey master_{};
  std::optional<db::DbPool> pool_;
  std::unique_ptr<McpChild> child_;
};

TEST_F(ProbeTools, RoundOnADoubledPlatformRunsAnalysesAndCountsInTheBudget) {
  store_key("deepseek");
  auto got = call("start_probe", {{"platformIds", {"deepseek", "deepseek"}}, {"sampleCount", 1}});
  ASSERT_FALSE(got.is_error) << got.text;
  json started = json::parse(got.text);
  const std::string task_id = started.at("taskId");
  EXPECT_TRUE(std::regex_match(task_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(started.at("platforms"), json({"deepseek", "deepseek"}));
  EXPECT_EQ(started.at("questionsCount"), 1);
  EXPECT_EQ(started.at("samples"), 1);
  EXPECT_NEAR(started.at("estCostYuan").get<double>(), 2 * estimate("deepseek", 1, 1), 0.0005);
  EXPECT_EQ(started.at("project"), json({{"id", "default"}, {"name", "默认项目"}}));

  // One round per project, even before its rows exist; the task is this process's own, so the agent
  // is pointed at the tools that see it.
  auto second = call("start_probe", {{"platformIds", {"deepseek"}}});
  EXPECT_TRUE(second.is_error);
  EXPECT_EQ(second.text, "该项目已有一轮探测正在进行（由 AI 助手通过 MCP 发起，taskId " + task_id +
                             "）——请等待完成，或用 get_probe_status / cancel_probe 处理");

  json done = wait_until_done(task_id);
  EXPECT_EQ(done.at("state"), "finished") << done.dump();
  EXPECT_EQ(done.at("note"), "已解析 2 条，结果入看板");
  EXPECT_EQ(done.at("expectedSnapshots"), 2);
  ASSERT_EQ(done.at("summaries").size(), 2u);
  EXPECT_FALSE(done.contains("pct"));
  double cost = 0;
  for (const json& s : done.at("summaries")) cost += s.at("est_cost").get<double>();

  // The project had no probe task: it got the weekly one, and the round's cost counts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'"), 1);
  RunRow run = closed_run_row();
  EXPECT_EQ(run.status, "success");
  EXPECT_EQ(run.summary, "MCP 对话发起：已解析 2 条，结果入看板");
  EXPECT_EQ(run.detail, R"({"mcpTaskId":")" + task_id + R"(","state":"finished"})");
  EXPECT_NEAR(run.cost, cost, 1e-9);
  EXPECT_EQ(count("SELECT COUNT(*) FROM answer_snapshots"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT snapshot_id FROM analysis_results GROUP BY snapshot_id HAVING COUNT(*) > 1)"), 0);
}

TEST_F(ProbeTools, SelectionAndBudgetRefuseBeforeAnythingStarts) {
  store_key("deepseek");
  store_key("kimi", true);
  set("automation_budget_yuan", "0");  // every selection that passes ends at the budget, showing its estimate
  auto over = [](double est, double spent, double budget) {
    return fmt::format("已拒绝：本次预估 ¥{:.3f} + 当月已花 ¥{:.2f} 超出月预算 ¥{:.2f}（预算在Veltora「自动化」页设置）", est,
                       spent, budget);
  };
  const double one = estimate("deepseek", 1, 3);
  auto unknown_platform = [](int place, const std::string& id) {
    return fmt::format("start_probe 的参数「platformIds」须为数组，每项为文本（ark、qwen、kimi、zhipu、deepseek、"
                       "wenxin、yuanbao 之一），收到第 {} 项为文本 \"{}\"", place, id);
  };
  struct Case {
    json arguments;
    std::string text;
  };
  const Case cases[] = {
      {json::object(), over(one, 0, 0)},  // every platform with a usable key: deepseek only (kimi is paused)
      {{{"platformIds", json::array()}}, over(one, 0, 0)},  // an empty list is no list
      // An id outside the catalogue is refused by name, not skipped.
      {{{"platformIds", {"nope", "gone"}}}, unknown_platform(1, "nope")},
      {{{"platformIds", {"qwen"}}}, "所选平台均未配置 API key——请先在Veltora「设置」配置"},
      {{{"platformIds", {"kimi"}}}, "所选平台均未配置 API key——请先在Veltora「设置」配置"},
      {{{"platformIds", {"qwen", "deepseek", "nope"}}}, unknown_platform(3, "nope")},
      {{{"platformIds", {"qwen", "deepseek"}}}, over(estimate("qwen", 1, 3) + one, 0, 0)},
      {{{"platformIds", {"deepseek", "deepseek"}}}, over(2 * one, 0, 0)},
      {{{"platformIds", {"deepseek"}}, {"sampleCount", 0}}, over(estimate("deepseek", 1, 1), 0, 0)},
      {{{"platformIds", {"deepseek"}}, {"sampleCount", 25}}, over(estimate("deepseek", 1, 10), 0, 0)},
      {{{"platformIds", {"deepseek"}}, {"sampleCount", 2.5}},
       "start_probe 的参数「sampleCount」须为整数（不小于 0），收到小数 2.5"},
  };
  for (const auto& c : cases) {
    auto got = call("start_probe", c.arguments);
    EXPECT_TRUE(got.is_error) << c.arguments.dump();
    EXPECT_EQ(got.text, c.text) << c.arguments.dump();
  }

  // Spent this month and the budget: a sum equal to the budget passes, above it is refused.
  pool_->execute("INSERT INTO automation_tasks(id, project_id, kind, cron, enabled, config_json, created_at) "
                 "VALUES('t', 'default', 'audit', '0 0 8 * * 1', 1, '{}', 1)");
  pool_->execute("INSERT INTO automation_runs(id, task_id, status, summary, detail_json, cost, started_at) "
                 "VALUES('old', 't', 'success', '', '{}', 19.5, ?)", unix_now());
  set("automation_budget_yuan", fmt::format("{}", 19.5 + one - 0.001));
  auto refused = call("start_probe", {{"platformIds", {"deepseek"}}});
  EXPECT_EQ(refused.text, over(one, 19.5, 19.5 + one - 0.001));
  set("automation_budget_yuan", "abc");  // counts as 20
  if (19.5 + one > 20) {
    EXPECT_EQ(call("start_probe", {{"platformIds", {"deepseek"}}}).text, over(one, 19.5, 20));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 1);
  EXPECT_TRUE(fake_.requests().empty());

  set("automation_budget_yuan", fmt::format("{:.17g}", 19.5 + one));  // spent + estimate equal to it: passes
  auto equal = call("start_probe", {{"platformIds", {"deepseek"}}});
  EXPECT_FALSE(equal.is_error) << equal.text;
}

// Without a Secret Service the desktop keeps the master key in the key file of its data folder. The
// MCP server pointed at that folder through VLTR_DATA_DIR (with another home) finds it there.
TEST_F(ProbeTools, KeyFileIsFoundBesideTheDatabaseOfVltrDataDir) {
  const TempDir other_home;
  {
    ScopedEnv desktop_data("XDG_DATA_HOME", base_.path().string());
    ScopedEnv no_override("VLTR_LEGACY_KEY_FILE", std::nullopt);
    master_ = make_desktop_master_key();
  }
  ASSERT_TRUE(fs::exists(base_.path() / "veltora" / ".crypto_key"));
  store_key("deepseek");
  // VLTR_DATA_DIR naming the folder above `veltora`, or the data folder itself.
  for (const fs::path& given : {base_.path(), base_.path() / "veltora"}) {
    SCOPED_TRACE(given.string());
    const size_t asked_before = fake_.requests_to("/deepseek/chat/completions").size();
    child_ = std::make_unique<McpChild>(std::map<std::string, std::optional<std::string>>{
        {"VLTR_DATA_DIR", given.string()},
        {"HOME", other_home.path().string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"VLTR_LEGACY_KEY_FILE", std::nullopt}});
    auto got = call("start_probe", {{"platformIds", {"deepseek"}}, {"sampleCount", 1}});
    ASSERT_FALSE(got.is_error) << got.text;
    json done = wait_until_done(json::parse(got.text).at("taskId"));
    EXPECT_EQ(done.at("state"), "finished") << done.dump();
    EXPECT_GT(fake_.requests_to("/deepseek/chat/completions").size(), asked_before);
  }
  EXPECT_FALSE(fs::exists(other_home.path() / ".local" / "share" / "veltora"));
}

TEST_F(ProbeTools, RunsBlockOnlyWhileALiveRoundHoldsTheProject) {
  store_key("deepseek");
  set("automation_budget_yuan", "0");  // a start that gets past the claim stops at the budget
  const std::int64_t now = unix_now();
  auto add_run = [&](const std::string& id, std::int64_t age) {
    pool_->execute("INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) "
                   "VALUES(?, 'default', 'deepseek', 'm', 'running', ?)", id, now - age);
  };
  {
    // The page of another process runs a round of the project: refused at once, naming it, its
    // rows left alone however old, and the agent not pointed at tools that cannot see that round.
    probe::RoundLock live = probe::join_project_round(*pool_, "default", probe::RoundStarter::Page, "page-task");
    ASSERT_TRUE(live.held());
    add_run("old", 3 * 3600);
    add_run("fresh", 600);
    EXPECT_EQ(call("start_probe").text, "该项目已有一轮探测正在进行（由 Veltora 页面发起），请等它结束后再开始");
    EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 2);
  }
  // That process has gone: its runs are abandoned, block nobody and are closed.
  auto got = call("start_probe");
  EXPECT_TRUE(got.text.starts_with("已拒绝：本次预估")) << got.text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'interrupted' AND finished_at IS NOT NULL"), 2);
}

TEST_F(ProbeTools, UnknownTasksAndMissingIds) {
  EXPECT_EQ(call("get_probe_status", {{"taskId", "nope"}}).text,
            "任务不存在或已结束（仅本进程启动的任务可查询；历史轮次请用读工具 get_overview 查看看板数据）");
  EXPECT_EQ(call("cancel_probe", {{"taskId", "nope"}}).text, "任务不存在或已结束");
  EXPECT_EQ(call("get_probe_status", {{"taskId", "  "}}).text, "缺少 taskId 参数");
  EXPECT_EQ(call("cancel_probe").text, "缺少 taskId 参数");
  EXPECT_EQ(call("start_probe").text, "无有效平台——platform_ids 拼写错误或该机未配置任何平台 API key");
}

TEST_F(ProbeTools, WithoutALoadableMasterKeyNothingStarts) {
  store_key("deepseek");
  fs::remove(base_.path() / "master.key");
  auto got = call("start_probe", {{"platformIds", {"deepseek"}}});
  EXPECT_TRUE(got.is_error);
  EXPECT_FALSE(got.text.empty());
  EXPECT_FALSE(fs::exists(base_.path() / "master.key"));  // only loaded, never created
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 0);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ProbeTools, CancelMidRoundBooksTheCallsMade) {
  store_key("deepseek");
  fake_.on("/deepseek/chat/completions", [](const veltora::testing::RecordedRequest&) {
    return veltora::testing::fake_ai::reply(200, veltora::testing::fake_ai::chat_body("我的品牌 不错", 1000, 2000));
  });
  auto got = call("start_probe", {{"platformIds", {"deepseek"}}, {"sampleCount", 10}});
  ASSERT_FALSE(got.is_error) << got.text;
  const std::string task_id = json::parse(got.text).at("taskId");
  // The first answer is stored; the paced second call is seconds away.
  for (int i = 0; i < 300 && count("SELECT COUNT(*) FROM answer_snapshots") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM answer_snapshots"), 1);
  auto cancelled = call("cancel_probe", {{"taskId", task_id}});
  ASSERT_FALSE(cancelled.is_error) << cancelled.text;
  EXPECT_EQ(json::parse(cancelled.text), json({{"cancelled", true}, {"taskId", task_id}}));
  json status = json::parse(call("get_probe_status", {{"taskId", task_id}}).text);
  EXPECT_EQ(status.at("state"), "cancelled");
  EXPECT_EQ(status.at("note"), "已被取消");
  EXPECT_FALSE(status.contains("capturedSnapshots"));

  // The background task ends: the answer made is analysed, the run row is closed with its cost.
  RunRow run = closed_run_row();
  EXPECT_EQ(run.status, "failed");
  EXPECT_EQ(run.summary, "MCP 对话发起：已被取消");
  EXPECT_EQ(run.detail, R"({"mcpTaskId":")" + task_id + R"(","state":"cancelled"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM answer_snapshots"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_results"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'cancelled'"), 1);
  {
    auto conn = pool_->acquire();
    auto booked = conn->prepare("SELECT SUM(estimated_cost) FROM probe_runs");
    booked.step();
    EXPECT_GT(booked.real(0), 0);
    EXPECT_NEAR(run.cost, booked.real(0), 1e-9);
  }
  const size_t calls = fake_.requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(fake_.requests().size(), calls);
  EXPECT_EQ(call("cancel_probe", {{"taskId", task_id}}).text, "任务不存在或已结束");
}

TEST_F(ProbeTools, CancelRightAfterTheStartCallsNothing) {
  store_key("deepseek");
  fake_.on("/deepseek/chat/completions", [](const veltora::testing::RecordedRequest&) {
    return veltora::testing::fake_ai::reply(200, veltora::testing::fake_ai::chat_body("x"));
  });
  for (int attempt = 0; attempt < 1; ++attempt) {
    auto got = call("start_probe", {{"platformIds", {"deepseek"}}, {"sampleCount", 10}});
    ASSERT_FALSE(got.is_error) << got.text;
    const std::string task_id = json::parse(got.text).at("taskId");
    auto cancelled = call("cancel_probe", {{"taskId", task_id}});
    EXPECT_FALSE(cancelled.is_error) << cancelled.text;
    json done = wait_until_done(task_id);
    EXPECT_EQ(done.at("state"), "cancelled");
    EXPECT_LE(fake_.requests().size(), 1u);  // at most the call already on its way
  }
}

TEST(ProgressPct, RoundsHalvesAwayAndIsNotCapped) {
  struct Case {
    std::int64_t captured, expected, pct;
  };
  const Case cases[] = {{21, 42, 50}, {0, 42, 0}, {5, 0, 0}, {1, 8, 13}, {1, 3, 33}, {2, 3, 67}, {84, 42, 200}};
  for (const auto& c : cases) EXPECT_EQ(progress_pct(c.captured, c.expected), c.pct) << c.captured << "/" << c.expected;
}

// Holds every request to it until opened (or two minutes have passed), as a platform that is slow
// to answer.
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
    cv.wait_for(lock, std::chrono::minutes(2), [&] { return open; });
  }
};

// However the session of an agent ends, its round does not outlive it: a closed input or a stop
// signal ends the round with its runs interrupted; after a kill the next session's start finds the
// project free and closes what the dead one left.
TEST_F(ProbeTools, ARoundEndsWithTheSessionThatStartedIt) {
  store_key("deepseek");
  enum class End { Input, Term, Hangup, Kill };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {{"input closed", End::Input}, {"SIGTERM", End::Term}, {"SIGHUP", End::Hangup},
                        {"SIGKILL", End::Kill}};
  const std::string abandoned = "MCP 对话发起：会话已结束，探测中断（已抓取的数据已保留，Veltora 启动后自动补解析）";
  const std::map<std::string, std::optional<std::string>> env{{"VLTR_DATA_DIR", base_.path().string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_->execute("DELETE FROM probe_runs");
    pool_->execute("DELETE FROM automation_runs");
    auto gate = std::make_shared<Gate>();
    fake_.on("/deepseek/chat/completions", [gate](const veltora::testing::RecordedRequest&) {
      gate->pass();
      return veltora::testing::fake_ai::reply(200, veltora::testing::fake_ai::chat_body("答"));
    });
    const size_t chats_before = fake_.requests_to("/deepseek/chat/completions").size();

    auto first = std::make_unique<McpChild>(env);
    auto got = first->call_tool("start_probe", {{"platformIds", {"deepseek"}}, {"sampleCount", 10}});
    ASSERT_FALSE(got.is_error) << got.text;
    // The first question's search is answered; its chat call hangs.
    for (int i = 0; i < 600 && fake_.requests_to("/deepseek/chat/completions").size() == chats_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(fake_.requests_to("/deepseek/chat/completions").size(), chats_before + 1);
    const size_t calls = fake_.requests().size();
    ASSERT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 1);

    McpChild::Ended ended;
    switch (c.end) {
      case End::Input:
        ended = first->finish();
        break;
      case End::Term:
      case End::Hangup:
      case End::Kill:
        ::kill(first->pid(), c.end == End::Term ? SIGTERM : c.end == End::Hangup ? SIGHUP : SIGKILL);
        ended = first->wait_exit();
        break;
    }
    first.reset();
    if (c.end == End::Kill) {
      EXPECT_EQ(ended.status, -1);
      EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'running'"), 1) << "nobody closed it";
    } else {
      // Closed before the process ended, and an ended session is no error.
      EXPECT_EQ(ended.status, 0) << ended.err;
      EXPECT_EQ(ended.err.find("ERROR"), std::string::npos) << ended.err;
      EXPECT_EQ(ended.err.find("异常退出"), std::string::npos) << ended.err;
      EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'interrupted' AND finished_at IS NOT NULL"), 1);
      EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status = 'interrupted' AND summary = '" +
                      abandoned + "'"), 1);
    }
    EXPECT_EQ(fake_.requests().size(), calls) << "no call after the session ended";

    // A new session starts a round at once; the old run reads as abandoned.
    auto second = std::make_unique<McpChild>(env);
    got = second->call_tool("start_probe", {{"platformIds", {"deepseek"}}, {"sampleCount", 10}});
    EXPECT_FALSE(got.is_error) << got.text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status = 'interrupted'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status = 'interrupted' AND summary = '" +
                    abandoned + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status = 'running'"), 1);
    EXPECT_EQ(second->finish().status, 0);
    second.reset();
    EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE status <> 'interrupted'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status <> 'interrupted'"), 0);
    gate->release();
  }
}

TEST(SampleCount, ReadsOnlyUnsignedIntegers) {
  struct Case {
    json value;
    std::optional<std::uint32_t> samples;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {9, 9}, {10, 10}, {25, 10}, {json(18446744073709551615ull), 10},
                        {-2, std::nullopt}, {2.5, std::nullopt}, {3.0, std::nullopt}, {"3", std::nullopt},
                        {nullptr, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(read_sample_count({{"sampleCount", c.value}}), c.samples) << c.value.dump();
  EXPECT_EQ(read_sample_count(json::object()), std::nullopt);
}

}  // namespace
}  // namespace veltora::cli::test
