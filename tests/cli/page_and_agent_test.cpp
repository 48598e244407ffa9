// The page (its commands through a real bridge on 127.0.0.1) and agents (real cv_mcp processes) writing
// to one database: the same question sent by all of them at once is stored once, both paths judge a
// schedule by one rule with one text and a text's length by one limit with one text, a caller's
// mistake is answered without a fault record, and so is a database another program holds.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/groups.h"
#include "database/db_fixture.h"
#include "database/failure_policy.h"
#include "mcp_child.h"
#include "projects/project_bridge.h"

namespace veltora::cli::test {
namespace {

using nlohmann::json;
using veltora::db::test::count;

constexpr const char* kSameQuestion = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";

class PageAndAgents : public veltora::testing::ProjectBridgeTest {
 protected:
  PageAndAgents() : ProjectBridgeTest({project_commands(), automation_commands(), bt_panel_commands()}) {
    pool.execute("INSERT INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
  }
  std::map<std::string, std::optional<std::string>> agent_env() const {
    return {{"VLTR_DATA_DIR", (temp() / "xdg").string()}};
  }
};

TEST_F(PageAndAgents, TheSameQuestionSentAtOnceByPageCallsAndAgentsIsStoredOnce) {
  constexpr int kPageCalls = 3;
  constexpr int kAgents = 2;
  constexpr int kRounds = 8;
  std::vector<std::unique_ptr<McpChild>> agents;
  for (int i = 0; i < kAgents; ++i) {
    agents.push_back(std::make_unique<McpChild>(agent_env()));
    // Opened before the rounds, so each round's calls meet at the write itself.
    ASSERT_FALSE(agents.back()->call_tool("list_projects").is_error);
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string question = "同时提交的问题 " + std::to_string(round);
    std::latch start(kPageCalls + kAgents);
    std::mutex mutex;
    int added = 0;
    std::vector<std::string> refusals;
    auto outcome = [&](bool ok, const std::string& text) {
      std::lock_guard lock(mutex);
      if (ok) {
        ++added;
      } else {
        refusals.push_back(text);
      }
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < kPageCalls; ++i) {
      callers.emplace_back([&] {
        start.arrive_and_wait();
        auto answer = call("add_question", {{"projectId", "default"}, {"question", question}});
        outcome(answer.status == 200, answer.body.is_string() ? answer.body.get<std::string>() : answer.body.dump());
      });
    }
    for (auto& agent : agents) {
      callers.emplace_back([&, agent = agent.get()] {
        start.arrive_and_wait();
        auto answer = agent->call_tool("add_question", {{"project", "default"}, {"question", question}});
        outcome(!answer.is_error, answer.text);
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(added, 1);
    for (const std::string& text : refusals) EXPECT_EQ(text, kSameQuestion);
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool WHERE question = ?", question), 1);
  }
  for (auto& agent : agents) EXPECT_EQ(agent->finish().status, 0);
}

TEST_F(PageAndAgents, AScheduleIsJudgedByOneRuleWithOneTextOnBothPaths) {
  McpChild agent(agent_env());
  struct Case {
    const char* kind;
    const char* cron;
    std::string says;  // empty: accepted by both
  };
  const std::string once_a_day = "探测类任务频率上限为每天一次（小时位不可为 * 、步进或多值）";
  const Case cases[] = {
      {"audit", "0 0 * * * *", once_a_day},
      {"report", "0 0 */2 * * *", once_a_day},
      {"probe", "0 0 8,20 * * *", once_a_day},
      {"audit", "0 0 8 * *", "cron 需要 6 段（秒 分 时 日 月 周），收到 5 段"},
      {"report", "0 61 8 * * *", "cron 段「61」取值超出范围 0-59"},
      {"audit", "0 0 8 * * 1", ""},
  };
  pool.execute("DELETE FROM automation_tasks");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.cron);
    auto agent_answer = agent.call_tool("create_automation_task", {{"project", "default"}, {"kind", c.kind}, {"cron", c.cron}});
    pool.execute("DELETE FROM automation_tasks");
    auto page_answer =
        call("set_automation_task", {{"projectId", "default"}, {"kind", c.kind}, {"cron", c.cron}, {"enabled", true}});
    pool.execute("DELETE FROM automation_tasks");
    if (c.says.empty()) {
      EXPECT_FALSE(agent_answer.is_error) << agent_answer.text;
      EXPECT_EQ(page_answer.status, 200) << page_answer.body.dump();
      continue;
    }
    EXPECT_TRUE(agent_answer.is_error);
    EXPECT_EQ(agent_answer.text, c.says);
    EXPECT_NE(page_answer.status, 200);
    EXPECT_EQ(page_answer.body, c.says);
  }
  EXPECT_EQ(agent.finish().status, 0);
}

// Every path that writes a field holds it to the page's limit with the page's text, and stores nothing.
TEST_F(PageAndAgents, EveryFieldIsHeldToOneLimitWithOneTextOnBothPaths) {
  McpChild agent(agent_env());
  const std::string huge_name(350'000, 'n'), name(201, 'n'), long_text(2049, 'a');
  const std::string website = "https://example.com/" + std::string(2049, 'w');
  json many = json::array();
  for (int i = 0; i < 201; ++i) many.push_back("别名" + std::to_string(i));
  const json profile = {{"projectId", "default"}, {"name", "P"},     {"brandName", "B"},     {"aliases", json::array()},
                        {"competitors", json::array()}, {"website", ""}, {"description", ""}};
  struct Case {
    const char* command;
    json page;   // the page command's arguments
    const char* tool;
    json agent;  // the tool's arguments
    const char* says;
  };
  auto update = [&](const char* key, const json& value) {
    json args = profile;
    args[key] = value;
    return args;
  };
  const Case cases[] = {
      {"create_project", {{"name", huge_name}, {"brandName", "B"}}, "create_project", {{"name", huge_name}},
       "项目名过长（最多 200 个字符）"},
      {"create_project", {{"name", "P"}, {"brandName", name}}, "create_project", {{"name", "P"}, {"brandName", name}},
       "品牌名过长（最多 200 个字符）"},
      {"update_project", update("name", name), "update_project", {{"name", name}}, "项目名过长（最多 200 个字符）"},
      {"update_project", update("website", website), "update_project", {{"website", website}},
       "官网地址过长（最多 2048 个字符）"},
      {"update_project", update("description", std::string(20'001, 'd')), "update_project",
       {{"description", std::string(20'001, 'd')}}, "业务描述过长（最多 20000 个字符）"},
      {"update_project", update("aliases", many), "update_project", {{"aliases", many}}, "名称列表过长（最多 200 个）"},
      {"update_project", update("competitors", json::array({"ok", name})), "update_project",
       {{"competitors", json::array({"ok", name})}}, "名称过长（最多 200 个字符）"},
      {"save_bt_panel_config", {{"url", "http://127.0.0.1:8888"}, {"key", long_text}}, "save_bt_panel_config",
       {{"url", "http://127.0.0.1:8888"}, {"key", long_text}}, "API 密钥过长（最多 2048 个字符）"},
      {"save_bt_panel_config", {{"url", "http://127.0.0.1/" + long_text}}, "save_bt_panel_config",
       {{"url", "http://127.0.0.1/" + long_text}}, "面板地址过长（最多 2048 个字符）"},
  };
  auto stored = [&] {
    return count(pool, "SELECT COUNT(*) FROM projects") * 1000 +
           count(pool, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'bt_panel%'");
  };
  const auto before = stored();
  const std::string profile_before = ok_text("get_project", {{"projectId", "default"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.says);
    EXPECT_EQ(error(c.command, c.page), c.says);
    json agent_args = c.agent;
    if (std::string_view(c.tool) == "update_project") agent_args["project"] = "default";
    auto answer = agent.call_tool(c.tool, agent_args);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text, c.says);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(ok_text("get_project", {{"projectId", "default"}}), profile_before);
  EXPECT_EQ(agent.finish().status, 0);
}

// A project the caller names wrongly is the caller's mistake: the imports' text, no fault record.
TEST_F(PageAndAgents, AnUnknownProjectIsRefusedByNameAndRecordsNoFault) {
  ::testing::internal::CaptureStderr();
  const std::string question = error("add_question", {{"projectId", "nope"}, {"question", "新问题"}});
  const std::string group = error("add_question_group", {{"projectId", "nope"}, {"name", "新分组"}});
  const std::string imported = error("import_questions", {{"projectId", "nope"}, {"text", "一行问题"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(question, "项目不存在");
  EXPECT_EQ(group, "项目不存在");
  EXPECT_EQ(imported, "项目不存在");
  EXPECT_EQ(err.find("panic="), std::string::npos) << err;
  EXPECT_EQ(err.find("FOREIGN KEY"), std::string::npos) << err;
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool WHERE project_id = 'nope'"), 0);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_groups WHERE project_id = 'nope'"), 0);
  // A group the project already has is still answered false, not as a missing project.
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", "新分组"}}), true);
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", "新分组"}}), false);
}

// A database another program holds past the busy time-out is answered by one text on both paths:
// what to do, then SQLite's words; the log keeps the cause and neither records a fault.
TEST_F(PageAndAgents, ADatabaseAnotherProgramHoldsIsAnsweredByOneTextWithoutAFault) {
  const std::string says = std::string(kDatabaseHeldSentence) + "：database is locked";
  McpChild agent(agent_env());
  ASSERT_FALSE(agent.call_tool("list_projects").is_error);
  std::string page, page_err;
  McpChild::ToolText tool;
  {
    veltora::testing::WriteLockHolder holder(data_dir() / "corvane.db");
    ASSERT_TRUE(holder.held());
    ::testing::internal::CaptureStderr();
    page = error("create_project", {{"name", "页面项目"}, {"brandName", "B"}});
    page_err = ::testing::internal::GetCapturedStderr();
    tool = agent.call_tool("create_project", {{"name", "智能体项目"}, {"brandName", "B"}});
  }
  EXPECT_EQ(page, says);
  EXPECT_TRUE(tool.is_error);
  EXPECT_EQ(tool.text, says);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects WHERE name IN ('页面项目', '智能体项目')"), 0);
  const auto ended = agent.finish();
  EXPECT_EQ(ended.status, 0);
  EXPECT_NE(ended.err.find("[MCP] 工具 create_project 数据库操作失败: database is locked（SQLite 5）"), std::string::npos)
      << ended.err;
  EXPECT_EQ(ended.err.find("panic="), std::string::npos) << ended.err;
  EXPECT_NE(page_err.find("[App] 命令 create_project 数据库操作失败: database is locked"), std::string::npos) << page_err;
  EXPECT_EQ(page_err.find("panic="), std::string::npos) << page_err;
}

}  // namespace
}  // namespace veltora::cli::test
