// The command-line tool `cv` as users and scripts run it: its command line, exit codes, streams
// and documents, over small databases made by the desktop program's start-up.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cli/cv_cli.h"
#include "core/clock.h"
#include "database/pool.h"
#include "mcp_child.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veltora::testing::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;

// An entry without a value removes the variable, so a VLTR_LOG set in the shell that runs the
// tests cannot reach cv and change what it writes to standard error.
Env data_env(const fs::path& base) { return {{"VLTR_DATA_DIR", base.string()}, {"VLTR_LOG", std::nullopt}}; }

// Starts the built program as a separate process, so exit status and both streams are what a
// script would see. The folder need not hold a database; several tests rely on that.
ProgramRun cv(const std::vector<std::string>& args, const fs::path& base) {
  return run_program(cv_path(), args, data_env(base));
}

// A failure: exactly one "错误：" line on standard error and nothing on standard output.
void expect_failure(const ProgramRun& run, int status, const std::string& message, const std::string& what) {
  EXPECT_EQ(run.status, status) << what << "\n" << run.err;
  EXPECT_EQ(run.out, "") << what;
  // Compared in full, so a log line before the message or a usage hint after it also fails the
  // test. Refused command lines do carry such a hint and are checked elsewhere.
  EXPECT_EQ(run.err, "错误：" + message + "\n") << what;
}

// The pool is closed before returning, so the change is finished and the file released when the
// next cv process opens it.
void exec_sql(const fs::path& base, const std::string& sql) {
  auto pool = db::DbPool::open(db::PoolOptions::read_write(base / "veltora" / "corvane.db"));
  pool.acquire()->exec_script(sql);
  pool.close();
}

enum class Stream { Out, Err };

TEST(CvDocument, NumbersAndEscapesReadTheSameInBothLayouts) {
  struct Case {
    json value;
    const char* text;
  };
  // Floats keep a mark of being floats (1.0 does not become 1), integers beyond 2^53 keep all
  // their digits, and infinity, which JSON cannot express, becomes null.
  const Case cases[] = {
      {1e16, "1e+16"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-7, "1e-07"},
      {-2.5e300, "-2.5e+300"},
      {123456789012345678, "123456789012345678"},
      {std::numeric_limits<double>::infinity(), "null"},
      {"\"\\\n\t\x01\x1f", R"("\"\\\n\t\u0001\u001f")"},
      {"中文", "\"中文\""},
  };
  for (const auto& c : cases) {
    // A single value has nothing to indent, so both layouts must give the same text.
    EXPECT_EQ(dump_document(c.value, false), c.text);
    EXPECT_EQ(dump_document(c.value, true), c.text);
  }
  // The keys are inserted as b, a, c and must come out sorted. Empty containers stay closed on one
  // line in the indented layout too. {1, "二"} becomes an array because its elements are not key
  // and value pairs.
  json doc = {{"b", json::array()}, {"a", {{"x", 1}, {"y", json::object()}}}, {"c", {1, "二"}}};
  EXPECT_EQ(dump_document(doc, true),
            "{\n  \"a\": {\n    \"x\": 1,\n    \"y\": {}\n  },\n  \"b\": [],\n  \"c\": [\n    1,\n    \"二\"\n  ]\n}");
  EXPECT_EQ(dump_document(doc, false), R"({"a":{"x":1,"y":{}},"b":[],"c":[1,"二"]})");
}

TEST(CvCommandLine, ParserTable) {
  TempDir empty;  // no database: an accepted command line ends with 4, never 2
  // The named stream must hold every text in shows, and the other stream must be empty. An empty
  // list still checks the status and that something was written.
  struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;
    std::vector<std::string> shows;
  };
  const std::string about = "Veltora GEO 数据只读 CLI（供 AI Agent / 脚本调用）";
  const std::string after = "示例：cv overview --project 我的品牌 --pretty";
  // The limits come in pairs: 4294967295 is accepted and ends with 4 for lack of a database, while
  // 4294967296 is one past a 32-bit unsigned number and ends with 2. Help and version asked for by
  // the user end with 0 on standard output; the same help for an empty command line is a refusal
  // on standard error.
  const Case cases[] = {
      {{}, 2, Stream::Err, {about, "traffic-analysis", after}},
      {{"--pretty"}, 2, Stream::Err, {"缺少子命令"}},
      {{"-h"}, 0, Stream::Out, {about, "meta", "traffic-analysis", "--project", "--pretty", after}},
      {{"--help"}, 0, Stream::Out, {about, "被引 URL Top 榜", after}},
      {{"help"}, 0, Stream::Out, {about, "官网 GEO 体检历史列表", after}},
      {{"help", "trend"}, 0, Stream::Out, {"--days", "最近 N 天"}},
      {{"trend", "--help"}, 0, Stream::Out, {"--days", "DAYS=30", "最近 N 天", "--project", "--pretty"}},
      {{"audit", "-h"}, 0, Stream::Out, {"--id", "体检记录 id（cv audits 查得）", "-p,--project"}},
      {{"--version"}, 0, Stream::Out, {"0.1.52\n"}},
      {{"-V"}, 0, Stream::Out, {"0.1.52\n"}},
      {{"trend", "--version"}, 2, Stream::Err, {"无法识别的参数：--version"}},
      {{"trend", "-V"}, 2, Stream::Err, {"无法识别的参数：-V"}},
      {{"trend", "--days", "-1"}, 2, Stream::Err, {"--days", "不是 0 到 4294967295 之间的整数"}},
      {{"trend", "--days=-1"}, 2, Stream::Err, {}},
      {{"trend", "--days", "4294967296"}, 2, Stream::Err, {}},
      {{"trend", "--days", "0x10"}, 2, Stream::Err, {}},
      {{"trend", "--days", "abc"}, 2, Stream::Err, {"「abc」不是 0 到 4294967295 之间的整数"}},
      {{"trend", "--days", "+5"}, 2, Stream::Err, {}},
      {{"trend", "--days"}, 2, Stream::Err, {"选项 --days 缺少取值"}},
      {{"trend", "--days", "1", "--days", "2"}, 2, Stream::Err, {"--days"}},
      {{"-p", "a", "overview", "-p", "b"}, 2, Stream::Err, {"选项 --project 只能给一次"}},
      {{"--pretty", "overview", "--pretty"}, 2, Stream::Err, {"选项 --pretty 只能给一次"}},
      {{"overview", "--pretty", "--pretty"}, 2, Stream::Err, {}},
      {{"audit"}, 2, Stream::Err, {"缺少必填选项 --id"}},
      {{"traffic-analysis"}, 2, Stream::Err, {"缺少必填选项 --id"}},
      // A misspelt option is named, not only the required one it left out.
      {{"audit", "--bogus"}, 2, Stream::Err, {"错误：无法识别的参数：--bogus\n"}},
      {{"audit", "--idd", "a1"}, 2, Stream::Err, {"无法识别的参数：--idd a1\n"}},
      {{"--bogus"}, 2, Stream::Err, {"错误：无法识别的参数：--bogus\n"}},
      {{"meta", "--bogus"}, 2, Stream::Err, {"错误：无法识别的参数：--bogus\n"}},
      {{"overview", "--days", "1"}, 2, Stream::Err, {"无法识别的参数：--days 1"}},
      {{"top-cited", "--days", "1"}, 2, Stream::Err, {}},
      {{"projects", "extra"}, 2, Stream::Err, {"无法识别的参数：extra"}},
      {{"nosuch"}, 2, Stream::Err, {"未知的子命令：nosuch"}},
      {{"--pretty=x", "meta"}, 2, Stream::Err, {"选项 --pretty"}},
      {{"help", "nosuch"}, 2, Stream::Err, {"未知的子命令：nosuch"}},
      {{"--days", "3", "trend"}, 2, Stream::Err, {}},
      // Accepted: the run starts and finds no database.
      {{"trend", "--days", "0"}, 4, Stream::Err, {"错误：未找到数据库"}},
      {{"trend", "--days", "4294967295"}, 4, Stream::Err, {}},
      {{"top-cited", "--limit", "1000"}, 4, Stream::Err, {}},
      {{"audits", "--limit=0"}, 4, Stream::Err, {}},
      {{"audit", "--id", ""}, 4, Stream::Err, {}},
      {{"--pretty", "-p", "x", "meta"}, 4, Stream::Err, {}},
      {{"meta", "--project", "x", "--pretty"}, 4, Stream::Err, {}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    ProgramRun run = cv(c.args, empty.path());
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
    // Picks the stream that should speak and the one that must stay silent, so that a script
    // reading standard output never gets an error text in its data.
    const std::string& shown = c.stream == Stream::Out ? run.out : run.err;
    const std::string& other = c.stream == Stream::Out ? run.err : run.out;
    EXPECT_FALSE(shown.empty()) << what;
    EXPECT_EQ(other, "") << what;
    for (const auto& text : c.shows) EXPECT_NE(shown.find(text), std::string::npos) << what << " lacks " << text;
    // A refusal is one "错误：" line in Chinese, then where the usage is; no text of the parser's own
    // is left.
    if (c.status == 2 && !c.args.empty()) {
      // The empty command line is excluded from these checks because it answers with the full help
      // and has no error line.
      EXPECT_EQ(shown.rfind("错误：", 0), 0u) << what << shown;
      // Searching from the second byte skips the prefix just checked, so a hit would be a second
      // error line.
      EXPECT_EQ(shown.find("错误：", 1), std::string::npos) << what << shown;
      EXPECT_EQ(shown.substr(shown.find('\n') + 1), "运行 cv --help 查看用法（子命令的选项：cv <子命令> --help）\n")
          << what << shown;
      // Fragments of the wording an English command-line parser uses. They show that each refusal
      // was translated and not passed through.
      for (const char* english : {"Run with", "required", "not expected", "is not", "Could not", "missing", "At Most"}) {
        EXPECT_EQ(shown.find(english), std::string::npos) << what << shown;
      }
    }
  }
}

// A long word is shown cut, so that the refusal stays one readable line.
TEST(CvCommandLine, ALongWordIsShownCut) {
  TempDir empty;
  const std::string word(100000, 'x');
  // The cut keeps 40 characters and adds an ellipsis, whatever the length of the word.
  const std::string head = std::string(40, 'x') + "…";
  const std::string hint = "\n运行 cv --help 查看用法（子命令的选项：cv <子命令> --help）\n";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The limit counts the word as typed: for the unknown option the two dashes are part of the 40
  // characters, so 38 of the x remain.
  const Case cases[] = {
      {{word}, "错误：未知的子命令：" + head},
      {{"help", word}, "错误：未知的子命令：" + head},
      {{"projects", word}, "错误：无法识别的参数：" + head},
      {{"audit", "--" + word}, "错误：无法识别的参数：--" + std::string(38, 'x') + "…"},
      {{"trend", "--days", word}, "错误：选项 --days 的取值无效：「" + head + "」不是 0 到 4294967295 之间的整数"},
      {{"--pretty=" + word, "meta"}, "错误：选项 --pretty 的取值「" + head + "」无法识别"},
  };
  for (const Case& c : cases) {
    ProgramRun run = cv(c.args, empty.path());
    EXPECT_EQ(run.status, 2) << c.line;
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, which bounds its length: not even part of the other
    // 99,960 characters may appear.
    EXPECT_EQ(run.err, c.line + hint);
  }
}

TEST(CvCommandLine, HelpListsTheSubcommandsInTheirOrder) {
  TempDir empty;
  ProgramRun run = cv({"--help"}, empty.path());
  size_t at = 0;
  // The space after "audit" keeps it from matching the line of "audits", which begins with the
  // same letters.
  for (const char* name : {"meta", "projects", "overview", "trend", "sources", "top-cited", "problems", "matrix",
                           "competitors", "audits", "audit ", "insights", "brief", "traffic-imports",
                           "traffic-analysis"}) {
    // Line break and indent tie the match to the start of a list entry, so a name inside a
    // description does not count. Starting at the previous hit enforces the order.
    size_t found = run.out.find(std::string("\n  ") + name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  EXPECT_EQ(cv({}, empty.path()).err, run.out);  // no arguments: the same full help, as a refusal
}

class CvRuns : public ::testing::Test {
 protected:
  // The tests of this suite share one database and only read it. A test that needs a damaged or
  // different database makes its own folder, because a change here would reach the tests that run
  // later.
  static void SetUpTestSuite() {
    base_ = new TempDir();
    make_database(base_->path());
    const std::int64_t now = unix_now();
    // The creation times 10 and 20 fix the order in which the two projects are listed. The quotes
    // and Chinese characters in the first name exercise escaping. Each project owns one audit and
    // one import, so an id can be asked for in the wrong project.
    exec_sql(base_->path(), R"sql(
      UPDATE projects SET created_at = 10, name = '中文 "引号" 项目' WHERE id = 'default';
      INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES ('p2', 'Acme', 'Zeta', 20, 20);
      INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at) VALUES
        ('q1', 'default', '问题一', 'brand', 1, 'general', 1, 1);
      INSERT INTO site_audits(id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, created_at) VALUES
        ('a1', 'default', 'https://a.example/', 0, 80, '[]', '[]', NULL, 100),
        ('a2', 'p2', 'https://c.example/', 0, 10, '[]', '[]', '', 300);
      INSERT INTO traffic_imports(id, project_id, file_name, file_size, parsed_lines, crawler_hits, referrer_hits, last_ts, created_at) VALUES
        ('i1', 'default', 'access.log', 10, 9, 8, 7, NULL, 5),
        ('i2', 'p2', 'other.log', 0, 0, 0, 0, 1, 8);
    )sql");
    // Analysed answers today and 400 days ago.
    auto pool = db::DbPool::open(db::PoolOptions::read_write(base_->path() / "veltora" / "corvane.db"));
    {
      auto conn = pool.acquire();
      // The older answer lies outside the default 30 days but inside 1000, so the number of days
      // in a trend shows which range reached the query.
      for (const auto& [run, at] : {std::pair{"r0", now - std::int64_t{400} * 86400}, std::pair{"r1", now - 60}}) {
        conn->execute("INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) "
                      "VALUES(?, 'default', 'deepseek', 'm', 'completed', ?)", run, at);
        // Ids are built from the run's id: run r0 has snapshot sr0 and analysis vsr0. The rows go
        // in as run, snapshot, analysis, since each refers to the one before.
        std::string snapshot = std::string("s") + run;
        conn->execute("INSERT INTO answer_snapshots(id, run_id, question_id, question_text, content, created_at) "
                      "VALUES(?, ?, 'q1', '问题一', 'answer', ?)", snapshot, run, at);
        conn->execute("INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, mention_rank, sentiment, created_at) "
                      "VALUES(?, ?, 1, 1, 'positive', ?)", "v" + snapshot, snapshot, at);
      }
    }
    pool.close();
  }
  static void TearDownTestSuite() {
    // Deleting the folder object here, and not at program exit, ties its clean-up to the end of
    // the suite.
    delete base_;
    base_ = nullptr;
  }
  static const fs::path& base() { return base_->path(); }
  static TempDir* base_;
};

TempDir* CvRuns::base_ = nullptr;

TEST_F(CvRuns, FailuresWriteOneLineAndTheirKindsCode) {
  TempDir missing;
  // Exit codes tell the kinds apart: 4 when the database cannot be used, 5 when no project can be
  // selected, 1 when the read itself fails. The message names both places that were searched.
  expect_failure(cv({"meta"}, missing.path()), 4,
                 "未找到数据库（" + (missing.path() / "veltora" / "corvane.db").string() + "、" +
                     (missing.path() / "corvane.db").string() + "）——请先启动Veltora主程序完成初始化",
                 "missing database");
  TempDir folder_in_place;
  fs::create_directories(folder_in_place.path() / "veltora" / "corvane.db");
  expect_failure(cv({"meta"}, folder_in_place.path()), 4,
                 "数据库文件不是普通文件（" + (folder_in_place.path() / "veltora" / "corvane.db").string() +
                     "）——请检查数据目录中的 corvane.db",
                 "a folder in the database's place");

  expect_failure(cv({"overview"}, base()), 5,
                 "存在 2 个项目，请用 --project 指定（id 或名称）：\n- default  中文 \"引号\" 项目（我的品牌）\n- p2  Acme（Zeta）",
                 "two projects");
  expect_failure(cv({"overview", "-p", "nowhere"}, base()), 5, "找不到项目「nowhere」——用 `cv projects` 查看可用项目",
                 "unknown project");
  // The audit a2 exists but belongs to p2. The message covers both possibilities and does not
  // reveal that the id is in use elsewhere.
  expect_failure(cv({"audit", "--id", "a2", "-p", "default"}, base()), 1,
                 "体检记录不存在或不属于项目「中文 \"引号\" 项目」", "another project's audit");
  expect_failure(cv({"traffic-analysis", "--id", "nope", "-p", "p2"}, base()), 1, "导入记录不存在", "unknown import");
  // A record read by its id is looked for in the selected project: among several, without --project,
  // the run asks for one, whether the id names a record or not.
  for (const auto& args : std::vector<std::vector<std::string>>{{"audit", "--id", "a2"},
                                                                {"audit", "--id", "nope"},
                                                                {"traffic-analysis", "--id", "i1"},
                                                                {"traffic-analysis", "--id", "nope"}}) {
    expect_failure(cv(args, base()), 5,
                   "存在 2 个项目，请用 --project 指定（id 或名称）：\n- default  中文 \"引号\" 项目（我的品牌）\n- p2  Acme（Zeta）",
                   args[0] + " " + args[2] + " without --project");
  }
  // The counterpart to the refusals above: the same ids with the right project succeed, so those
  // refusals came from the selection and not from a bad id.
  for (const auto& [args, project] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"audit", "--id", "a2", "-p", "p2"}, "p2"}, {{"traffic-analysis", "--id", "i1", "-p", "default"}, "default"}}) {
    ProgramRun found = cv(args, base());
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(json::parse(found.out).at("project").at("id"), project) << found.out;
  }
  expect_failure(cv({"traffic-analysis", "--id", "i1", "-p", "p2"}, base()), 1, "导入记录不存在或不属于该项目",
                 "another project's import");

  // A statement the database refuses: SQLite's words after "错误：", and no log or fault line before it.
  TempDir broken;
  make_database(broken.path());
  // The project can still be selected, since its table is intact; the failure then comes from the
  // audit query, which makes the code 1 and not 4 or 5.
  exec_sql(broken.path(), "DROP TABLE site_audits;");
  expect_failure(cv({"audits", "-p", "default"}, broken.path()), 1, "no such table: site_audits", "a failed read");

  TempDir empty;
  make_database(empty.path());
  exec_sql(empty.path(), "DELETE FROM projects;");
  // With no projects at all, naming one makes no difference: the answer is that none exist, not
  // that this one was not found.
  for (const auto& args : std::vector<std::vector<std::string>>{{"overview"}, {"overview", "--project", "default"}}) {
    expect_failure(cv(args, empty.path()), 5, "暂无项目——请先在Veltora中创建", "no projects");
  }
  // meta does not select a project, so an unknown name and an empty project table still give a
  // document, here with a count of 0.
  ProgramRun meta = cv({"meta", "-p", "nowhere"}, empty.path());
  EXPECT_EQ(meta.status, 0) << meta.err;
  EXPECT_EQ(json::parse(meta.out).at("projectCount"), 0);
}

// A name or brand name two projects share selects neither: the refusal lists both ids, oldest first.
TEST(CvProjectNames, ASharedNameIsRefusedWithTheIdsOfItsProjects) {
  TempDir base;
  make_database(base.path());
  // p2 and p3 share a name, and p3 and p4 share a brand name. p3 is in both pairs, so both lookups
  // can be tested with four projects.
  exec_sql(base.path(), R"sql(
    UPDATE projects SET created_at = 10 WHERE id = 'default';
    INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES
      ('p2', '咖啡', 'Brew', 20, 20), ('p3', '咖啡', 'Roast', 30, 30), ('p4', '茶', 'Roast', 40, 40);
  )sql");
  expect_failure(cv({"overview", "-p", "咖啡"}, base.path()), 5,
                 "「咖啡」对应 2 个项目，请改用 id 指定：\n- p2  咖啡（Brew）\n- p3  咖啡（Roast）", "shared name");
  expect_failure(cv({"problems", "-p", "Roast"}, base.path()), 5,
                 "「Roast」对应 2 个项目，请改用 id 指定：\n- p3  咖啡（Roast）\n- p4  茶（Roast）",
                 "shared brand name");
  // An id is unique, so it selects the project even when its name or brand name is shared.
  for (const char* id : {"p2", "p3"}) {
    ProgramRun run = cv({"problems", "-p", id}, base.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out).at("project").at("id"), id);
  }
  // A name held once still wins over a brand name, as before.
  ProgramRun tea = cv({"problems", "-p", "茶"}, base.path());
  EXPECT_EQ(tea.status, 0) << tea.err;
  EXPECT_EQ(json::parse(tea.out).at("project").at("id"), "p4");
}

// A part of a document left out because its read failed: the document still comes, and standard
// error says which part and why.
TEST(CvPartFailures, APartLeftOutForAFailedReadIsSaidOnStandardError) {
  // left is the value the part must have after its read failed: an empty array, null or an empty
  // object, depending on the part. The key itself must still be there, or at() throws.
  struct Case {
    const char* sql;
    const char* subcommand;
    const char* part;
    json left;
    const char* cause;
  };
  // The last two rows do the same damage and look at two parts of one document, which fall back to
  // different values.
  const Case cases[] = {
      {"DROP TABLE question_groups;", "problems", "groups", json::array(), "no such table: question_groups"},
      {"ALTER TABLE app_settings RENAME TO app_settings_gone;", "insights", "diagnosis", nullptr,
       "no such table: app_settings"},
      {"ALTER TABLE app_settings RENAME TO app_settings_gone;", "insights", "aiAnalysis", json::object(),
       "no such table: app_settings"},
  };
  for (const Case& c : cases) {
    TempDir base;
    make_database(base.path());
    // A run on the intact database comes first. It must leave standard error empty, so that the
    // message found later can only come from the damage.
    ProgramRun whole = cv({c.subcommand, "-p", "default"}, base.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "") << c.subcommand;
    exec_sql(base.path(), c.sql);
    ProgramRun run = cv({c.subcommand, "-p", "default"}, base.path());
    // A part that cannot be read does not fail the run. A script that looks at the exit status
    // alone would miss it, which is why standard error has to name the cause.
    ASSERT_EQ(run.status, 0) << c.sql << "\n" << run.err;
    EXPECT_EQ(json::parse(run.out).at(c.part), c.left) << c.sql;
    EXPECT_NE(run.err.find("[Read]"), std::string::npos) << c.sql << "\n" << run.err;
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << c.sql << "\n" << run.err;
  }
}

// VLTR_DATA_DIR may name the folder above `veltora` or the data folder itself.
TEST_F(CvRuns, TheDataFolderItselfIsAcceptedAsTheBase) {
  for (const fs::path& given : {base(), base() / "veltora"}) {
    ProgramRun run = cv({"projects"}, given);
    EXPECT_EQ(run.status, 0) << given << "\n" << run.err;
    // Both paths must lead to the same database; the two projects seeded by the suite identify it.
    EXPECT_EQ(json::parse(run.out).at("count"), 2) << given;
  }
}

TEST_F(CvRuns, NewerSchemaWarnsAndStillAnswers) {
  TempDir newer;
  make_database(newer.path());
  // Copies the row of version 22 under number 23, one above what the tool knows. The tables stay
  // the same, so the reads still work.
  exec_sql(newer.path(), "INSERT INTO schema_migrations SELECT 23, description, installed_on, success, checksum, "
                         "execution_time FROM schema_migrations WHERE version = 22;");
  ProgramRun run = cv({"projects"}, newer.path());
  EXPECT_EQ(run.status, 0);
  // The warning is the whole of standard error and the status stays 0, so standard output can
  // still be parsed as one document.
  EXPECT_EQ(run.err, "[cv] 提示：数据库版本（23）新于本工具内嵌口径（22），建议升级Veltora后重新分发本工具。\n");
  EXPECT_EQ(json::parse(run.out).at("count"), 1);
}

TEST_F(CvRuns, ProjectPlacedBeforeOrAfterTheSubcommandGivesTheSameRun) {
  // This run is the reference; the other spellings below must give the same bytes, not just equal
  // JSON.
  ProgramRun first = cv({"-p", "p2", "overview"}, base());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(json::parse(first.out).at("project").at("id"), "p2");
  for (const auto& args : std::vector<std::vector<std::string>>{{"overview", "--project", "p2"},
                                                                {"overview", "-p", "p2"},
                                                                {"--project=p2", "overview"}}) {
    ProgramRun run = cv(args, base());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, first.out);
  }
}

TEST_F(CvRuns, NumbersReachTheReadsUnchanged) {
  // Runs trend with extra arguments and returns the parsed document, so the lines below can state
  // the option and the expected number together.
  auto days = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"trend", "-p", "default"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramRun run = cv(args, base());
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
  };
  json standard = days({});
  EXPECT_EQ(standard.at("days"), 30);
  // Of the two stored days only the recent one is within the default 30.
  EXPECT_EQ(standard.at("byDay").size(), 1u);
  EXPECT_EQ(days({"--days", "0"}).at("byDay").size(), 1u);  // today's UTC date onward
  EXPECT_EQ(days({"--days", "010"}).at("days"), 10);         // decimal, never octal
  json all = days({"--days", "4294967295"});                 // before the year 1: every stored day
  // The largest accepted value comes back unchanged, so it was not squeezed into a signed 32-bit
  // number on the way, where it would read as -1.
  EXPECT_EQ(all.at("days"), 4294967295u);
  EXPECT_EQ(all.at("byDay").size(), 2u);
  EXPECT_EQ(days({"--days", "1000"}).at("byDay").size(), 2u);

  ProgramRun audits = cv({"audits", "--limit", "0", "-p", "default"}, base());
  // A limit of 0 still lists the one audit of the default project, so 0 does not mean an empty
  // list.
  EXPECT_EQ(json::parse(audits.out).at("count"), 1);
  ProgramRun cited = cv({"top-cited", "--limit", "1000", "-p", "default"}, base());
  EXPECT_EQ(cited.status, 0) << cited.err;
}

TEST_F(CvRuns, DocumentsReadTheSameInEveryReader) {
  // meta and projects need no project but accept the option, so one command line fits the whole
  // list.
  for (const char* sub : {"meta", "projects", "problems", "traffic-imports", "audits", "overview", "brief"}) {
    ProgramRun compact = cv({sub, "-p", "default"}, base());
    ProgramRun pretty = cv({sub, "-p", "default", "--pretty"}, base());
    ASSERT_EQ(compact.status, 0) << sub << compact.err;
    ASSERT_EQ(pretty.status, 0) << sub << pretty.err;
    EXPECT_EQ(compact.out.find('\n'), compact.out.size() - 1) << sub;  // one line, ending in LF
    EXPECT_EQ(pretty.out.back(), '\n');
    EXPECT_NE(pretty.out.find("\n  \""), std::string::npos) << sub;
    EXPECT_EQ(json::parse(compact.out), json::parse(pretty.out)) << sub;

    // jq and Node read both layouts to the same value.
    ProgramRun jq_compact = run_program("jq", {"-S", "-c", "."}, {}, compact.out);
    ProgramRun jq_pretty = run_program("jq", {"-S", "-c", "."}, {}, pretty.out);
    EXPECT_EQ(jq_compact.status, 0) << sub;
    EXPECT_EQ(jq_compact.out, jq_pretty.out) << sub;
    // Node reads both documents from standard input, split at a NUL byte, sorts the keys at every
    // level and exits with 0 when the results are equal. JSON escapes control characters, so the
    // NUL cannot occur inside a document.
    const char* node_equal =
        "const fs=require('fs');const [a,b]=fs.readFileSync(0,'utf8').split('\\u0000');"
        "const s=(v)=>JSON.stringify(v,(k,x)=>x&&typeof x==='object'&&!Array.isArray(x)?"
        "Object.fromEntries(Object.entries(x).sort()):x);"
        "process.exit(s(JSON.parse(a))===s(JSON.parse(b))?0:1)";
    // The separator is built by length and character because a "\0" literal would be taken as an
    // empty string and add nothing.
    EXPECT_EQ(run_program("node", {"-e", node_equal}, {}, compact.out + std::string(1, '\0') + pretty.out).status, 0)
        << sub;
  }
  // Documents without floats: byte for byte what Python writes with sorted keys and raw UTF-8.
  const char* python_dump =
      "import json,sys;sys.stdout.write(json.dumps(json.load(sys.stdin),sort_keys=True,ensure_ascii=False,"
      "separators=(',',':'))+'\\n')";
  for (const char* sub : {"meta", "projects", "problems", "traffic-imports"}) {
    ProgramRun compact = cv({sub, "-p", "default"}, base());
    // The encoding is set explicitly so that Python reads and writes UTF-8 whatever the locale of
    // the machine.
    ProgramRun python = run_program("python3", {"-c", python_dump}, {{"PYTHONIOENCODING", "utf-8"}}, compact.out);
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(compact.out, python.out) << sub;
  }
  ProgramRun projects = cv({"projects"}, base());
  EXPECT_NE(projects.out.find(R"("name":"中文 \"引号\" 项目")"), std::string::npos) << projects.out;
}

TEST_F(CvRuns, ClosedStandardOutputEndsWithOneAndTheFailureLine) {
  // Standard output is a pipe whose reading end is closed before cv starts: every write fails.
  const char* closed_reader =
      "import os,subprocess,sys\n"
      "r,w=os.pipe();os.close(r)\n"
      "p=subprocess.run(sys.argv[1:],stdout=w,stderr=subprocess.PIPE)\n"
      "sys.stderr.buffer.write(p.stderr);print(p.returncode)";
  // Python starts cv with the default action for SIGPIPE, which would kill a process that does
  // nothing about it and be reported as -13. The printed 1 shows that cv noticed the failed write
  // and ended by itself.
  ProgramRun run = run_program("python3", {"-c", closed_reader, cv_path(), "projects"}, data_env(base()));
  EXPECT_EQ(run.out, "1\n") << run.err;
  EXPECT_EQ(run.err, "错误：写入标准输出失败：Broken pipe\n");
}

}  // namespace
}  // namespace veltora::cli::test
