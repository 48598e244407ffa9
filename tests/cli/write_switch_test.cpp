// The write switch and the ownership check, and the read-write pool behind the write tools.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/bootstrap.h"
#include "cli/writeapi.h"
#include "database/pool.h"
#include "database/settings.h"
#include "mcp_child.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

namespace fs = std::filesystem;
using veltora::testing::ScopedEnv;
using veltora::testing::TempDir;

// Must match the place where the server looks under VLTR_DATA_DIR, since the tests and the child
// process share this one file.
fs::path db_file(const TempDir& base) { return base.path() / "veltora" / "corvane.db"; }

// Puts the switch into one state through a pool of its own. nullopt removes the row, which is a
// different case from a row holding an empty text; both must leave the switch off.
void set_switch(const TempDir& base, const std::optional<std::string>& value) {
  auto pool = db::DbPool::open(db::PoolOptions::read_write(db_file(base)));
  if (value) {
    db::set_setting(pool, db::setting_keys::kOpenapiWriteEnabled, *value);
  } else {
    pool.execute("DELETE FROM app_settings WHERE key = 'openapi_write_enabled'");
  }
  pool.close();
}

TEST(WriteSwitch, OnlyTheExactTextTrueLetsAWriteToolThrough) {
  TempDir base;
  make_database(base.path());
  struct Case {
    std::optional<std::string> value;
    bool allowed;
  };
  const Case cases[] = {{"true", true}, {"TRUE", false}, {" true", false}, {"true ", false},
                        {"1", false},   {"", false},     {"false", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<no row>"));
    set_switch(base, c.value);
    // Each case gets its own server, started after the switch is set, so no state carries over
    // from the case before.
    McpChild child({{"VLTR_DATA_DIR", base.path().string()}});
    auto got = child.call_tool("create_project", {{"name", "x"}});
    if (c.allowed) {
      EXPECT_FALSE(got.is_error) << got.text;
      EXPECT_NE(got.text.find("项目已创建"), std::string::npos) << got.text;
    } else {
      EXPECT_EQ(got.text, kWriteSwitchRefusal);
      EXPECT_TRUE(got.is_error);
    }
    // Read tools, get_probe_status and create_automation_task (its own body asks) pass the handler.
    for (const char* name : {"get_probe_status", "list_projects", "create_automation_task"}) {
      // Called without arguments, these tools may well answer with another error. What counts is
      // that the text is not the switch refusal.
      EXPECT_NE(child.call_tool(name).text, kWriteSwitchRefusal) << name;
    }
    EXPECT_EQ(child.finish().status, 0);
  }
}

// One server stays up while the sqlite3 program changes the row from outside, so a value cached at
// start-up or after the first call would fail here.
TEST(WriteSwitch, AFlipByAnotherProcessCountsAtTheNextCall) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 command-line tool missing";
  TempDir base;
  make_database(base.path());
  McpChild child({{"VLTR_DATA_DIR", base.path().string()}});
  // No taskId is given, and the switch refusal still comes first. The same call reports the
  // missing argument once the switch is on.
  EXPECT_EQ(child.call_tool("cancel_probe").text, kWriteSwitchRefusal);

  // The SQL sits inside double quotes on a shell command line, so it may contain single quotes but
  // no double quotes or dollar signs. The lambda returns nothing because ASSERT_EQ needs a void
  // function.
  auto sqlite3 = [&](const std::string& sql) {
    std::string command = "sqlite3 '" + db_file(base).string() + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  sqlite3("INSERT OR REPLACE INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
  EXPECT_EQ(child.call_tool("cancel_probe").text, "缺少 taskId 参数");  // past the switch, into the body
  sqlite3("UPDATE app_settings SET value = 'false' WHERE key = 'openapi_write_enabled'");
  EXPECT_EQ(child.call_tool("cancel_probe").text, kWriteSwitchRefusal);
  EXPECT_EQ(child.finish().status, 0);
}

TEST(WriteSwitch, TheSetHoldsTwelveToolsAndNoReadTool) {
  const char* writes[] = {"create_project", "update_project", "add_question",       "remove_question",
                          "set_question_enabled", "start_probe", "cancel_probe",   "run_site_audit",
                          "import_traffic_log",   "delete_traffic_import", "pull_bt_log", "save_bt_panel_config"};
  for (const char* name : writes) EXPECT_TRUE(needs_write_switch(name)) << name;
  // Names are matched exactly: another case, a trailing space or an empty name is not in the set.
  // create_automation_task is outside it too, although it writes, because its own body checks the
  // switch.
  for (const char* name : {"create_automation_task", "get_probe_status", "get_meta", "list_projects",
                           "Create_Project", "create_project ", ""}) {
    EXPECT_FALSE(needs_write_switch(name)) << name;
  }
}

TEST(QuestionOwnership, AnotherProjectsQuestionIsRefusedLikeAMissingOne) {
  TempDir base;
  make_database(base.path());
  auto pool = db::DbPool::open(db::PoolOptions::read_write(db_file(base)));
  pool.execute("INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES('p2', '二号', 'B', 1, 1)");
  pool.execute("INSERT INTO question_pool(id, project_id, question, created_at, updated_at) VALUES('q1', 'default', 'a', 1, 1)");
  pool.execute("INSERT INTO question_pool(id, project_id, question, created_at, updated_at) VALUES('q2', 'p2', 'b', 1, 1)");
  const ProjectRef mine{"default", "默认项目", "我的品牌"};
  // One text serves for both reasons, so a caller cannot tell from the answer whether the id
  // exists in another project.
  const std::string refusal = "问题不存在或不属于项目「默认项目」";
  EXPECT_EQ(question_owned_by_project(pool, "q1", mine), std::nullopt);
  EXPECT_EQ(question_owned_by_project(pool, "q2", mine), refusal);
  EXPECT_EQ(question_owned_by_project(pool, "nope", mine), refusal);
  // Ids are compared with case, so "Q1" does not find q1.
  EXPECT_EQ(question_owned_by_project(pool, "Q1", mine), refusal);
  pool.close();
  // Closing the pool makes the query fail. nullopt is the value that lets a caller go on, so a
  // failure has to return some text instead.
  EXPECT_NE(question_owned_by_project(pool, "q1", mine), std::nullopt);  // a failed query is no pass
}

TEST(WritePool, OpensOnceNeverCreatesTheFileAndRetriesAfterAFailure) {
  TempDir base;
  make_database(base.path());
  // bootstrap_database() runs inside the test process here, so the variable is set in this process
  // and not handed to a child.
  ScopedEnv data_dir("VLTR_DATA_DIR", base.path().string());
  auto context = bootstrap_database(nullptr);
  ASSERT_TRUE(context);
  auto first = open_write_pool(*context);
  ASSERT_TRUE(first);
  auto second = open_write_pool(*context);
  ASSERT_TRUE(second);
  // Equal addresses show that both results refer to the same options object; equal settings in two
  // separate pools would not pass.
  EXPECT_EQ(&first->options(), &second->options());  // one pool
  EXPECT_EQ(first->options().max_connections, 2u);
  EXPECT_EQ(first->acquire()->prepare("PRAGMA journal_mode").step(), true);

  // A database that vanished after the bootstrap: an error, and no new empty file.
  auto other = bootstrap_database(nullptr);
  // A second context is needed because the first already has its write pool open and would hand
  // that one back.
  ASSERT_TRUE(other);
  fs::rename(db_file(base), base.path() / "moved.db");
  auto failed = open_write_pool(*other);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("数据库读写连接失败：")) << failed.error();
  EXPECT_FALSE(fs::exists(db_file(base)));
  fs::rename(base.path() / "moved.db", db_file(base));
  // The same context succeeds once the file is back, so the earlier failure was not remembered.
  EXPECT_TRUE(open_write_pool(*other));
}

}  // namespace
}  // namespace veltora::cli::test
