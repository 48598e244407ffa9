/*
 * Checks the count of cited hosts per platform and the listing of calibration runs. ProbeData
 * writes runs, answers and analysis rows directly, then counts() flattens the query result into a
 * map keyed by platform and host. Answers reach the counts only through their analysis rows, so
 * the number of those rows matters as much as the citation list. Runs must be added before their
 * answers, because answers refer to them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "database/repos/calibration_runs.h"
#include "database/repos/citations.h"
#include "repo_fixture.h"

namespace veltora::db {
namespace {

using testing::RepoDb;

// A project with one run per platform; answers get an analysis row unless told otherwise.
struct ProbeData {
  RepoDb db;
  int next = 0;
  ProbeData() {
    db.add_project("p");
    db.add_project("q");
  }
  void run(const std::string& id, const std::string& provider, const std::string& project = "p") {
    db.pool().execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES (?, ?, ?, 'm', 1)",
                      id, project, provider);
  }
  // With analyses at 0 the answer stays out of the counts; with 2 its URLs count twice, because
  // each analysis row brings the citations in again.
  void answer(const std::string& run_id, const std::string& citations, int analyses = 1) {
    const std::string id = "s" + std::to_string(next++);
    db.pool().execute(
        "INSERT INTO answer_snapshots (id, run_id, content, citations, created_at) VALUES (?, ?, 'text', ?, 1)", id,
        run_id, citations);
    for (int i = 0; i < analyses; ++i) {
      db.pool().execute("INSERT INTO analysis_results (id, snapshot_id, created_at) VALUES (?, ?, 1)",
                        id + "-a" + std::to_string(i), id);
    }
  }
  std::map<std::string, int64_t> counts(const std::string& project = "p") {
    std::map<std::string, int64_t> out;
    for (const auto& c : citations_by_provider(db.pool(), project)) {
      // A repeated pair would mean that the query failed to merge its counts; the map alone would
      // hide that by keeping the first.
      EXPECT_TRUE(out.emplace(c.provider + " " + c.domain, c.count).second) << "duplicate " << c.domain;
    }
    return out;
  }
};

TEST(CitationsRepo, NothingAnalysedGivesNothing) {
  ProbeData data;
  EXPECT_TRUE(data.counts().empty());
  data.run("r1", "qwen");
  data.answer("r1", R"(["https://a.example/"])", 0);
  EXPECT_TRUE(data.counts().empty());
}

TEST(CitationsRepo, CountsEveryCitedUrlPerPlatformAndHost) {
  ProbeData data;
  data.run("r1", "qwen");
  data.run("r2", "kimi");
  data.run("r3", "qwen", "q");
  data.answer("r1", R"(["https://www.www.a.example/1","https://a.example/2","http://A.EXAMPLE:8080/3"])");
  data.answer("r1", R"(["https://b.example/", 7])");                        // a number spoils the whole list
  data.answer("r1", R"(["b.example/no-scheme", "", "https://c.example/"])");  // unparsable URLs are skipped
  data.answer("r1", R"(["https://www./", "mailto:x@y.example", "https://[::1]/"])");
  data.answer("r1", "not json at all");
  data.answer("r1", R"({"url":"https://d.example/"})");
  // Text after the closing bracket makes the whole value invalid JSON, so d.example never appears
  // in the result.
  data.answer("r1", R"(["https://d.example/"] trailing)");
  // Hosts are lower-cased for schemes such as http but not for unknown ones, so these two stay
  // apart.
  data.answer("r1", R"(["foo://Case.Example/", "foo://case.example/"])");
  // Plain spaces around a URL are trimmed, the ideographic space is not, so f.example is missing
  // from the result.
  data.answer("r1", R"(["  https://e.example/ ", "\u3000https://f.example/"])");
  data.answer("r1", R"(["https://twice.example/"])", 2);
  data.answer("r2", R"(["https://a.example/"])");
  data.answer("r3", R"(["https://a.example/"])");

  std::map<std::string, int64_t> want = {
      {"qwen a.example", 3},    {"qwen c.example", 1},        {"qwen [::1]", 1},    {"qwen Case.Example", 1},
      {"qwen case.example", 1}, {"qwen e.example", 1},        {"qwen twice.example", 2}, {"kimi a.example", 1},
  };
  EXPECT_EQ(data.counts(), want);
  // Project q has its own qwen run citing the same host; it must neither add to p's 3 nor see
  // them.
  EXPECT_EQ(data.counts("q"), (std::map<std::string, int64_t>{{"qwen a.example", 1}}));
}

TEST(CitationsRepo, CalibrationRunsNewestFirstWithLimit) {
  RepoDb db;
  db.add_project("p");
  db.add_project("q");
  db.pool().execute(
      "INSERT INTO calibration_runs (id, project_id, provider, question_count, agree_count, agreement_pct, created_at) "
      "VALUES ('c1', 'p', 'qwen', 10, 9, 90.0, 100), ('c2', 'p', 'kimi', 4, 3, 75.0, 200), "
      "('c3', 'p', 'ark', 3, 1, 33.3, 200), ('c4', 'q', 'ark', 1, 1, 100.0, 300)");
  // c2 and c3 share the time 200; c3, inserted later and with the greater id, comes first. c4 is
  // newest of all but belongs to another project.
  auto runs = list_calibration_runs(db.pool(), "p", 10);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].id, "c3");
  EXPECT_EQ(runs[0].provider, "ark");
  EXPECT_EQ(runs[0].question_count, 3);
  EXPECT_EQ(runs[0].agree_count, 1);
  EXPECT_DOUBLE_EQ(runs[0].agreement_pct, 33.3);
  EXPECT_EQ(runs[0].created_at, 200);
  EXPECT_EQ(runs[1].id, "c2");
  EXPECT_EQ(runs[2].id, "c1");
  EXPECT_TRUE(list_calibration_runs(db.pool(), "p", 0).empty());
  // As with LIMIT in SQLite, a negative number means no limit, while 0 gives no rows.
  EXPECT_EQ(list_calibration_runs(db.pool(), "p", -1).size(), 3u);
  EXPECT_EQ(list_calibration_runs(db.pool(), "p", 1).size(), 1u);
}

}  // namespace
}  // namespace veltora::db
