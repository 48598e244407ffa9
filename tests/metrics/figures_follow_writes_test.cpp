// The dashboard's cached figures against the writes of every command that changes what they read,
// through the bridge as the page calls them: the next get_metrics shows the write, without a
// restart, and whatever was written the answer equals the document computed afresh.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "auth/vault.h"
#include "database/repos/provider_keys.h"
#include "fakes/fake_ai_platform.h"
#include "metrics/project_metrics.h"
#include "platforms/catalog.h"
#include "probe/round.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "sample_project.h"
#include "shell/bridge_server.h"
#include "shell/command_table.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::metrics {
namespace {

using nlohmann::json;
namespace fake_ai = veltora::testing::fake_ai;

// Each test goes through a real HTTP bridge to the installed router, and the router's AppState
// holds the same pool that the tests compute from. A command's write and the fresh computation it
// is checked against therefore meet in one database.
class FiguresFollowWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // configure() encrypts a platform key under a master key, and home_ is a new directory for
    // every test, so creating a key has to be allowed here.
    auth::set_master_key_creation(true);
    // The cached key belongs to the process, not the fixture. One left by an earlier test would
    // not match this test's directory, so it is dropped here and again in TearDown.
    auth::forget_cached_master_key();
    // Zero pacing lets a probe round run without waits. The setting is global, so TearDown puts a
    // default PacerConfig back for the tests that follow.
    probe::test_hooks::set_probe_timing({probe::Nanos(0), probe::Nanos(0), probe::Nanos(0), probe::Nanos(0),
                                         std::chrono::seconds(600)},
                                        probe::Nanos(0));
    // The router goes in before the server starts, so the first request already finds it. TearDown
    // takes them away in the reverse order.
    install_command_router(std::make_shared<AppState>(AppState{db.pool(), nullptr}));
    server_ = std::make_unique<BridgeServer>();
    server_->start();
  }
  void TearDown() override {
    server_->stop();
    install_command_router(nullptr);
    probe::test_hooks::set_probe_timing(probe::PacerConfig{}, std::chrono::seconds(1));
    auth::forget_cached_master_key();
  }

  // {status, parsed body}
  std::pair<int, json> call(const std::string& name, const json& args) {
    // A transport failure gives status 0 and null, which fails a caller's check for 200. The long
    // read timeout is there because a command such as a whole probe round is answered within its
    // one request.
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(120, 0);
    auto r = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", server_->token()}}, args.dump(), "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body)};
  }

  // The page's get_metrics, checked against the document computed afresh.
  json figures(const std::string& project_id) {
    // Asking through the bridge also leaves the document in the cache, so calling this before a
    // write is what gives the next call a chance to return something stale. A test that skipped
    // the first call would prove little.
    auto [status, document] = call("get_metrics", {{"projectId", project_id}});
    EXPECT_EQ(status, 200) << document;
    EXPECT_EQ(document, compute_project_metrics(db.pool(), project_id));
    return document;
  }

  // Serves `platform`'s questions from the fake, its key stored as the settings page stores it.
  void configure(const std::string& platform, const std::string& answer) {
    // Each platform gets its own path prefix, so one fake server can answer for several without
    // their handlers colliding.
    const std::string base = "/" + platform + "-base";
    db::save_provider_config(db.pool(), platform, "", fake_.url(base),
                             auth::encrypt_secret(auth::master_key_for_saving(), "sk-" + platform));
    // The answer is captured by value because the handler runs later, during the probe round, when
    // configure() has already returned.
    fake_.on(base + "/chat/completions", [answer](const veltora::testing::RecordedRequest&) {
      return fake_ai::reply(200, fake_ai::chat_body(answer, 100, 200));
    });
  }

  veltora::testing::TempDir home_;
  // The overrides are built from home_'s path, so they must stay declared after it.
  veltora::testing::ScopedEnv data_dir_{"VLTR_DATA_DIR", home_.path().string()};
  veltora::testing::ScopedEnv key_file_{"VLTR_LEGACY_KEY_FILE", (home_.path() / "master.key").string()};
  // No socket exists at this address, so a connection to the session bus fails and the test cannot
  // touch the desktop session of whoever runs it.
  veltora::testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-metrics-test-bus"};
  testing::MetricsDb db;
  testing::SampleProject p = testing::build_sample_project(db);
  veltora::testing::FakeAiPlatform fake_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(FiguresFollowWrites, ACalibrationShowsAtOnce) {
  // This call also caches a document with an empty list, which the first submission must then
  // displace.
  EXPECT_EQ(figures(p.id)["calibrations"], json::array());
  auto submit = [&](const std::string& answer) {
    json entries = json::array({{{"questionId", "q1"}, {"question", "best tools?"}, {"answer", answer}}});
    auto [status, run] = call("submit_calibration", {{"projectId", p.id}, {"provider", "deepseek"}, {"entries", entries}});
    EXPECT_EQ(status, 200) << run;
    return run;
  };
  json agreeing = submit("Acme 是最好的选择");
  json listed = figures(p.id)["calibrations"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], agreeing["id"]);
  EXPECT_EQ(listed[0]["agreementPct"], 100.0);

  json disagreeing = submit("没有提到这个品牌的回答");
  listed = figures(p.id)["calibrations"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], disagreeing["id"]);  // newest first
  EXPECT_EQ(listed[0]["agreementPct"], 0.0);
}

TEST_F(FiguresFollowWrites, AnAnalysisPassShowsAtOnce) {
  json before = figures(p.id);
  // d3_2 and k3_2 get their verdicts: d3 becomes deepseek's latest run, k3 joins kimi's.
  EXPECT_EQ(call("analyze_pending", {{"batchLimit", 500}}), std::make_pair(200, json(2)));
  json after = figures(p.id);
  EXPECT_EQ(before["score"]["samples"], 9);
  // The score counts each provider's latest run: deepseek's earlier 4 samples leave, d3 brings 2
  // and kimi gains 1, so 9 becomes 8.
  EXPECT_EQ(after["score"]["samples"], 9 - 4 + 2 + 1);
}

TEST_F(FiguresFollowWrites, AProbeRoundAndItsVerdictsShowAtOnce) {
  json before = figures(p.empty);
  EXPECT_EQ(before["firstProbeAt"], nullptr);
  configure("qwen", "Acme 很好，参见 https://qwen.example/page");
  auto [status, stats] = call("start_probe_run", {{"projectId", p.empty},
                                                   {"platformIds", {"qwen"}},
                                                   {"questions", {"问一", "问二"}},
                                                   {"sampleCount", 1},
                                                   {"taskId", "figures-round"}});
  ASSERT_EQ(status, 200) << stats;
  // One platform, two questions and one sample each make two calls.
  ASSERT_EQ(stats[0]["ok_calls"], 2);

  // Stored answers without verdicts: the run is there, its figures not yet.
  json probed = figures(p.empty);
  EXPECT_TRUE(probed["firstProbeAt"].is_number_integer()) << probed["firstProbeAt"];
  EXPECT_EQ(probed["score"]["samples"], 0);

  auto [analysed_status, analysed] = call("analyze_pending", {{"batchLimit", 500}});
  ASSERT_EQ(analysed_status, 200) << analysed;
  EXPECT_EQ(analysed, 2 + 2);  // the sample project's two pending answers too
  json judged = figures(p.empty);
  ASSERT_EQ(judged["latest"].size(), 1u);
  EXPECT_EQ(judged["latest"][0]["provider"], "qwen");
  EXPECT_EQ(judged["latest"][0]["samples"], 2);
  EXPECT_EQ(judged["domains"][0]["domain"], "qwen.example");
}

TEST_F(FiguresFollowWrites, ADeletedProjectLeavesNoFigures) {
  EXPECT_EQ(figures(p.id)["score"]["samples"], 9);
  ASSERT_EQ(call("delete_project", {{"projectId", p.id}}).first, 200);
  // The bridge still answers 200 for an id that no longer exists, with an empty document in place
  // of the cached one that had 9 samples.
  json gone = figures(p.id);
  EXPECT_EQ(gone["score"]["samples"], 0);
  EXPECT_EQ(gone["byDay"], json::array());
  EXPECT_EQ(gone["firstProbeAt"], nullptr);
}

// Writes to what the figures do not read: the document stays as it was, and stays current.
TEST_F(FiguresFollowWrites, WritesTheFiguresDoNotReadLeaveThemAsTheyWere) {
  const json before = figures(p.id);
  const std::pair<std::string, json> writes[] = {
      {"set_manual_override",
       {{"snapshotId", "d2_1"}, {"mentioned", false}, {"rank", nullptr}, {"sentiment", "negative"}, {"note", "错"}}},
      {"update_project",
       {{"projectId", p.id}, {"name", "acme"}, {"brandName", "Rival"}, {"aliases", {"Acme"}},
        {"competitors", {"Other"}}, {"website", ""}, {"description", "新的介绍"}}},
      {"delete_question", {{"id", "q1"}}},
      {"set_parser_setting", {{"provider", "kimi"}}},
  };
  // The writes pile up, since none is undone before the next. Because figures() also recomputes, a
  // pass shows that the write really leaves the document alone, not that a cached copy hid a
  // change.
  for (const auto& [command, args] : writes) {
    SCOPED_TRACE(command);
    auto [status, answer] = call(command, args);
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(figures(p.id), before);
  }
}

}  // namespace
}  // namespace veltora::metrics

#endif
