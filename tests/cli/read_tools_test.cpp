// The read tools through the real cv_mcp, over a small database made by the desktop program's
// start-up and filled with the edge cases of each tool.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "cli/readapi.h"
#include "core/clock.h"
#include "database/pool.h"
#include "mcp_child.h"
#include "fakes/fake_ai_platform.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veltora::testing::TempDir;

// The database is built once for the suite, while every test starts its own child process on it.
// Tests must leave the rows as they are, since counts such as the three projects are expected in
// several of them.
class ReadTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new TempDir();
    make_database(base_->path());
    auto pool = db::DbPool::open(db::PoolOptions::read_write(base_->path() / "veltora" / "corvane.db"));
    const std::int64_t now = unix_now();
    // 40 days back lies outside the default trend window of 30 days but inside the largest one of
    // 365, so the two windows give different results.
    const std::int64_t old = now - 40 * 86400;
    auto conn = pool.acquire();
    // Many rows are there to be left out or read as empty: texts that are not JSON, an enabled
    // value of 2, a type "Brand" with a capital, and rows of p2 beside those of default. The key
    // "aiXsource_analysis:default:z" differs from the real prefix just where that has an
    // underscore, which an unescaped LIKE pattern would take as a wildcard.
    conn->exec_script(R"sql(
      UPDATE projects SET created_at = 10, aliases = 'not json', competitors = '["C1"]', website = 'w.example'
        WHERE id = 'default';
      INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES
        ('p2', 'Acme China', 'Zeta', 20, 20), ('p3', 'acme tools', 'Omega', 20, 20);
      INSERT INTO question_pool(id, project_id, question, question_type, enabled, category, created_at, updated_at) VALUES
        ('q1', 'default', 'Q1', 'brand', 1, 'general', 1, 1),
        ('q2', 'default', 'Q2', 'Brand', 2, 'G1', 2, 2),
        ('q3', 'default', 'Q3', 'category', 0, '', 3, 3),
        ('q4', 'default', 'Q4', 'competitor', 1, 'G2', 4, 4);
      INSERT INTO question_groups(id, project_id, name, created_at) VALUES
        ('g0', 'default', 'G0', 1), ('g2', 'default', 'G2', 2);
      INSERT INTO site_audits(id, project_id, url, is_competitor, score, groups_json, checks_json, ai_json, created_at) VALUES
        ('a1', 'default', 'https://a.example/', 0, 80, '[1]', 'not json', NULL, 100),
        ('a2', 'default', 'https://b.example/', 1, 60.5, '[]', '[]', '{"s":1}', 200),
        ('a3', 'p2', 'https://c.example/', 0, 10, '[]', '[]', '', 300);
      INSERT INTO app_settings(key, value) VALUES
        ('diagnosis:default', 'plain text'),
        ('brand_insights:default', '{"x":1}'),
        ('ai_source_analysis:default:a', '{"k":1}'),
        ('ai_source_analysis:default:b', 'bad'),
        ('ai_source_analysis:p2:c', '{}'),
        ('aiXsource_analysis:default:z', '{}');
      INSERT INTO traffic_imports(id, project_id, file_name, file_size, parsed_lines, crawler_hits, referrer_hits, last_ts, created_at) VALUES
        ('i1', 'default', 'C:\logs\access.log', 10, 9, 8, 7, NULL, 5),
        ('i2', 'default', '/var/log/nginx/a.log', 1, 2, 3, 4, 99, 6),
        ('i3', 'default', 'dir/', 0, 0, 0, 0, 1, 7),
        ('i4', 'p2', 'other.log', 0, 0, 0, 0, 1, 8);
      INSERT INTO cf_brand_profiles(project_id, name, platforms, forbidden_phrases) VALUES
        ('default', '牌', 'not json', '["x"]');
      INSERT INTO cf_internal_links(id, project_id, title, path, kind) VALUES
        ('l1', 'default', 'B', '/b', 'learn'), ('l2', 'default', 'A', '/a', 'learn'), ('l3', 'default', 'Z', '/z', 'case');
    )sql");
    // One complete run now, one 40 days ago.
    for (const auto& [run, at] : {std::pair{"r0", old}, std::pair{"r1", now - 100}}) {
      conn->execute("INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) "
                    "VALUES(?, 'default', 'deepseek', 'm', 'completed', ?)", run, at);
    }
    struct Answer {
      const char* id;
      const char* run;
      const char* question;
      std::int64_t at;
      int mentioned;
    };
    // q1 is mentioned in both runs and q4 is answered once without a mention, so Q1 has a rate of
    // 1 and Q4 of 0. The recent run alone holds one mention in two answers, the 0.5 that the trend
    // test expects. q2 and q3 get no answers.
    for (const auto& a : {Answer{"s0", "r0", "q1", old, 1}, Answer{"s1", "r1", "q1", now - 100, 1},
                          Answer{"s2", "r1", "q4", now - 99, 0}}) {
      // Takes the digit of the id, so "q4" becomes "Q4", the same text that the question pool
      // holds for that question.
      std::string text = std::string("Q") + a.question[1];
      conn->execute("INSERT INTO answer_snapshots(id, run_id, question_id, question_text, content, created_at) "
                    "VALUES(?, ?, ?, ?, 'answer', ?)", a.id, a.run, a.question, text, a.at);
      // A rank goes with a mention only: 2 when mentioned, nullopt otherwise. The id is derived
      // from the snapshot, "s1" giving "vs1".
      conn->execute("INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, mention_rank, sentiment, created_at) "
                    "VALUES(?, ?, ?, ?, 'positive', ?)", std::string("v") + a.id, a.id, a.mentioned,
                    a.mentioned ? std::optional<int>(2) : std::nullopt, a.at);
    }
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }

  // VLTR_DATA_DIR names the parent folder; the database sits below it in veltora/corvane.db, where
  // SetUpTestSuite filled it.
  void SetUp() override { child_ = std::make_unique<McpChild>(std::map<std::string, std::optional<std::string>>{
                              {"VLTR_DATA_DIR", base_->path().string()}}); }
  // The exit status is part of every test: a child that answers correctly but then ends with
  // another status still fails it.
  void TearDown() override { EXPECT_EQ(child_->finish().status, 0); }

  // For calls that must succeed. A fatal ASSERT cannot be used in a function that returns a value,
  // so after an unexpected refusal the code goes on to json::parse, which throws on text that is
  // not JSON; the message with the tool's name and reply has been recorded by then.
  json answer(const std::string& name, json arguments = json::object()) {
    auto got = child_->call_tool(name, arguments);
    EXPECT_FALSE(got.is_error) << name << ": " << got.text;
    return json::parse(got.text);
  }
  // The counterpart of answer() for calls that must be refused; it returns the text unparsed, so
  // that tests can compare the whole message.
  std::string refusal(const std::string& name, json arguments = json::object()) {
    auto got = child_->call_tool(name, arguments);
    EXPECT_TRUE(got.is_error) << name << ": " << got.text;
    return got.text;
  }

  // Static because the folder must outlive the fixture object, which GoogleTest creates anew for
  // each test; child_ is a plain member for the opposite reason.
  static TempDir* base_;
  std::unique_ptr<McpChild> child_;
};

TempDir* ReadTools::base_ = nullptr;

// What answers carry in "project" for the default row. make_database sets this name and brand; the
// suite's UPDATE leaves both alone.
const json kDefault = {{"brandName", "我的品牌"}, {"id", "default"}, {"name", "默认项目"}};

TEST_F(ReadTools, MetaAndProjectListNeedNoProject) {
  // "nowhere" matches no project, and the call still succeeds, because get_meta selects none and
  // so does not look at the argument.
  json meta = answer("get_meta", {{"project", "nowhere"}});
  EXPECT_EQ(meta.at("projectCount"), 3);
  EXPECT_EQ(meta.at("probeRunCount"), 2);
  EXPECT_EQ(meta.at("schemaVersion"), 22);
  EXPECT_EQ(meta.at("dataDir"), (base_->path() / "veltora").string());
  EXPECT_EQ(meta.at("platforms").size(), 7u);
  EXPECT_EQ(meta.at("platforms")[0], json({{"id", "ark"}, {"name", "豆包（火山方舟）"}}));
  EXPECT_FALSE(meta.contains("project"));

  json list = answer("list_projects");
  EXPECT_EQ(list.at("count"), 3);
  EXPECT_EQ(list.at("projects")[0].at("id"), "default");
  // Counts every question of the project, also those that are not enabled.
  EXPECT_EQ(list.at("projects")[0].at("questionCount"), 4);
  EXPECT_EQ(list.at("projects")[1].at("id"), "p2");  // equal created_at: insertion order
  EXPECT_EQ(list.at("projects")[1].at("latestProbeAt"), nullptr);
  EXPECT_EQ(list.at("projects")[2].at("id"), "p3");
}

TEST_F(ReadTools, QuestionPoolCountsTypesExactlyAndMergesGroups) {
  json problems = answer("get_problems", {{"project", "default"}});
  EXPECT_EQ(problems.at("count"), 4);
  EXPECT_EQ(problems.at("enabledCount"), 2);  // enabled 2 is not on
  // The type is compared with case, so q2's "Brand" falls in no bucket and the buckets add up to 3
  // although count is 4.
  EXPECT_EQ(problems.at("byType"), json({{"brand", 1}, {"category", 1}, {"competitor", 1}}));
  // Groups from question_groups come first in order of creation, followed by those found only on a
  // question, here G1. G2 occurs in both places and is listed once; "general" and the empty
  // category are not groups.
  EXPECT_EQ(problems.at("groups"), json({"G0", "G2", "G1"}));
  EXPECT_EQ(problems.at("questions")[1], json({{"enabled", false}, {"group", "G1"}, {"id", "q2"}, {"question", "Q2"},
                                               {"type", "Brand"}}));
  EXPECT_EQ(problems.at("project"), kDefault);
}

TEST_F(ReadTools, AuditsAreTheProjectsOwnAndStoredJsonNeverFails) {
  // A limit of 0 is raised to 1, and the newest audit comes first, so a2 (200) is returned and a1
  // (100) is cut off.
  json audits = answer("get_audits", {{"project", "default"}, {"limit", 0}});
  EXPECT_EQ(audits.at("count"), 1);
  EXPECT_EQ(audits.at("audits")[0].at("id"), "a2");
  // Even with room for more, just two come back: a3 belongs to p2.
  audits = answer("get_audits", {{"project", "default"}, {"limit", 500}});
  EXPECT_EQ(audits.at("count"), 2);
  EXPECT_EQ(audits.at("audits")[1], json({{"aiReview", nullptr}, {"createdAt", 100}, {"id", "a1"}, {"isCompetitor", false},
                                          {"score", 80.0}, {"url", "https://a.example/"}}));

  json audit = answer("get_audit", {{"project", "default"}, {"auditId", "a1"}});
  // The checks column holds "not json" and reads as null, while the groups beside it are still
  // returned; one unreadable column does not fail the answer.
  EXPECT_EQ(audit.at("audit").at("checks"), nullptr);
  EXPECT_EQ(audit.at("audit").at("groups"), json({1}));
  EXPECT_EQ(audit.at("audit").at("policy"), nullptr);
  EXPECT_EQ(audit.at("project"), kDefault);
  // a3 exists but belongs to p2, and it gets the same text as an id that does not exist. The empty
  // id is also looked up and not found, rather than reported as a missing argument.
  for (const char* id : {"a3", "nope", ""}) {
    EXPECT_EQ(refusal("get_audit", {{"project", "default"}, {"auditId", id}}), "体检记录不存在或不属于项目「默认项目」");
  }
}

TEST_F(ReadTools, InsightsReadOnlyWhatThisProjectStored) {
  json insights = answer("get_insights", {{"project", "default"}});
  EXPECT_EQ(insights.at("diagnosis"), nullptr);
  EXPECT_EQ(insights.at("brandInsights"), json({{"x", 1}}));
  // The rest of the key after the project id becomes the member name, so
  // "ai_source_analysis:default:a" gives "a". Entry b is dropped because its text is not JSON, c
  // belongs to p2, and the aiX key has another prefix.
  EXPECT_EQ(insights.at("aiAnalysis"), json({{"a", {{"k", 1}}}}));
  json other = answer("get_insights", {{"project", "p3"}});
  // With nothing stored, the map of analyses is an empty object, whereas a single value such as
  // brandInsights is null.
  EXPECT_EQ(other.at("aiAnalysis"), json::object());
  EXPECT_EQ(other.at("brandInsights"), nullptr);
}

TEST_F(ReadTools, TrafficImportsShowTheFileNameOnly) {
  json imports = answer("list_traffic_imports", {{"project", "default"}});
  EXPECT_EQ(imports.at("count"), 3);
  std::vector<std::string> names;
  for (const json& i : imports.at("imports")) names.push_back(i.at("fileName"));
  // Newest first. Both the backslash and the slash separate folders, whatever system the import
  // came from, and "dir/" has nothing after its last slash, so its name is empty.
  EXPECT_EQ(names, (std::vector<std::string>{"", "a.log", "access.log"}));
  EXPECT_EQ(imports.at("imports")[2].at("lastTs"), nullptr);
}

TEST_F(ReadTools, ContentFactoryReadsProfileLinksAndGaps) {
  json profile = answer("cf_get_brand_profile", {{"project", "default"}});
  // An unreadable list in the profile becomes an empty array, unlike the audit columns, which
  // become null.
  EXPECT_EQ(profile.at("brand").at("platforms"), json::array());
  EXPECT_EQ(profile.at("brand").at("forbiddenPhrases"), json({"x"}));
  std::vector<std::string> titles;
  for (const json& l : profile.at("internalLinks")) titles.push_back(l.at("title"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Z", "A", "B"}));  // case before learn, then by title
  // p2 has no profile row, yet the tool answers with a blank profile instead of refusing.
  json bare = answer("cf_get_brand_profile", {{"project", "p2"}});
  EXPECT_EQ(bare.at("brand").at("name"), "");
  EXPECT_EQ(bare.at("internalLinks"), json::array());

  json gaps = answer("cf_gap_topics", {{"project", "default"}});
  // Q4 was answered without a mention. Q1 was mentioned, and Q2 and Q3 have no answers at all, so
  // none of these counts as missing.
  EXPECT_EQ(gaps.at("missingTopics"), json({"Q4"}));
  EXPECT_EQ(gaps.at("hijackedTopics"), json::array());
  EXPECT_EQ(answer("cf_gap_topics", {{"project", "p2"}}).at("missingTopics"), json::array());
}

TEST_F(ReadTools, TrendWindowAndBriefOrdering) {
  json trend = answer("get_trend", {{"project", "default"}, {"days", 1000}});
  // 1000 is clamped to 365, which takes in the run from 40 days ago and gives a second day; the
  // default of 30 below leaves that day out.
  EXPECT_EQ(trend.at("days"), 365);
  EXPECT_EQ(trend.at("byDay").size(), 2u);
  trend = answer("get_trend", {{"project", "default"}});
  EXPECT_EQ(trend.at("days"), 30);
  // Fatal, because the next lines index the first element, and operator[] on a const or short
  // array must not go past the end.
  ASSERT_EQ(trend.at("byDay").size(), 1u);
  EXPECT_EQ(trend.at("byDay")[0].at("samples"), 2);
  EXPECT_EQ(trend.at("byDay")[0].at("mentionRate"), 0.5);

  json brief = answer("get_content_brief", {{"project", "default"}});
  ASSERT_FALSE(brief.contains("empty")) << brief.dump();
  std::vector<std::string> gaps;
  for (const json& q : brief.at("questionGaps")) gaps.push_back(q.at("question"));
  std::vector<std::string> strengths;
  for (const json& q : brief.at("questionStrengths")) strengths.push_back(q.at("question"));
  // Gaps run from the lowest mention rate up and strengths from the highest down. Both lists hold
  // both questions, as two are too few for either to be cut.
  EXPECT_EQ(gaps, (std::vector<std::string>{"Q4", "Q1"}));
  EXPECT_EQ(strengths, (std::vector<std::string>{"Q1", "Q4"}));
  // The stored aliases are "not json" and appear as an empty array; the competitors next to them
  // are still read.
  EXPECT_EQ(brief.at("brand"), json({{"aliases", json::array()}, {"competitors", {"C1"}}, {"description", ""},
                                     {"name", "我的品牌"}, {"website", "w.example"}}));
  EXPECT_EQ(brief.at("project"), kDefault);

  // Without probe data the brief is reduced to a flag, a hint and the project, so a caller has to
  // test "empty" before reading the other members.
  EXPECT_EQ(answer("get_content_brief", {{"project", "p2"}}),
            json({{"empty", true},
                  {"hint", "该项目还没有探测数据——请先在Veltora主程序中完成一轮探测，再生成写作简报"},
                  {"project", {{"brandName", "Zeta"}, {"id", "p2"}, {"name", "Acme China"}}}}));
}

TEST_F(ReadTools, TrafficAnalysisIsTheSelectedProjectsOwn) {
  // The id is trimmed before the lookup, so "  i2  " finds i2.
  json analysis = answer("get_traffic_analysis", {{"project", "default"}, {"importId", "  i2  "}});
  EXPECT_EQ(analysis.at("project"), kDefault);
  EXPECT_FALSE(analysis.empty());
  const std::string missing = "缺少 importId 参数（先用 list_traffic_imports 查列表）";
  struct Case {
    json arguments;
    std::string text;
  };
  // A blank or non-text importId counts as missing. Unlike get_audit, this tool tells another
  // project's import (i4) from one that does not exist (nope) by a different text.
  const Case cases[] = {
      {json::object(), missing},  // before the selection that three projects would fail
      {{{"importId", " \n\t"}}, missing},
      {{{"importId", 4}}, missing},
      {{{"project", "default"}, {"importId", "i4"}}, "导入记录不存在或不属于该项目"},
      {{{"project", "default"}, {"importId", "nope"}}, "导入记录不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    EXPECT_EQ(refusal("get_traffic_analysis", c.arguments), c.text);
  }
}

TEST_F(ReadTools, LintNeedsNoProjectAndChecksTheTrimmedBody) {
  // Three projects and no "project": the lint selects none, so it still answers.
  json report = answer("cf_lint_text", {{"body", "\n\n国家级产品\n"}});
  // Points into report, so the loop has to bind findings by reference; a pointer to a loop copy
  // would dangle after the iteration.
  const json* national = nullptr;
  for (const json& finding : report.at("findings")) {
    if (finding.at("rule_id") == "national") national = &finding;
  }
  ASSERT_NE(national, nullptr) << report.dump();
  EXPECT_EQ(national->at("line_no"), 1);
  EXPECT_FALSE(report.contains("project"));
  for (const char* key : {"findings", "grade", "score", "stats"}) EXPECT_TRUE(report.contains(key)) << key;

  json clean = answer("cf_lint_text", {{"body", "中"}});
  EXPECT_EQ(clean.at("findings"), json::array());
  EXPECT_EQ(clean.at("score"), 100);
  EXPECT_EQ(clean.at("grade"), "通过");

  // A body that is absent, made up of white space (the ideographic space included) or not a text
  // is refused with one and the same message.
  for (const json& arguments : {json::object(), json({{"body", " \n\u3000\r\n"}}), json({{"body", 1}})}) {
    EXPECT_EQ(refusal("cf_lint_text", arguments), "缺少 body 参数（要检查的文章全文）") << arguments.dump();
  }
}

TEST_F(ReadTools, SourcesWithoutCitationsAnswerTheEmptyMap) {
  // None of the suite's snapshots stores citations. The tool then reports "empty" instead of
  // refusing, and still names the project.
  EXPECT_EQ(answer("get_sources", {{"project", "default"}}), json({{"empty", true}, {"project", kDefault}}));
}

TEST_F(ReadTools, TheDispatcherChecksInItsOrder) {
  // Sorted by created_at: default has 10, while p2 and p3 share 20 and keep their insertion order.
  const std::string several =
      "存在 3 个项目，请用 --project 指定（id 或名称）：\n- default  默认项目（我的品牌）\n"
      "- p2  Acme China（Zeta）\n- p3  acme tools（Omega）";
  struct Case {
    const char* name;
    json arguments;
    std::string text;
  };
  // The checks run in the order tool name, required arguments, project. Tool names must match
  // exactly, in case and without trimming. A "project" that is not a text (7 or null), or
  // arguments that are not an object, count as no project given, which three projects turn into
  // the "several" refusal.
  const Case cases[] = {
      {"Get_Meta", json::object(), "未知工具：Get_Meta（tools/list 查看可用工具）"},
      {"get_meta ", json::object(), "未知工具：get_meta （tools/list 查看可用工具）"},
      {"get-meta", json::object(), "未知工具：get-meta（tools/list 查看可用工具）"},
      {"", json::object(), "未知工具：（tools/list 查看可用工具）"},
      // Arguments before the project: the missing id wins over the failing selection.
      {"get_audit", json::object(), "缺少 auditId 参数（先用 get_audits 查列表）"},
      {"get_audit", {{"auditId", 42}}, "缺少 auditId 参数（先用 get_audits 查列表）"},
      {"get_audit", json::array({"a1"}), "缺少 auditId 参数（先用 get_audits 查列表）"},
      {"get_overview", {{"project", 7}}, several},
      {"get_overview", {{"project", nullptr}}, several},
      {"get_problems", json("default"), several},
      {"get_overview", {{"project", "ACME"}}, "「ACME」匹配到多个项目，请改用完整 id 或名称"},
      {"get_overview", {{"project", "nobody"}}, "找不到项目「nobody」——用 `cv projects` 查看可用项目"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments.dump());
    EXPECT_EQ(refusal(c.name, c.arguments), c.text);
  }
  // Loose and exact matches select.
  EXPECT_EQ(answer("get_problems", {{"project", "acme c"}}).at("project").at("id"), "p2");
  // The query is found in p3's brand "Omega" with case ignored, while "acme c" above was found in
  // the name of p2.
  EXPECT_EQ(answer("get_problems", {{"project", "omega"}}).at("project").at("id"), "p3");
  EXPECT_EQ(answer("get_overview", {{"project", "我的品牌"}}).at("project"), kDefault);
}

}  // namespace
}  // namespace veltora::cli::test

namespace veltora::cli::test {
namespace {

// At 04:00 in Shanghai it is still the previous day in UTC: the window is counted in UTC dates,
// like the rows, so yesterday's UTC rows stay within one day.
TEST(TrendWindow, CountsUtcDatesWhateverTheLocalZone) {
  // The library is preloaded into the child to set its clock; where it is not installed the test
  // is skipped, since the expected dates depend on that clock.
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!std::filesystem::exists(lib)) GTEST_SKIP() << "libfaketime missing";
  veltora::testing::TempDir base;
  make_database(base.path());
  {
    // The inner block closes the pool before the child opens the same database.
    auto pool = db::DbPool::open(db::PoolOptions::read_write(base.path() / "veltora" / "corvane.db"));
    pool.execute("INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) "
                 "VALUES('r', 'default', 'kimi', 'm', 'completed', 1767096000)");
    // 2025-12-30 12:00, 2025-12-31 12:00 and 2026-01-01 19:00 UTC.
    for (std::int64_t at : {1767096000, 1767182400, 1767294000}) {
      std::string id = std::to_string(at);
      pool.execute("INSERT INTO answer_snapshots(id, run_id, question_text, content, created_at) "
                   "VALUES(?, 'r', 'q', 'a', ?)", id, at);
      pool.execute("INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, created_at) VALUES(?, ?, 1, ?)",
                   "v" + id, id, at);
    }
    pool.close();
  }
  // The changed clock and zone are passed to the child only. FAKETIME is read in the child's local
  // zone, which is why it is written as 04:00 for 20:00 UTC of the day before.
  McpChild child({{"VLTR_DATA_DIR", base.path().string()},
                  {"TZ", "Asia/Shanghai"},
                  {"LD_PRELOAD", lib},
                  {"FAKETIME", "@2026-01-02 04:00:00"}});  // 2026-01-01 20:00 UTC
  // No project is named: the new database holds just the default one, which is then selected by
  // itself.
  auto got = child.call_tool("get_trend", {{"days", 1}});
  ASSERT_FALSE(got.is_error) << got.text;
  std::vector<std::string> dates;
  const nlohmann::json trend = nlohmann::json::parse(got.text);
  for (const auto& row : trend.at("byDay")) dates.push_back(row.at("date"));
  // One day before the UTC date 2026-01-01 is 2025-12-31, so that row stays and the one of 12-30
  // drops out. Counted from the local date 2026-01-02, the window would start at 2026-01-01 and
  // lose the row of 12-31.
  EXPECT_EQ(dates, (std::vector<std::string>{"2025-12-31", "2026-01-01"})) << got.text;
  EXPECT_EQ(child.finish().status, 0);
}

}  // namespace
}  // namespace veltora::cli::test

namespace veltora::cli::test {
namespace {

// The brief's figures from the metrics alone.
TEST(ContentBrief, ScoreDeltaRoundsHalvesAwayFromZero) {
  struct Case {
    json metrics;
    json score;
  };
  // 70.5 - 68.25 is 2.25 and 60 - 62.25 is -2.25, both exact in binary, so they are true halves:
  // away from zero they give 2.3 and -2.3, where rounding to even would give 2.2 and -2.2. Only
  // the delta is rounded; 68.25 itself is passed on unchanged.
  const Case cases[] = {
      {{{"score", {{"overall", 70.5}}}, {"previousScore", {{"overall", 68.25}}}},
       {{"overall", 70.5}, {"previousOverall", 68.25}, {"delta", 2.3}}},
      {{{"score", {{"overall", 60}}}, {"previousScore", {{"overall", 62.25}}}},
       {{"overall", 60.0}, {"previousOverall", 62.25}, {"delta", -2.3}}},
      // No previous score, or one that is not a number: it counts as 0.
      {{{"score", {{"overall", 41.26}}}}, {{"overall", 41.26}, {"previousOverall", 0.0}, {"delta", 41.3}}},
      {{{"score", {{"overall", 10}}}, {"previousScore", {{"overall", "9"}}}},
       {{"overall", 10.0}, {"previousOverall", 0.0}, {"delta", 10.0}}},
      {json::object(), {{"overall", 0.0}, {"previousOverall", 0.0}, {"delta", 0.0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(brief_score(c.metrics), c.score) << c.metrics.dump();
}

// Reduces the items to their question texts, so that the tests below compare order and length
// alone.
std::vector<std::string> questions_of(const json& items) {
  std::vector<std::string> out;
  for (const json& item : items) out.push_back(item.at("question"));
  return out;
}

TEST(ContentBrief, QuestionOrderIsStableAndCut) {
  json equal = json::array();
  std::vector<std::string> names;
  // Twelve equal rates are more than either limit, so the expected result shows both the cut and
  // that ties keep their input order.
  for (int i = 0; i < 12; ++i) {
    names.push_back("q" + std::to_string(i));
    equal.push_back({{"question", names.back()}, {"mentionRate", 0.25}});
  }
  // The flag true sorts by ascending rate, as for gaps, and false by descending rate, as for
  // strengths.
  EXPECT_EQ(questions_of(brief_question_order(equal, true, 10)),
            std::vector<std::string>(names.begin(), names.begin() + 10));
  EXPECT_EQ(questions_of(brief_question_order(equal, false, 8)),
            std::vector<std::string>(names.begin(), names.begin() + 8));

  // Rates 0.5, missing (counts as 0), 0.2, then a 0 seen later.
  const json mixed = json::array({{{"question", "a"}, {"mentionRate", 0.5}},
                                  {{"question", "b"}},
                                  {{"question", "c"}, {"mentionRate", 0.2}},
                                  {{"question", "d"}, {"mentionRate", 0}}});
  EXPECT_EQ(questions_of(brief_question_order(mixed, true, 10)), (std::vector<std::string>{"b", "d", "c", "a"}));
  // b and d tie at 0 and keep their input order in this direction too; reversing the ascending
  // result would put d before b.
  EXPECT_EQ(questions_of(brief_question_order(mixed, false, 8)), (std::vector<std::string>{"a", "c", "b", "d"}));
}

// With a parser key that points at the fake platform, the source map still asks nothing: classes
// come from the built-in table and the stored ones only.
TEST(SourcesTool, ReadsNeverCallTheModel) {
  veltora::testing::TempDir base;
  // These overrides must stand before the first use of the master key below, so that the key work
  // goes by the test's own service name and key file.
  veltora::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  veltora::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  veltora::testing::ScopedEnv service("VLTR_KEYRING_SERVICE", "veltora-cli-sources-test");
  veltora::testing::ScopedEnv key_file("VLTR_LEGACY_KEY_FILE", (base.path() / "master.key").string());
  veltora::testing::FakeAiPlatform fake;
  make_database(base.path());
  // The master key is cached in the process, so one from an earlier test has to be dropped first;
  // creation is allowed because this new folder has no key yet.
  auth::forget_cached_master_key();
  auth::set_master_key_creation(true);
  {
    auto pool = db::DbPool::open(db::PoolOptions::read_write(base.path() / "veltora" / "corvane.db"));
    // The key is encrypted and the base URL leads to the fake platform, so a model call for
    // classification would show up in fake.requests().
    pool.execute("INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) "
                 "VALUES ('deepseek', ?, '', ?, 1)",
                 auth::encrypt_secret(auth::master_key_for_saving(), "sk-test"), fake.url("/deepseek/v1"));
    // Stores a class for b.io but none for a.io, the domain that could give a reason to ask the
    // model.
    pool.execute("INSERT INTO app_settings(key, value) VALUES('dclass:b.io', '开发者社区')");
    pool.execute("INSERT INTO probe_runs(id, project_id, provider, model, status, created_at) "
                 "VALUES('r', 'default', 'deepseek', 'm', 'completed', 1767096000)");
    pool.execute("INSERT INTO answer_snapshots(id, run_id, question_text, content, citations, created_at) "
                 "VALUES('s', 'r', 'q', 'a', '[\"https://a.io/x\", \"https://b.io/y\"]', 1767096000)");
    pool.execute("INSERT INTO analysis_results(id, snapshot_id, brand_mentioned, created_at) VALUES('v', 's', 1, 1)");
    pool.close();
  }
  // Drops the cached key and turns creation off again once the rows are written, so that neither
  // setting carries on into later tests.
  auth::forget_cached_master_key();
  auth::set_master_key_creation(false);
  McpChild child({{"VLTR_DATA_DIR", base.path().string()}});
  auto got = child.call_tool("get_sources", json::object());
  ASSERT_FALSE(got.is_error) << got.text;
  const json map = json::parse(got.text);
  EXPECT_EQ(map.at("empty"), false) << got.text;
  // Turns the groups into a map from domain to category, which makes the comparison independent of
  // the order of groups and domains.
  std::map<std::string, std::string> classes;
  for (const json& group : map.at("groups")) {
    for (const json& domain : group.at("domains")) classes[domain.at("domain")] = group.at("category");
  }
  // b.io takes its stored class, while a.io has none and ends up in 其他 without a request being
  // made.
  EXPECT_EQ(classes, (std::map<std::string, std::string>{{"a.io", "其他"}, {"b.io", "开发者社区"}})) << got.text;
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(child.finish().status, 0);
}

}  // namespace
}  // namespace veltora::cli::test
