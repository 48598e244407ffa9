// The dashboard commands through the command router: names, argument decoding and defaults, and
// the exports landing in the data directory.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/groups.h"
#include "metrics/project_metrics.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "sample_project.h"

namespace veltora {
namespace {

using nlohmann::json;

class DashboardCommands : public ::testing::Test {
 protected:
  // Answers a call with its tasks run inline: {ok, result or error text}.
  std::pair<bool, json> call(const std::string& name, const json& args) {
    auto state = std::make_shared<AppState>(AppState{db.pool(), nullptr});
    CommandRouter router({metrics_commands(), home_commands(), insights_commands(), diagnosis_commands()}, state,
                         [](std::function<void()> f) { f(); });
    std::optional<CommandAnswer> answer;
    CommandCall c;
    c.name = name;
    c.payload = json_payload(args);
    c.responder = Responder([&](CommandAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(router.route(c)) << name;
    if (!answer) return {false, nullptr};
    return {answer->kind == AnswerKind::Ok, json::parse(answer->body)};
  }

  // The answer's body exactly as the bridge would send it.
  std::string body(const std::string& name, const json& args) {
    auto state = std::make_shared<AppState>(AppState{db.pool(), nullptr});
    CommandRouter router({metrics_commands()}, state, [](std::function<void()> f) { f(); });
    std::string out;
    CommandCall c;
    c.name = name;
    c.payload = json_payload(args);
    c.responder = Responder([&](CommandAnswer a) { out = a.body; });
    router.route(c);
    return out;
  }

  metrics::testing::MetricsDb db;
  metrics::testing::SampleProject p = metrics::testing::build_sample_project(db);
  testing::ScopedEnv xdg{"XDG_DATA_HOME", (db.dir() / "xdg").string()};
};

TEST_F(DashboardCommands, DecodeArgumentsAndAnswer) {
  auto [ok, metrics] = call("get_metrics", {{"projectId", p.id}});
  ASSERT_TRUE(ok) << metrics;
  EXPECT_EQ(metrics["score"]["overall"], 57.8);

  auto [detail_ok, page] = call("get_question_detail", {{"projectId", p.id}, {"limit", 3}, {"offset", nullptr}});
  ASSERT_TRUE(detail_ok) << page;
  EXPECT_EQ(page.size(), 3u);
  auto [missing_ok, missing] = call("get_question_detail", {{"projectId", p.id}});
  EXPECT_FALSE(missing_ok);
  EXPECT_NE(missing.get<std::string>().find("missing required key limit"), std::string::npos) << missing;

  auto [top_ok, top] = call("top_cited_urls", {{"projectId", p.id}, {"host", "c.example"}});
  ASSERT_TRUE(top_ok) << top;
  EXPECT_EQ(top["totalRefs"], 2);

  EXPECT_EQ(call("get_home_overview", json::object()).second["totals"]["projectCount"], 2);
  EXPECT_EQ(call("get_competitor_stats", {{"projectId", p.id}}).second["samples"], 9);
  EXPECT_EQ(call("get_question_matrix", {{"projectId", p.id}}).second["providers"].size(), 3u);
  EXPECT_EQ(call("get_diagnosis", {{"projectId", p.id}}).second, nullptr);

  auto [export_ok, path] = call("export_detail_csv", {{"projectId", p.id}, {"provider", "qwen"}, {"sinceTs", 1.5}});
  ASSERT_TRUE(export_ok) << path;
  std::filesystem::path file = path.get<std::string>();
  EXPECT_EQ(file.parent_path(), db.dir() / "xdg" / "veltora" / "reports");
  EXPECT_TRUE(std::filesystem::exists(file));
  auto [bad_ok, bad] = call("export_detail_csv", {{"projectId", p.id}, {"sinceTs", "yesterday"}});
  EXPECT_FALSE(bad_ok);
  EXPECT_NE(bad.get<std::string>().find("expected f64"), std::string::npos) << bad;
}

// A cached document goes out as the text written when it was stored, and a write makes it stale.
TEST_F(DashboardCommands, MetricsTextIsTheCurrentDocument) {
  const json args = {{"projectId", p.id}};
  std::string first = body("get_metrics", args);
  EXPECT_EQ(first, metrics::compute_project_metrics(db.pool(), p.id).dump());
  EXPECT_EQ(body("get_metrics", args), first);
  EXPECT_EQ(metrics::get_metrics(db.pool(), p.id).dump(), first);

  db.verdict("d3_2", {0, std::nullopt, "neutral"});
  std::string after = body("get_metrics", args);
  EXPECT_NE(after, first);
  EXPECT_EQ(after, metrics::compute_project_metrics(db.pool(), p.id).dump());
  EXPECT_EQ(body("get_metrics", args), after);
}

// What a call writes to standard error, where the log goes before any set-up.
template <typename F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// A section whose read fails is left empty in that answer and the failure is logged as a warning,
// but that document is never cached: once the fault has passed, the next call (with the same
// signature, since no row moved) has the section again.
TEST_F(DashboardCommands, DocumentWithAFailedSectionIsServedButNotCached) {
  const json args = {{"projectId", p.id}};
  const json full = metrics::compute_project_metrics(db.pool(), p.id);
  ASSERT_FALSE(full["sentimentAspects"].empty());
  // Only the aspects read the verdicts' details.
  db.pool().execute("ALTER TABLE analysis_results RENAME COLUMN details_json TO details_moved");
  std::pair<bool, json> partial;
  const std::string log = stderr_of([&] { partial = call("get_metrics", args); });
  ASSERT_TRUE(partial.first) << partial.second;
  EXPECT_EQ(partial.second["sentimentAspects"], json::array());
  EXPECT_EQ(partial.second["score"], full["score"]);
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;
  EXPECT_NE(log.find("sentimentAspects"), std::string::npos) << log;
  EXPECT_NE(log.find("details_json"), std::string::npos) << log;  // the cause
  EXPECT_FALSE(metrics::metrics_cache().holds(p.id));

  db.pool().execute("ALTER TABLE analysis_results RENAME COLUMN details_moved TO details_json");
  auto [ok, after] = call("get_metrics", args);
  ASSERT_TRUE(ok) << after;
  EXPECT_EQ(after, full);
  EXPECT_TRUE(metrics::metrics_cache().holds(p.id));
}

// The home overview stands in a default for a figure it cannot read, and says so in the log.
TEST_F(DashboardCommands, HomeOverviewLogsTheFiguresItDefaults) {
  db.pool().execute("ALTER TABLE question_pool RENAME COLUMN enabled TO enabled_moved");
  std::pair<bool, json> overview;
  const std::string log = stderr_of([&] { overview = call("get_home_overview", json::object()); });
  ASSERT_TRUE(overview.first) << overview.second;
  EXPECT_EQ(overview.second["totals"]["enabledQuestions"], 0);
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;
  EXPECT_NE(log.find("enabledQuestions"), std::string::npos) << log;
}

}  // namespace
}  // namespace veltora
