// The write tools through the real cv_mcp over a database made by the desktop program's start-up,
// the write switch on (and, in the first test, off).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "cli/bootstrap.h"
#include "cli/readapi.h"
#include "cli/tool_catalog.h"
#include "cli/write_tools.h"
#include "cli/writeapi.h"
#include "database/pool.h"
#include "mcp_child.h"
#include "scheduler/tasks.h"
#include "support/test_support.h"
#include "traffic/log_files.h"

namespace veltora::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veltora::testing::TempDir;

// Version 4 shows in two places: the third group starts with 4 and the fourth with 8, 9, a or b.
// Only lower-case hexadecimal digits match.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Gives each test a database of its own, seen from two sides: pool_ reads and changes rows
// directly, while the server child works on the same file through tool calls. Tests send calls
// with ok() or refused() and then check the stored rows with text() or number(). The child starts
// at the first call, so a test can prepare rows before it or work without a server.
class WriteTools : public ::testing::Test {
 protected:
  void SetUp() override {
    make_database(base_.path());
    pool_.emplace(db::DbPool::open(db::PoolOptions::read_write(db_file())));
    pool_->execute("INSERT INTO app_settings(key, value) VALUES('openapi_write_enabled', 'true')");
    // A project can hold one task of each kind, so a row left over from database creation would
    // turn a later creation into a refusal.
    pool_->execute("DELETE FROM automation_tasks");
    // Together with the project `default` this makes two, so a call must say which one it means.
    // Each project gets one question, q1 in `default` and q2 in p2.
    pool_->execute("INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES('p2', '二号', 'B', 1, 1)");
    pool_->execute(
        "INSERT INTO question_pool(id, project_id, question, created_at, updated_at) VALUES('q1', 'default', 'a', 1, 1), "
        "('q2', 'p2', 'b', 1, 1)");
  }
  // A server still running must exit with status 0, which is checked here for the tests that do
  // not end it themselves. Those that do must also reset child_, or finish() would run a second
  // time.
  void TearDown() override {
    if (child_) {
      EXPECT_EQ(child_->finish().status, 0);
    }
    pool_->close();
  }
  fs::path db_file() const { return base_.path() / "veltora" / "corvane.db"; }
  // Starts the server on first use and returns the same one afterwards.
  McpChild& child() {
    if (!child_) child_.emplace(std::map<std::string, std::optional<std::string>>{{"VLTR_DATA_DIR", base_.path().string()}});
    return *child_;
  }
  // Two projects exist: a call that names none works on the default one (for the tools that take one).
  McpChild::ToolText call(const std::string& tool, json args) {
    // The default is added only when the tool declares `project`, the arguments are an object and
    // the key is absent. An explicit null counts as present and goes out unchanged, and so does an
    // argument value that is an array.
    auto declared = declared_arguments(tool);
    const bool takes_project = declared && std::find(declared->begin(), declared->end(), "project") != declared->end();
    if (takes_project && args.is_object() && !args.contains("project")) args["project"] = "default";
    return child().call_tool(tool, args);
  }
  // A successful answer as JSON; fails the test on an error result.
  json ok(const std::string& tool, const json& args) {
    auto got = call(tool, args);
    EXPECT_FALSE(got.is_error) << tool << ": " << got.text;
    // An error text is not JSON and parsing it would throw, so a null value is returned after the
    // failure is recorded and the test can run on.
    return got.is_error ? json() : json::parse(got.text);
  }
  // Returns the text even when the call unexpectedly succeeded, so that the caller's comparison
  // shows what came back.
  std::string refused(const std::string& tool, const json& args) {
    auto got = call(tool, args);
    EXPECT_TRUE(got.is_error) << tool << ": " << got.text;
    return got.text;
  }
  // Reads the first column of the first row. The marker for an empty result lets a test expect "no
  // row" as an ordinary value.
  std::string text(const std::string& sql) {
    auto conn = pool_->acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.text(0) : std::string("<no row>");
  }
  // A query without a row throws here, because the marker text is not a number. Use it for counts
  // and for rows known to exist.
  std::int64_t number(const std::string& sql) { return std::stoll(text(sql)); }

  TempDir base_;
  std::optional<db::DbPool> pool_;
  // Declared last and so destroyed first: the server goes before the pool, and both go before the
  // directory that holds their file.
  std::optional<McpChild> child_;
};

// Renders the whole database as SQL text, so comparing two dumps covers all tables at once.
// Callers look for the sqlite3 program first, because without it both dumps would be empty and
// would compare equal.
std::string dump(const fs::path& db) {
  std::string out;
  FILE* p = popen(("sqlite3 '" + db.string() + "' .dump").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  // fread may return less than a full buffer, so only the n bytes read are appended; zero ends the
  // loop.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(WriteTools, WithTheSwitchOffEveryWriteToolRefusesAndNothingChanges) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 command-line tool missing";
  // The switch goes off before the first dump is taken, so this change is part of both sides of
  // the comparison.
  ASSERT_EQ(std::system(("sqlite3 '" + db_file().string() +
                         "' \"UPDATE app_settings SET value = 'false' WHERE key = 'openapi_write_enabled'\"")
                            .c_str()),
            0);
  const std::string before = dump(db_file());
  // create_automation_task belongs here although needs_write_switch() is false for it: the check
  // in its own body gives the same text. Project arguments are left out because call() fills them
  // in.
  const std::pair<const char*, json> calls[] = {
      {"create_project", {{"name", "新"}}},
      {"update_project", {{"name", "改"}}},
      {"add_question", {{"question", "问"}}},
      {"remove_question", {{"questionId", "q1"}}},
      {"set_question_enabled", {{"questionId", "q1"}, {"enabled", false}}},
      {"run_site_audit", {{"url", "http://127.0.0.1:1/"}}},
      {"create_automation_task", {{"kind", "audit"}, {"cron", "0 0 8 * * 1"}}},
      {"import_traffic_log", {{"filePath", "/dev/null"}}},
      {"delete_traffic_import", {{"importId", "x"}}},
  };
  for (const auto& [tool, args] : calls) EXPECT_EQ(refused(tool, args), kWriteSwitchRefusal) << tool;
  // Equal dumps show that the refusals came before any row was touched, including the removal of
  // q1, which does exist.
  EXPECT_EQ(dump(db_file()), before);
}

// A misspelt key is refused before anything runs, naming the key and the ones the tool takes, rather
// than read as absent (three samples for one, the project name as its brand, an update of nothing).
TEST_F(WriteTools, AnArgumentTheSchemaDoesNotDeclareIsRefusedAndNothingIsWritten) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 command-line tool missing";
  const std::string before = dump(db_file());
  struct Case {
    const char* tool;
    json args;
    std::string says;
  };
  // Nearly all cases pair the unknown key with valid arguments, so a call that dropped the
  // stranger could have gone ahead. The refusal lists the accepted names alphabetically, not in
  // the order of the schema's `required`.
  const Case cases[] = {
      {"start_probe", {{"project", "default"}, {"samples", 1}},
       "start_probe 不接受参数「samples」；可用参数：platformIds、project、sampleCount"},
      {"create_project", {{"name", "新"}, {"brand", "B"}}, "create_project 不接受参数「brand」；可用参数：brandName、name"},
      {"update_project", {{"project", "default"}, {"brand", "B"}},
       "update_project 不接受参数「brand」；可用参数：aliases、brandName、competitors、description、name、project、website"},
      {"add_question", {{"project", "default"}, {"question", "新问题"}, {"questionType", "brand"}},
       "add_question 不接受参数「questionType」；可用参数：group、project、question、type"},
      {"remove_question", {{"project", "default"}, {"id", "q1"}},
       "remove_question 不接受参数「id」；可用参数：project、questionId"},
      {"set_question_enabled", {{"project", "default"}, {"questionId", "q1"}, {"enabled", false}, {"on", true}},
       "set_question_enabled 不接受参数「on」；可用参数：enabled、project、questionId"},
      {"cancel_probe", {{"taskId", "t"}, {"task", "t"}}, "cancel_probe 不接受参数「task」；可用参数：taskId"},
      {"run_site_audit", {{"project", "default"}, {"url", "http://127.0.0.1:1/"}, {"competitor", true}},
       "run_site_audit 不接受参数「competitor」；可用参数：isCompetitor、project、url"},
      {"create_automation_task", {{"project", "default"}, {"kind", "audit"}, {"cron", "0 0 8 * * 1"}, {"enable", true}},
       "create_automation_task 不接受参数「enable」；可用参数：cron、enabled、kind、project"},
      {"import_traffic_log", {{"project", "default"}, {"path", "/dev/null"}},
       "import_traffic_log 不接受参数「path」；可用参数：filePath、project"},
      {"delete_traffic_import", {{"project", "default"}, {"importId", "x"}, {"force", true}},
       "delete_traffic_import 不接受参数「force」；可用参数：importId、project"},
      {"pull_bt_log", {{"project", "default"}, {"name", "a.log"}}, "pull_bt_log 不接受参数「name」；可用参数：project、remoteName"},
      {"save_bt_panel_config", {{"url", "http://127.0.0.1:1"}, {"apiKey", "k"}},
       "save_bt_panel_config 不接受参数「apiKey」；可用参数：insecure、key、url"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.tool, c.args), c.says) << c.tool;
  // `before` was taken with the switch on, so it is the argument check, not the switch, that kept
  // the database as it was.
  EXPECT_EQ(dump(db_file()), before);

  // The protocol's own metadata may ride along; read tools stay tolerant of keys they do not know.
  EXPECT_EQ(ok("add_question", {{"question", "带元数据的问题"}, {"_meta", {{"progressToken", 1}}}})["added"], true);
  EXPECT_FALSE(call("get_problems", {{"limit", 5}, {"whatever", true}}).is_error);
}

// A value of another type than the schema declares is refused by name with what the argument takes,
// never read as absent: no platform list for "qwen", no three samples for "1", no enabled task for
// "false", no empty update for a number.
TEST_F(WriteTools, AnArgumentOfAnotherTypeIsRefusedByNameAndNothingIsWrittenOrStarted) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 command-line tool missing";
  const std::string before = dump(db_file());
  // The platform ids are spelt out here, so a change to the platform catalogue must be repeated in
  // this text. Each case appends what was received.
  const std::string platforms = "start_probe 的参数「platformIds」须为数组，每项为文本（ark、qwen、kimi、zhipu、"
                                "deepseek、wenxin、yuanbao 之一），收到";
  const std::string samples = "start_probe 的参数「sampleCount」须为整数（不小于 0），收到";
  struct Case {
    const char* tool;
    json args;
    std::string says;
  };
  // The JSON type decides, not the value: 1.0 is refused for an integer and the text "true" for a
  // boolean. In a list the refusal names the first bad item, counted from 1, so ["qwen", 5]
  // reports item 2.
  const Case cases[] = {
      {"start_probe", {{"platformIds", "qwen"}}, platforms + "文本 \"qwen\""},
      {"start_probe", {{"platformIds", json::array({"qwen", 5})}}, platforms + "第 2 项为整数 5"},
      {"start_probe", {{"platformIds", json::array({"qwen", "chatgpt"})}}, platforms + "第 2 项为文本 \"chatgpt\""},
      {"start_probe", {{"sampleCount", "1"}}, samples + "文本 \"1\""},
      {"start_probe", {{"sampleCount", 1.0}}, samples + "小数 1.0"},
      {"start_probe", {{"sampleCount", -1}}, samples + "整数 -1"},
      {"create_automation_task", {{"kind", "probe"}, {"cron", "0 0 8 * * 1"}, {"enabled", "false"}},
       "create_automation_task 的参数「enabled」须为布尔值 true 或 false，收到文本 \"false\""},
      {"update_project", {{"name", 123}}, "update_project 的参数「name」须为文本，收到整数 123"},
      {"update_project", {{"aliases", "甲"}}, "update_project 的参数「aliases」须为数组，每项为文本，收到文本 \"甲\""},
      {"update_project", {{"competitors", json::array({"乙", nullptr})}},
       "update_project 的参数「competitors」须为数组，每项为文本，收到第 2 项为空值 null"},
      {"update_project", {{"project", 7}, {"name", "改"}}, "update_project 的参数「project」须为文本，收到整数 7"},
      // A required argument of another type is named as such, not as missing.
      {"create_project", {{"name", 123}}, "create_project 的参数「name」须为文本，收到整数 123"},
      {"add_question", {{"question", json::array({"问题"})}}, "add_question 的参数「question」须为文本，收到数组"},
      {"set_question_enabled", {{"questionId", "q1"}, {"enabled", "true"}},
       "set_question_enabled 的参数「enabled」须为布尔值 true 或 false，收到文本 \"true\""},
      {"cancel_probe", {{"taskId", 7}}, "cancel_probe 的参数「taskId」须为文本，收到整数 7"},
      {"run_site_audit", {{"url", "http://127.0.0.1:1/"}, {"isCompetitor", 1}},
       "run_site_audit 的参数「isCompetitor」须为布尔值 true 或 false，收到整数 1"},
      {"save_bt_panel_config", {{"url", "http://127.0.0.1:1"}, {"insecure", "yes"}},
       "save_bt_panel_config 的参数「insecure」须为布尔值 true 或 false，收到文本 \"yes\""},
      {"save_bt_panel_config", {{"url", {{"host", "x"}}}}, "save_bt_panel_config 的参数「url」须为文本，收到对象"},
      {"delete_traffic_import", json::array({"x"}), "delete_traffic_import 的参数须为 JSON 对象，收到数组"},
  };
  // The array sent to delete_traffic_import passes through call() untouched, as a project can be
  // added only to an object.
  for (const Case& c : cases) EXPECT_EQ(refused(c.tool, c.args), c.says) << c.tool << " " << c.args.dump();
  EXPECT_EQ(dump(db_file()), before);

  // null is no value: the argument counts as not given.
  EXPECT_EQ(refused("create_project", {{"name", nullptr}}), "缺少 name 参数");
  // The null website neither stops the update nor counts as a wrong type; the name beside it is
  // still stored.
  EXPECT_EQ(ok("update_project", {{"name", "改名"}, {"website", nullptr}})["updated"], true);
  EXPECT_EQ(text("SELECT name FROM projects WHERE id = 'default'"), "改名");
}

// `project` selects nothing where the tool takes no project: sent by habit, it is ignored there.
TEST_F(WriteTools, AProjectArgumentIsIgnoredWhereTheToolSelectsNone) {
  // The answer is about the task, so the call got past the check for undeclared arguments although
  // cancel_probe does not declare `project`.
  EXPECT_EQ(refused("cancel_probe", {{"taskId", "no-such-task"}, {"project", "default"}}), "任务不存在或已结束");
  // p2 exists, yet the call creates a new project instead of working on that one.
  EXPECT_EQ(ok("create_project", {{"name", "带项目参数"}, {"project", "p2"}})["name"], "带项目参数");
  EXPECT_EQ(number("SELECT COUNT(*) FROM projects WHERE name = '带项目参数'"), 1);
  // A number would be a wrong type for `project` elsewhere. Here the value is not even checked.
  EXPECT_EQ(ok("save_bt_panel_config", {{"url", "http://127.0.0.1:8888"}, {"project", 5}})["saved"], true);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'bt_panel_url'"), "http://127.0.0.1:8888");
}

TEST_F(WriteTools, ASharedProjectNameSelectsNeitherAndListsTheirIds) {
  pool_->execute("UPDATE projects SET created_at = 0 WHERE id = 'default'");
  pool_->execute("INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES('p3', '二号', 'C', 2, 2)");
  // Each candidate gets its own line with id, name and brand, since the name alone cannot tell
  // them apart.
  const std::string says = "「二号」对应 2 个项目，请改用 id 指定：\n- p2  二号（B）\n- p3  二号（C）";
  // A read tool and a write tool must give the same text, and the count below shows that the write
  // tool stored nothing.
  EXPECT_EQ(refused("get_problems", {{"project", "二号"}}), says);
  EXPECT_EQ(refused("add_question", {{"project", "二号"}, {"question", "同名项目的问题"}}), says);
  EXPECT_EQ(number("SELECT COUNT(*) FROM question_pool WHERE question = '同名项目的问题'"), 0);
  // An id is unique, so p3 works where the shared name did not.
  EXPECT_EQ(ok("add_question", {{"project", "p3"}, {"question", "同名项目的问题"}})["added"], true);
}

// Start-up reads no database: the start-up line is the fixed one even with the write switch on.
TEST_F(WriteTools, TheStartUpLineIsTheFixedOneWithTheSwitchOn) {
  // This call is what starts the server; without it there would be no process and no start-up line
  // to read.
  EXPECT_FALSE(call("list_projects", json::object()).is_error);
  const McpChild::Ended ended = child_->finish();
  // The process has already ended, so dropping it here keeps TearDown() from finishing it again.
  child_.reset();
  EXPECT_EQ(ended.status, 0);
  // Standard error may hold other lines too, so the line is searched for and not compared with the
  // whole output.
  EXPECT_NE(ended.err.find("[cv-mcp] Veltora MCP 服务已启动（stdio，只读）\n"), std::string::npos) << ended.err;
}

TEST_F(WriteTools, CreateProjectTrimsDefaultsTheBrandAndMakesFreshIds) {
  json a = ok("create_project", {{"name", "  Acme  "}, {"brandName", "   "}});
  EXPECT_EQ(a["name"], "Acme");
  // A brand of spaces counts as not given, so the trimmed project name takes its place.
  EXPECT_EQ(a["brandName"], "Acme");
  EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(), kUuidV4)) << a["id"];
  json b = ok("create_project", {{"name", "Acme"}, {"brandName", " 品牌 "}});
  EXPECT_EQ(b["brandName"], "品牌");
  // Names need not be unique: two projects called Acme exist side by side and differ by id.
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(number("SELECT COUNT(*) FROM projects WHERE name = 'Acme'"), 2);
  // Both lists start as an empty JSON array and not as NULL; joined they read "[][]". A NULL on
  // either side would make the whole expression NULL.
  EXPECT_EQ(text("SELECT aliases || competitors FROM projects WHERE id = '" + a["id"].get<std::string>() + "'"), "[][]");
  // A name that is blank after trimming gets its own text, different from the one for a missing
  // name.
  EXPECT_EQ(refused("create_project", {{"name", "   "}}), "项目名不能为空");
  EXPECT_EQ(refused("create_project", {{"name", 7}}), "create_project 的参数「name」须为文本，收到整数 7");
}

TEST_F(WriteTools, AddQuestionStoresNormalisedFormsAndAnswersWhatWasSent) {
  const std::string cjk30 = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // substr() counts bytes. Each of these characters takes three in UTF-8, so 24 * 3 = 72 bytes
  // cuts after the 24th character and not inside one.
  const std::string cjk24 = cjk30.substr(0, 24 * 3);
  // Stored and answered values are kept apart because they can differ: the row holds the
  // normalised form, while the answer repeats what was sent.
  struct Case {
    json args;
    std::string stored_type, stored_group, answered_type, answered_group;
  };
  // A known label such as 品类词 is stored as its code `category`, and an unknown type is stored as
  // `brand`. The group 未分组 is stored as `general`, and a group of 30 characters is cut to 24 in
  // the row but answered in full.
  const Case cases[] = {
      {{{"type", "品类词"}}, "category", "general", "品类词", "general"},
      {{{"type", "不认识"}}, "brand", "general", "不认识", "general"},
      {{{"group", "未分组"}}, "brand", "general", "brand", "未分组"},
      {{{"group", "   "}}, "brand", "general", "brand", "general"},  // blank counts as absent
      {{{"group", cjk30}}, "brand", cjk24, "brand", cjk30},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json args = c.args;
    // Each case needs a different question, as a project refuses one whose content it already
    // holds.
    const std::string q = "问题" + std::to_string(++n);
    args["question"] = "  " + q + " ";
    json a = ok("add_question", args);
    EXPECT_EQ(a, (json{{"added", true}, {"group", c.answered_group}, {"question", q}, {"type", c.answered_type}}));
    // One joined text checks five columns at once. The first case expects
    // "category|general|1|default|36", where 36 is the length of a UUID in text form.
    EXPECT_EQ(text("SELECT question_type || '|' || category || '|' || enabled || '|' || project_id || '|' || "
                   "length(id) FROM question_pool WHERE question = '" + q + "'"),
              c.stored_type + "|" + c.stored_group + "|1|default|36");
  }
  // U+3000 is the ideographic space. It is trimmed like an ordinary one, so nothing remains of
  // this question.
  EXPECT_EQ(refused("add_question", {{"question", " \u3000 "}}), "问题不能为空");
  EXPECT_EQ(refused("add_question", {{"question", 7}}), "add_question 的参数「question」须为文本，收到整数 7");
}

// An agent's question passes the same checks as one typed on the project page, with the same texts.
TEST_F(WriteTools, AddQuestionRefusesWhatThePageRefuses) {
  // Accepted first, because the first two duplicates below are measured against this row.
  EXPECT_EQ(ok("add_question", {{"question", "iPhone 15 怎么样？"}})["added"], true);
  const std::string duplicate = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";
  // "iphone15 怎么样" matches the stored question once letter case, spaces and punctuation are set
  // aside. Punctuation alone leaves nothing to compare and gets its own refusal. The text of 2001
  // letters is one over the limit.
  const std::pair<json, std::string> cases[] = {
      {{{"question", "iPhone 15 怎么样？"}}, duplicate},
      {{{"question", "iphone15 怎么样"}}, duplicate},
      {{{"question", "A"}}, duplicate},  // the default project already holds "a"
      {{{"question", "？！…"}}, "问题至少需要包含文字或数字"},
      {{{"question", std::string(2001, 'q')}}, "问题过长（最多 2000 个字符）"},
      {{{"question", "新问题"}, {"group", "组\u200B"}},
       "分组名含有不可见字符 U+200B（控制字符、零宽字符或文字方向控制符），请删除后重试"},
  };
  for (const auto& [args, says] : cases) EXPECT_EQ(refused("add_question", args), says) << args.dump();
  // The two rows are the "a" from SetUp() and the one question accepted above; the refused ones
  // left nothing.
  EXPECT_EQ(number("SELECT COUNT(*) FROM question_pool WHERE project_id = 'default'"), 2);
  // Another project's pool is its own.
  EXPECT_EQ(ok("add_question", {{"project", "p2"}, {"question", "iPhone 15 怎么样？"}})["added"], true);
}

TEST_F(WriteTools, ProjectNamesWithHiddenCharactersAreRefusedByField) {
  // Builds the refusal from the field's name and the code point in hexadecimal, the two parts that
  // vary between cases.
  auto says = [](const std::string& field, const char* code) {
    return field + "含有不可见字符 U+" + code + "（控制字符、零宽字符或文字方向控制符），请删除后重试";
  };
  const std::pair<std::pair<const char*, json>, std::string> cases[] = {
      {{"create_project", {{"name", "A\u200BBC"}}}, says("项目名", "200B")},
      {{"create_project", {{"name", "Acme"}, {"brandName", "Ac\u202Eme"}}}, says("品牌名", "202E")},
      {{"update_project", {{"name", "改\u2069"}}}, says("项目名", "2069")},
      {{"update_project", {{"brandName", "B\nB"}}}, says("品牌名", "000A")},
      {{"update_project", {{"aliases", json::array({"甲", "乙\uFEFF"})}}}, says("第 2 个别名", "FEFF")},
      {{"update_project", {{"competitors", json::array({"丙\u200C"})}}}, says("第 1 个竞品名", "200C")},
  };
  // Joins the text fields of all projects into one value, so an unwanted change or an extra
  // project would show in a single comparison.
  const std::string row = "SELECT group_concat(name || brand_name || aliases || competitors, ',') FROM projects";
  const std::string before = text(row);
  // Within this loop `call` is the pair of tool and arguments and hides the fixture's method of
  // that name; refused() still reaches the method.
  for (const auto& [call, says_text] : cases) EXPECT_EQ(refused(call.first, call.second), says_text) << call.second.dump();
  EXPECT_EQ(text(row), before);
}

TEST_F(WriteTools, QuestionsOfAnotherProjectAndMissingOnesGetOneOwnerText) {
  const std::string owner = "问题不存在或不属于项目「默认项目」";
  // q2 exists but belongs to p2, while "nope" does not exist at all; the answers must not differ.
  for (const char* id : {"q2", "nope"}) {
    EXPECT_EQ(refused("remove_question", {{"questionId", id}}), owner);
    EXPECT_EQ(refused("set_question_enabled", {{"questionId", id}, {"enabled", false}}), owner);
  }
  // The refused calls must also have left the other project's question in place and enabled.
  EXPECT_EQ(number("SELECT COUNT(*) FROM question_pool WHERE id = 'q2' AND enabled = 1"), 1);
  // With both arguments missing the next check reports questionId, so `enabled` is looked at
  // second.
  EXPECT_EQ(refused("set_question_enabled", {{"questionId", "q1"}}), "缺少 enabled 参数");
  EXPECT_EQ(refused("set_question_enabled", json::object()), "缺少 questionId 参数");

  EXPECT_EQ(ok("set_question_enabled", {{"questionId", "q1"}, {"enabled", false}}),
            (json{{"enabled", false}, {"id", "q1"}}));
  EXPECT_EQ(number("SELECT enabled FROM question_pool WHERE id = 'q1'"), 0);
  // q1 was just disabled, and a disabled question can still be removed.
  EXPECT_EQ(ok("remove_question", {{"questionId", "q1"}})["removed"], true);
  EXPECT_EQ(number("SELECT COUNT(*) FROM question_pool WHERE id = 'q1'"), 0);
  // Several projects and none named: the selection message comes before the argument check.
  EXPECT_NE(refused("remove_question", {{"project", nullptr}}), "缺少 questionId 参数");
}

TEST_F(WriteTools, UpdateProjectKeepsBlankFieldsAndReplacesListsOfTexts) {
  // The aliases are deliberately not valid JSON, so the test notices if an update parses and
  // rewrites a list it was not asked to change. The old timestamps make the new updated_at easy to
  // tell apart.
  pool_->execute(
      "UPDATE projects SET description = '旧描述', website = 'https://old.example', aliases = 'not json', "
      "competitors = '[\"X\"]', created_at = 5, updated_at = 5 WHERE id = 'default'");
  const std::string row =
      "SELECT name || '|' || brand_name || '|' || aliases || '|' || competitors || '|' || website || '|' || "
      "description || '|' || created_at FROM projects WHERE id = 'default'";
  // A blank text and an empty array both mean "keep what is stored". list_json_or_keep() on its
  // own would write "[]" for an empty list.
  json answer = ok("update_project", {{"project", "default"}, {"description", "  "}, {"aliases", json::array()}});
  EXPECT_EQ(answer, (json{{"id", "default"}, {"updated", true}}));
  const std::string before = text(row);
  EXPECT_EQ(before, "默认项目|我的品牌|not json|[\"X\"]|https://old.example|旧描述|5");
  // The call succeeds and moves updated_at although no other field changed.
  EXPECT_GT(number("SELECT updated_at FROM projects WHERE id = 'default'"), 5);

  // The name is trimmed, but list entries are stored as given, with their outer spaces and with
  // the quote escaped. The brand, website and description are not named and must stay as they
  // were.
  ok("update_project", {{"project", "default"},
                        {"name", "  Acme "},
                        {"aliases", json::array({"a", "b"})},
                        {"competitors", json::array({" 引\"号 "})}});
  EXPECT_EQ(text(row), "Acme|我的品牌|[\"a\",\"b\"]|[\" 引\\\"号 \"]|https://old.example|旧描述|5");
}

TEST_F(WriteTools, AutomationTaskChecksKindAndCronAndNeverRewritesAStoredTask) {
  const std::string kOnceADay = "探测类任务频率上限为每天一次（小时位不可为 * 、步进或多值）";
  // `runs` is the expected monthly estimate when the task is accepted.
  struct Case {
    std::string project, kind, cron;
    std::optional<std::int64_t> runs;  // nullopt: refused with `refusal`
    std::string refusal;
  };
  // The order matters, as all cases share one database: the last is refused because the third has
  // already stored a probe task for `default`. Kinds are trimmed but compared with case, so "
  // probe " passes and "Probe" does not. The hour is the third cron field; one weekday a week is
  // estimated at 4 runs, daily at 30 and one day a month at 1.
  const Case cases[] = {
      {"default", "Probe", "0 0 8 * * 1", std::nullopt, "kind 仅支持 probe/audit/report，收到「Probe」"},
      {"default", "probe", "0 0 * * * *", std::nullopt, kOnceADay},
      {"default", " probe ", "0 0 8 * * 1", 4, ""},
      {"p2", "probe", "0 0 8 * * *", 30, ""},
      {"default", "report", "0 0 8 1 * *", 1, ""},
      {"default", "audit", "0 0 * * * *", std::nullopt, kOnceADay},  // the page's rule, for every kind
      {"default", "probe", "0 0 9 * * *", std::nullopt,
       "项目「默认项目」已有 probe 类自动化任务（每项目每类型一个）——可在Veltora「自动化」页修改"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.cron);
    json args = {{"project", c.project}, {"kind", c.kind}, {"cron", c.cron}};
    if (!c.runs) {
      std::string got = refused("create_automation_task", args);
      if (!c.refusal.empty()) {
        EXPECT_EQ(got, c.refusal);
      }
      continue;
    }
    json a = ok("create_automation_task", args);
    EXPECT_EQ(a["estimatedRunsPerMonth"], *c.runs);
    EXPECT_EQ(a["enabled"], true);
    // The cron text comes back exactly as it was sent.
    EXPECT_EQ(a["cron"], c.cron);
    EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(), kUuidV4));
  }
  // Three rows remain, one for each accepted case. The first still has hour 8, so the refused
  // attempt with hour 9 did not overwrite it. The inner query sorts the rows to give the joined
  // text a steady order.
  EXPECT_EQ(text("SELECT group_concat(project_id || ':' || kind || ':' || cron || ':' || config_json, ',') FROM "
                 "(SELECT * FROM automation_tasks ORDER BY project_id, kind)"),
            "default:probe:0 0 8 * * 1:{},default:report:0 0 8 1 * *:{},"
            "p2:probe:0 0 8 * * *:{}");
  // `enabled` is true when left out, as the loop above showed, so false has to be sent explicitly.
  // This schedule does fire, hence no warning.
  json off = ok("create_automation_task", {{"project", "p2"}, {"kind", "audit"}, {"cron", "0 0 8 * * 1"},
                                          {"enabled", false}});
  EXPECT_EQ(off["enabled"], false);
  EXPECT_FALSE(off.contains("warning"));
  // A schedule that never fires is stored (it is valid), with the same warning the page gets.
  json never = ok("create_automation_task", {{"project", "p2"}, {"kind", "report"}, {"cron", "0 0 0 30 2 *"}});
  // The fields name 30 February, a date that does not exist, so the estimate is 0 runs.
  EXPECT_EQ(never["estimatedRunsPerMonth"], 0);
  EXPECT_EQ(never["warning"], std::string(veltora::scheduler::kNeverFiresWarning));
  EXPECT_EQ(number("SELECT enabled FROM automation_tasks WHERE project_id = 'p2' AND kind = 'audit'"), 0);
}

TEST_F(WriteTools, ImportedLogsAndTheirGzipDeleteWithoutLeavingChildRows) {
  std::string log;
  // Two crawler agents and one browser give three valid lines, hence parsedLines of 3 below.
  for (const char* agent : {"GPTBot/1.1", "ClaudeBot/1.0", veltora::testing::kBrowser.data()}) {
    log += veltora::testing::combined_line("17/Dec/2026:10:00:00 +0000", "GET /a HTTP/1.1", "200",
                                           "https://chatgpt.com/", agent) +
           "\n";
  }
  const fs::path plain = base_.path() / "access.log";
  const fs::path gz = base_.path() / "access.log.gz";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the server opens it.
  std::ofstream(plain, std::ios::binary) << log;
  // Holds the same log text compressed, so both files must give the same results in the loop.
  std::ofstream(gz, std::ios::binary) << veltora::testing::gzip_member(log);
  for (const fs::path& file : {plain, gz}) {
    SCOPED_TRACE(file.string());
    // Spaces around the path are trimmed before the file is opened.
    json a = ok("import_traffic_log", {{"filePath", "  " + file.string() + " "}});
    EXPECT_EQ(a["result"]["parsedLines"], 3);
    EXPECT_GE(a["result"]["crawlerHits"].get<int>(), 1);
    const std::string id = a["result"]["importId"];
    // The import exists but belongs to `default`, so p2 may not delete it. After the owner's
    // delete the same id gets the other text, for a missing record.
    EXPECT_EQ(refused("delete_traffic_import", {{"project", "p2"}, {"importId", id}}), "导入记录不存在或不属于该项目");
    EXPECT_EQ(ok("delete_traffic_import", {{"importId", id}}), (json{{"deleted", id}}));
    EXPECT_EQ(refused("delete_traffic_import", {{"importId", id}}), "导入记录不存在");
  }
  // Both imports are gone by now, so a row left in one of these tables would be one that the
  // delete failed to take along.
  for (const char* table : {"traffic_imports", "traffic_bot_days", "traffic_ref_days", "traffic_top_paths",
                            "traffic_extras"}) {
    EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(text("PRAGMA foreign_key_check"), "<no row>");

  // A FIFO nobody writes to is refused at once instead of blocking the server.
  const fs::path fifo = base_.path() / "pipe.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refused("import_traffic_log", {{"filePath", fifo.string()}}), "无法打开日志文件：not a regular file");
  // Nor is a file of the kernel's, which looks regular: the server's own environment, linked or not.
  const fs::path environ_link = base_.path() / "environ.log";
  // The link has an ordinary log name inside the test directory, so the refusal must depend on
  // what the path leads to and not on how it looks.
  fs::create_symlink("/proc/self/environ", environ_link);
  for (const fs::path& file : {fs::path("/proc/self/environ"), environ_link}) {
    EXPECT_EQ(refused("import_traffic_log", {{"filePath", file.string()}}), "无法打开日志文件：not a regular file")
        << file;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM traffic_imports"), 0);
}

TEST_F(WriteTools, SiteAuditBodyRetestsTheSwitchRefusesABlankUrlAndPassesTheAuditsRefusalOn) {
  // The first part calls the tool's body in this process, so the variable must be set here as well
  // as for the child.
  veltora::testing::ScopedEnv data_dir("VLTR_DATA_DIR", base_.path().string());
  auto context = bootstrap_database(nullptr);
  ASSERT_TRUE(context);
  const ProjectRef project{"default", "默认项目", "我的品牌"};
  // Called directly, without the server's handler in front, and with the switch on, so the blank
  // url is what gets refused.
  auto blank = run_site_audit_tool(*context, project, " \u3000 ", std::nullopt);
  EXPECT_EQ(blank.error(), "url 不能为空");
  pool_->execute("UPDATE app_settings SET value = 'false' WHERE key = 'openapi_write_enabled'");
  // The handler's check is not involved in this call; the refusal shows that the body reads the
  // switch itself and sees the change made through another connection.
  EXPECT_EQ(run_site_audit_tool(*context, project, "http://127.0.0.1:9/", std::nullopt).error(), kWriteSwitchRefusal);
  // Switched on again, otherwise the next call would stop at the switch and never reach the audit.
  pool_->execute("UPDATE app_settings SET value = 'true' WHERE key = 'openapi_write_enabled'");
  // An unverified site: the audit's own refusal comes back as the tool's error and nothing is stored.
  const std::string text = refused("run_site_audit", {{"url", " http://unverified.test/ "}});
  EXPECT_NE(text.find("unverified.test"), std::string::npos) << text;
  EXPECT_EQ(number("SELECT COUNT(*) FROM site_audits"), 0);
}

// The agent sees what SQLite says, as on the page; the server records the cause for the user's log.
TEST_F(WriteTools, ADatabaseErrorIsAnsweredInSqlitesWordsAndRecorded) {
  // The trigger fires for this one question, so other inserts still work and the same server can
  // be tried again afterwards.
  pool_->execute(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON question_pool WHEN NEW.question = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(refused("add_question", {{"question", "boom"}}), "refused");
  // A database error ends the call but not the server: the next question is stored.
  EXPECT_EQ(ok("add_question", {{"question", "after"}})["added"], true);
  // Finished here and not in TearDown(), because the records below are read from the ended
  // process's standard error.
  const McpChild::Ended ended = child_->finish();
  child_.reset();
  EXPECT_EQ(ended.status, 0);
  EXPECT_NE(ended.err.find("[MCP] 工具 add_question 数据库操作失败: refused"), std::string::npos) << ended.err;
  // The failure leaves a second record besides the log line. In spite of its label the process did
  // not crash, as the exit status of 0 shows.
  EXPECT_NE(ended.err.find("panic=tool add_question: refused"), std::string::npos) << ended.err;
}

TEST(ListJsonOrKeep, KeepsTheStoredTextOrWritesTheGivenListCompactly) {
  // With no list given, the stored text comes back unparsed, even when it is not JSON.
  EXPECT_EQ(list_json_or_keep("not json", std::nullopt), "not json");
  // An empty vector is a given list and replaces the stored one, unlike nullopt.
  EXPECT_EQ(list_json_or_keep("[\"x\"]", std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_json_or_keep("", std::vector<std::string>{"甲", "a\"b\\\n"}), "[\"甲\",\"a\\\"b\\\\\\n\"]");
}

}  // namespace
}  // namespace veltora::cli::test
