// The page (its commands through a real bridge on 127.0.0.1) and agents (real cv_mcp processes) writing
// to one database: the same question sent by all of them at once is stored once, both paths judge a
// schedule by one rule with one text, a text's length by one limit and its characters by one rule,
// each with one text, and a caller's mistake is answered without a fault record, and so is a
// database another program holds.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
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
using veltora::db::test::scalar;

// The refusal the losing callers must get, character for character, from the page as from an
// agent.
constexpr const char* kSameQuestion = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";

// The page side runs in this process, with the four command groups the tests call and the
// fixture's pool for looking into the tables. The setting is inserted in the constructor, so it is
// in place before a test body starts its agents.
class PageAndAgents : public veltora::testing::ProjectBridgeTest {
 protected:
  PageAndAgents()
      : ProjectBridgeTest({project_commands(), settings_commands(), automation_commands(), bt_panel_commands()}) {
    pool.execute("INSERT INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
  }
  // Points an agent at the fixture's own temporary folder, so that its writes land in the database
  // that pool reads.
  std::map<std::string, std::optional<std::string>> agent_env() const {
    return {{"VLTR_DATA_DIR", (temp() / "xdg").string()}};
  }
};

// Each round has 3 page calls and 2 agents, 5 callers in all, send one new question together. One
// must be told it was added, the others must get the refusal text, and the table must hold a
// single row. Eight rounds give the race several chances to show.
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
    // The number keeps the rounds' questions apart even when punctuation and spaces are ignored.
    // With the same question in each round, the second would add nothing and fail the count of 1.
    const std::string question = "同时提交的问题 " + std::to_string(round);
    // Set to the exact number of threads, 5: a smaller count would let early callers go ahead, a
    // larger one would block them all for good.
    std::latch start(kPageCalls + kAgents);
    std::mutex mutex;
    int added = 0;
    std::vector<std::string> refusals;
    // Runs on the caller threads, so the mutex guards both the counter and the list. They are read
    // without it further down, after the joins.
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
        // A refusal is a JSON string; get returns it without the quotes that dump would add, so it
        // can be compared with the plain text.
        outcome(answer.status == 200, answer.body.is_string() ? answer.body.get<std::string>() : answer.body.dump());
      });
    }
    for (auto& agent : agents) {
      // The pointer is copied into the closure because the loop variable refers to another agent
      // by the time the thread runs. Each agent is used by one thread per round, which matters as
      // McpChild has no lock around its buffer and its id counter.
      callers.emplace_back([&, agent = agent.get()] {
        start.arrive_and_wait();
        auto answer = agent->call_tool("add_question", {{"project", "default"}, {"question", question}});
        outcome(!answer.is_error, answer.text);
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(added, 1);
    for (const std::string& text : refusals) EXPECT_EQ(text, kSameQuestion);
    // Looks at the table itself, as the answers alone would not show a second row that was stored
    // but not reported.
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool WHERE question = ?", question), 1);
  }
  for (auto& agent : agents) EXPECT_EQ(agent->finish().status, 0);
}

// Each schedule goes to the agent's tool and then to the page's command, and both must accept it
// or refuse it with the same words.
TEST_F(PageAndAgents, AScheduleIsJudgedByOneRuleWithOneTextOnBothPaths) {
  McpChild agent(agent_env());
  struct Case {
    const char* kind;
    const char* cron;
    std::string says;  // empty: accepted by both
  };
  // The refusal for an hour field that is *, a step or a list. "0 0 8,20 * * *" would run at 8 and
  // at 20, twice a day, so it is refused, while "0 0 8 * * 1" names one hour and passes.
  const std::string once_a_day = "探测类任务频率上限为每天一次（小时位不可为 * 、步进或多值）";
  const Case cases[] = {
      {"audit", "0 0 * * * *", once_a_day},
      {"report", "0 0 */2 * * *", once_a_day},
      {"probe", "0 0 8,20 * * *", once_a_day},
      {"audit", "0 0 8 * *", "cron 需要 6 段（秒 分 时 日 月 周），收到 5 段"},
      {"report", "0 61 8 * * *", "cron 段「61」取值超出范围 0-59"},
      {"audit", "0 0 8 * * 1", ""},
  };
  // Cleared before the first case and after each call, so a task the agent created cannot
  // influence what the page answers to the same schedule, nor one case the next.
  pool.execute("DELETE FROM automation_tasks");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.cron);
    auto agent_answer = agent.call_tool("create_automation_task", {{"project", "default"}, {"kind", c.kind}, {"cron", c.cron}});
    pool.execute("DELETE FROM automation_tasks");
    auto page_answer =
        call("set_automation_task", {{"projectId", "default"}, {"kind", c.kind}, {"cron", c.cron}, {"enabled", true}});
    pool.execute("DELETE FROM automation_tasks");
    // An accepted schedule has no text to compare, so the case ends after checking that both sides
    // took it.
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
  // The sizes sit just past their limits: 201 characters against 200 and 2049 against 2048. The
  // huge name shows that a far longer text gets the same short answer. The web site is 20
  // characters of prefix plus 2049, so 2069 in all.
  const std::string huge_name(350'000, 'n'), name(201, 'n'), long_text(2049, 'a');
  const std::string website = "https://example.com/" + std::string(2049, 'w');
  // 201 short names, each well within the limit for one name, so that the length of the list is
  // what gets refused.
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
  // The page sends the whole profile on each update, so one key is replaced in a valid copy and
  // the other fields cannot cause the refusal. The agent's tool gets just the changed field.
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
  // Packs two counts into one number: 1 project and no panel settings give 1000, a second project
  // would give 2000 and a stray panel setting 1001.
  auto stored = [&] {
    return count(pool, "SELECT COUNT(*) FROM projects") * 1000 +
           count(pool, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'bt_panel%'");
  };
  const auto before = stored();
  // The counts cannot show a field changed inside the existing project, so its whole profile is
  // kept as text and compared at the end.
  const std::string profile_before = ok_text("get_project", {{"projectId", "default"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.says);
    EXPECT_EQ(error(c.command, c.page), c.says);
    json agent_args = c.agent;
    // The cases leave out the project because the page's profile already names it; the tool needs
    // it as its own argument.
    if (std::string_view(c.tool) == "update_project") agent_args["project"] = "default";
    auto answer = agent.call_tool(c.tool, agent_args);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text, c.says);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(ok_text("get_project", {{"projectId", "default"}}), profile_before);
  EXPECT_EQ(agent.finish().status, 0);
}

// Every text the page or an agent writes holds its characters to one rule: a one-line text (a name, a
// question, a web site) holds no control character, and a text of several lines (a description, the
// report footer) keeps its tabs and line breaks but holds no other one. A refusal names the field and
// the character and stores nothing; what is taken is stored as sent.
TEST_F(PageAndAgents, EveryTextFieldHoldsItsCharactersToOneRuleOnBothPaths) {
  McpChild agent(agent_env());
  // Gives the rename and set-group commands a question to work on. It also keeps question_pool
  // from being empty, which the snapshot query below relies on.
  ok("add_question", {{"projectId", "default"}, {"question", "改名前的问题"}});
  const std::string question_id = scalar(pool, "SELECT id FROM question_pool WHERE question = '改名前的问题'");
  const json profile = {{"projectId", "default"}, {"name", "P"},     {"brandName", "B"},     {"aliases", json::array()},
                        {"competitors", json::array()}, {"website", ""}, {"description", ""}};
  using Args = std::function<json(const std::string&)>;  // the call's arguments around the text
  // The inner function outlives this call, so it copies key, a parameter that is gone on return;
  // profile lives as long as the test and is held by reference.
  auto update = [&](const char* key) {
    return [&profile, key](const std::string& text) {
      json args = profile;
      args[key] = text;
      return args;
    };
  };
  // The valid "ok" comes first, so the bad text is the second entry and the refusal must say so,
  // as in 第 2 个别名.
  auto listed = [&](const char* key) {
    return [&profile, key](const std::string& text) {
      json args = profile;
      args[key] = json::array({"ok", text});
      return args;
    };
  };
  auto agent_update = [](const char* key, bool list = false) {
    return [key, list](const std::string& text) {
      return json{{"project", "default"}, {key, list ? json::array({"ok", text}) : json(text)}};
    };
  };
  // One way to write one field: the page's command and, where there is one, the agent's tool, each
  // with a function that places the text under test in otherwise valid arguments. stored is needed
  // just where lines is true, since no other field gets a text taken.
  struct Field {
    std::string label;  // the field as its refusal names it
    bool lines;         // a text of several lines
    const char* command;
    Args page;
    const char* tool;  // nullptr: no tool writes the field
    Args agent;
    const char* stored = "";  // reads back a text of several lines
    bool splits = false;      // a line break ends one question and starts the next
  };
  const Field fields[] = {
      {"项目名", false, "create_project", [](auto& t) { return json{{"name", t}, {"brandName", "B"}}; },
       "create_project", [](auto& t) { return json{{"name", t}}; }},
      {"品牌名", false, "create_project", [](auto& t) { return json{{"name", "P"}, {"brandName", t}}; },
       "create_project", [](auto& t) { return json{{"name", "P"}, {"brandName", t}}; }},
      {"项目名", false, "update_project", update("name"), "update_project", agent_update("name")},
      {"品牌名", false, "update_project", update("brandName"), "update_project", agent_update("brandName")},
      {"官网地址", false, "update_project", update("website"), "update_project", agent_update("website")},
      {"第 2 个别名", false, "update_project", listed("aliases"), "update_project", agent_update("aliases", true)},
      {"第 2 个竞品名", false, "update_project", listed("competitors"), "update_project",
       agent_update("competitors", true)},
      {"问题", false, "add_question", [](auto& t) { return json{{"projectId", "default"}, {"question", t}}; },
       "add_question", [](auto& t) { return json{{"project", "default"}, {"question", t}}; }},
      {"分组名", false, "add_question",
       [](auto& t) { return json{{"projectId", "default"}, {"question", "新问题"}, {"group", t}}; }, "add_question",
       [](auto& t) { return json{{"project", "default"}, {"question", "新问题"}, {"group", t}}; }},
      {"问题", false, "rename_question", [&](auto& t) { return json{{"id", question_id}, {"question", t}}; }, nullptr,
       nullptr},
      {"分组名", false, "set_question_group", [&](auto& t) { return json{{"id", question_id}, {"group", t}}; },
       nullptr, nullptr},
      {"分组名", false, "add_question_group", [](auto& t) { return json{{"projectId", "default"}, {"name", t}}; },
       nullptr, nullptr},
      {"第 2 行：问题", false, "import_questions",
       [](auto& t) { return json{{"projectId", "default"}, {"text", "导入的问题\n" + t}}; }, nullptr, nullptr, "",
       true},
      {"白标名称", false, "set_white_label_settings", [](auto& t) { return json{{"name", t}, {"footer", ""}}; },
       nullptr, nullptr},
      {"业务描述", true, "update_project", update("description"), "update_project", agent_update("description"),
       "SELECT description FROM projects WHERE id = 'default'"},
      {"白标页脚", true, "set_white_label_settings", [](auto& t) { return json{{"name", ""}, {"footer", t}}; },
       nullptr, nullptr, "SELECT value FROM app_settings WHERE key = 'wl_footer'"},
  };
  struct Char {
    std::string text;
    const char* code;  // the first character refused in a one-line text
    bool in_lines;     // a text of several lines keeps it
  };
  // The NUL is built by count because a literal "\0" would become an empty string. "\r\n" is
  // listed as 000D, since the carriage return is the first character met.
  const Char chars[] = {
      {std::string(1, '\0'), "0000", false}, {"\x07", "0007", false},   {"\x01", "0001", false},
      {"\x1B", "001B", false},               {"\x7F", "007F", false},   {"\u0080", "0080", false},
      {"\u0085", "0085", false},             {"\u009B", "009B", false}, {"\t", "0009", true},
      {"\n", "000A", true},                  {"\r\n", "000D", true},
  };
  // A snapshot of the texts in four tables, so a refused write that changed one of them shows as a
  // difference. group_concat over no rows is NULL and would turn the whole joined string into
  // NULL, hence IFNULL for the two parts that may be empty.
  auto all_stored = [&] {
    return scalar(pool,
                  "SELECT (SELECT group_concat(name || brand_name || aliases || competitors || website || description) "
                  "FROM projects) || '|' || (SELECT group_concat(question || category) FROM question_pool) || '|' || "
                  "IFNULL((SELECT group_concat(name) FROM question_groups), '') || '|' || "
                  "IFNULL((SELECT group_concat(key || value) FROM app_settings WHERE key LIKE 'wl_%'), '')");
  };
  // 16 fields by 11 characters make 176 pairs, less the 2 that the import skips because they
  // contain a line feed.
  for (const Field& f : fields) {
    for (const Char& c : chars) {
      if (f.splits && c.text.find('\n') != std::string::npos) continue;
      // The character stands between two visible ones, so trimming the ends of the text could not
      // remove it before it is judged.
      const std::string text = "前" + c.text + "后";
      SCOPED_TRACE(f.label + " " + f.command + " U+" + c.code);
      const std::string says =
          f.label + "含有不可见字符 U+" + c.code + "（控制字符、零宽字符或文字方向控制符），请删除后重试";
      // Both must hold: a tab is taken in a description but refused in a name, and U+0007 is
      // refused in either.
      const bool taken = f.lines && c.in_lines;
      const std::string before = all_stored();
      auto page = call(f.command, f.page(text));
      if (taken) {
        EXPECT_EQ(page.status, 200) << page.body.dump();
        // Compared with the text as sent, so a "\r\n" turned into "\n" on the way would fail here.
        EXPECT_EQ(scalar(pool, f.stored), text);
      } else {
        EXPECT_NE(page.status, 200);
        EXPECT_EQ(page.body, says);
        EXPECT_EQ(all_stored(), before);
      }
      if (!f.tool) continue;
      // The page may just have stored this same text as the description. Clearing it makes the
      // later read show the agent's own write, and the new snapshot must come after the clearing,
      // which itself changes the stored texts.
      pool.execute("UPDATE projects SET description = '' WHERE id = 'default'");
      const std::string agent_before = all_stored();
      auto answer = agent.call_tool(f.tool, f.agent(text));
      if (taken) {
        EXPECT_FALSE(answer.is_error) << answer.text;
        EXPECT_EQ(scalar(pool, f.stored), text);
      } else {
        EXPECT_TRUE(answer.is_error);
        EXPECT_EQ(answer.text, says);
        EXPECT_EQ(all_stored(), agent_before);
      }
    }
  }
  // Still the default project alone: none of the create_project calls, from the page or the agent,
  // left a row.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(agent.finish().status, 0);
}

// A project the caller names wrongly is the caller's mistake: the imports' text, no fault record.
TEST_F(PageAndAgents, AnUnknownProjectIsRefusedByNameAndRecordsNoFault) {
  ::testing::internal::CaptureStderr();
  // Three commands that write rows belonging to a project, each with an otherwise valid text, so
  // that the unknown id is the one thing to refuse.
  const std::string question = error("add_question", {{"projectId", "nope"}, {"question", "新问题"}});
  const std::string group = error("add_question_group", {{"projectId", "nope"}, {"name", "新分组"}});
  const std::string imported = error("import_questions", {{"projectId", "nope"}, {"text", "一行问题"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(question, "项目不存在");
  EXPECT_EQ(group, "项目不存在");
  EXPECT_EQ(imported, "项目不存在");
  // A fault record would carry "panic=", and a write stopped by the table's constraint rather than
  // by a check of the name would show as FOREIGN KEY in the log.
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
  // The expected answer is the shared sentence, a full-width colon and SQLite's own message for a
  // busy database.
  const std::string says = std::string(kDatabaseHeldSentence) + "：database is locked";
  McpChild agent(agent_env());
  // The agent answers one call before the lock is taken, so its start and its first use of the
  // database are over and the later call meets the lock at its write.
  ASSERT_FALSE(agent.call_tool("list_projects").is_error);
  std::string page, page_err;
  McpChild::ToolText tool;
  {
    // The holder lives until the closing brace, so both create calls run against the held lock,
    // and the checks below run after it is gone.
    veltora::testing::WriteLockHolder holder(data_dir() / "corvane.db");
    ASSERT_TRUE(holder.held());
    ::testing::internal::CaptureStderr();
    // The capture covers this process, and so the page's log alone. The agent writes to its own
    // standard error, which finish() returns once the process has ended.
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
  // 5 is SQLite's code for a busy database. The log line must name the tool and the cause, while
  // the caller got the sentence on what to do.
  EXPECT_NE(ended.err.find("[MCP] 工具 create_project 数据库操作失败: database is locked（SQLite 5）"), std::string::npos)
      << ended.err;
  EXPECT_EQ(ended.err.find("panic="), std::string::npos) << ended.err;
  EXPECT_NE(page_err.find("[App] 命令 create_project 数据库操作失败: database is locked"), std::string::npos) << page_err;
  EXPECT_EQ(page_err.find("panic="), std::string::npos) << page_err;
}

}  // namespace
}  // namespace veltora::cli::test
