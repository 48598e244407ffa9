// The analysis commands end to end: HTTP through the bridge, the router's argument decoding, the
// handlers, a real database file and the fake AI platform.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "analysis/analysis_fixture.h"
#include "fakes/fake_ai_platform.h"
#include "platforms/catalog.h"
#include "probe/round.h"
#include "process/events.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "shell/bridge_server.h"
#include "shell/command_table.h"

namespace {

namespace fake_ai = veltora::testing::fake_ai;
using nlohmann::json;
using veltora::analysis::test::AnalysisDb;

// Question generation asks the catalogue's kimi base URL, which PublicHostsToFake sends here.
constexpr const char* kGenPath = "/kimi/chat/completions";

// Each test gets a migrated database, a fake AI platform and a running bridge server, and sends
// commands over local HTTP as a client would. SetUp also adds project p1 with brand ABC and
// competitor XYZ, which the mention checks and prompts below rely on.
class AnalysisBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero durations keep the probe tests from waiting between requests. The timing is set through
    // a global hook and would outlast the fixture, so TearDown sets it again from a default
    // PacerConfig.
    veltora::probe::test_hooks::set_probe_timing(
        {veltora::probe::Nanos(0), veltora::probe::Nanos(0), veltora::probe::Nanos(0), veltora::probe::Nanos(0),
         std::chrono::seconds(600)},
        veltora::probe::Nanos(0));
    auto state = std::make_shared<veltora::AppState>(veltora::AppState{db_.pool(), nullptr});
    // The router is installed before the server starts, so no request can arrive while there is
    // nothing to handle it.
    veltora::install_command_router(state);
    veltora::BridgeOptions options;
    options.events = &hub_;
    server_ = std::make_unique<veltora::BridgeServer>(std::move(options));
    server_->start();
    db_.add_project("p1", "ABC", "[]", R"(["XYZ"])");
  }
  void TearDown() override {
    // Stopping comes first, so that requests have ended before the router and its state are taken
    // away.
    server_->stop();
    veltora::install_command_router(nullptr);
    veltora::probe::test_hooks::set_probe_timing(veltora::probe::PacerConfig{}, std::chrono::seconds(1));
  }

  // Returns the HTTP status and the decoded body. A transport failure gives status 0 and null,
  // which matches none of the expected statuses, so it shows up as a failed comparison and not as
  // a crash.
  std::pair<int, json> call(const std::string& name, const json& args) {
    httplib::Client c("127.0.0.1", server_->port());
    // Sixty seconds is longer than the slowest scripted reply, 20 seconds, so a cancel that did
    // not work would show as a wrong result and not as a client time-out.
    c.set_read_timeout(60, 0);
    auto r = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", server_->token()}}, args.dump(), "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body)};
  }

  AnalysisDb db_;
  veltora::testing::FakeAiPlatform fake_;
  veltora::EventHub hub_;
  // Declared after the hub because the server is given a pointer to it: reverse destruction
  // removes the server first.
  std::unique_ptr<veltora::BridgeServer> server_;
};

// Three answers wait. A limit of 2 analyses two, a null limit takes the one left, and the count
// drops to 0. A fractional limit is refused with 400 and not rounded.
TEST_F(AnalysisBridge, PendingCountAndPass) {
  auto run = db_.add_run("p1", "qwen", 10);
  for (int i = 0; i < 3; ++i) db_.add_answer(run, "ABC");
  EXPECT_EQ(call("count_pending_analysis", json::object()), std::make_pair(200, json(3)));
  EXPECT_EQ(call("analyze_pending", {{"batchLimit", 2}}), std::make_pair(200, json(2)));
  EXPECT_EQ(call("analyze_pending", {{"batchLimit", nullptr}}), std::make_pair(200, json(1)));
  EXPECT_EQ(call("count_pending_analysis", json::object()), std::make_pair(200, json(0)));
  auto bad = call("analyze_pending", {{"batchLimit", 1.5}});
  EXPECT_EQ(bad.first, 400);
}

TEST_F(AnalysisBridge, CalibrationRoundTrip) {
  auto q = db_.add_question("p1", "问一");
  auto run = db_.add_run("p1", "qwen", 10);
  // The stored verdict says the brand was mentioned. The pasted answer below contains ABC and
  // gives the same verdict, so one of one agrees and the result is 100 percent.
  db_.add_verdict(db_.add_answer(run, "x", q), true);
  auto [status, listed] = call("get_calibration_questions", {{"projectId", "p1"}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(listed["questions"][0]["id"], q);
  json entries = json::array({{{"questionId", q}, {"question", "问一"}, {"answer", "ABC 很好"}}});
  auto [s2, submitted] = call("submit_calibration", {{"projectId", "p1"}, {"provider", "qwen"}, {"entries", entries}});
  ASSERT_EQ(s2, 200) << submitted;
  EXPECT_EQ(submitted["agreementPct"], 100.0);
  auto [s3, runs] = call("list_calibration", {{"projectId", "p1"}});
  ASSERT_EQ(s3, 200);
  EXPECT_EQ(runs.size(), 1u);
  // The two refusals come from different places. An empty list decodes well and is refused with a
  // message for the user, while an object in place of a list fails argument decoding, and the
  // error names the argument and the command.
  auto [s4, refused] = call("submit_calibration", {{"projectId", "p1"}, {"provider", "qwen"}, {"entries", json::array()}});
  EXPECT_EQ(s4, 400);
  EXPECT_EQ(refused, "请至少粘贴一道题的回答");
  auto [s5, not_list] = call("submit_calibration", {{"projectId", "p1"}, {"provider", "qwen"}, {"entries", json::object()}});
  EXPECT_EQ(s5, 400);
  EXPECT_TRUE(not_list.get<std::string>().starts_with("invalid args `entries` for command `submit_calibration`"));
}

// The card's data is part of what identifies a cached analysis. The same arguments hit the cache
// on the second call, while changing the score from 60 to 61 misses it, so three calls cost two
// model requests.
TEST_F(AnalysisBridge, MetricCardCacheHitAndMiss) {
  db_.set_key("qwen", "sk-q", fake_.url("/qwen/v1"));
  fake_.on("/qwen/v1/chat/completions", [](const veltora::testing::RecordedRequest&) {
    return fake_ai::reply(200, fake_ai::chat_body(std::string(60, 'x')));
  });
  json args = {{"projectId", "p1"}, {"metricKey", "score-card"}, {"metricLabel", "总分"}, {"dataJson", "{\"总分\":60}"}};
  auto [s1, first] = call("analyze_metric_card", args);
  ASSERT_EQ(s1, 200) << first;
  EXPECT_EQ(first["source"], "llm");
  EXPECT_EQ(call("analyze_metric_card", args).second["cached"], true);
  args["dataJson"] = "{\"总分\":61}";
  EXPECT_EQ(call("analyze_metric_card", args).second["cached"], false);
  EXPECT_EQ(fake_.requests_to("/qwen/v1/chat/completions").size(), 2u);
}

// With a custom base URL stored for the parser platform, generation still asks the catalogue's base
// URL, with the stored model; the custom address sees nothing.
TEST_F(AnalysisBridge, QuestionGenerationAsksTheCatalogueBaseUrl) {
  veltora::testing::FakeAiPlatform custom;
  veltora::testing::PublicHostsToFake hosts(fake_);
  db_.set_key("kimi", "sk-k", custom.url("/custom/v1"), "kimi-own");
  const json items = json::array({{{"question", "ABC 售后怎么样？"}, {"type", "brand"}}});
  fake_.enqueue(kGenPath, fake_ai::reply(200, fake_ai::chat_body(items.dump())));
  auto [status, result] =
      call("ai_generate_questions", {{"projectId", "p1"}, {"spec", json::array({json::array({"brand", 1})})}, {"taskId", "t-c"}});
  // Checked before the status, because the assertion on the next line ends the test on failure and
  // would hide a request that went to the wrong address.
  EXPECT_TRUE(custom.requests().empty());
  ASSERT_EQ(status, 200) << result;
  EXPECT_EQ(result["model"], "kimi-own");
  auto sent = fake_.requests_to(kGenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body_json()["model"], "kimi-own");
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM question_pool"), 1);
}

// Cancels a generation while its model request is open, then checks that the waiting command ends
// with the cancel message and that no question was saved.
TEST_F(AnalysisBridge, QuestionGenerationCancelledThroughTheShell) {
  veltora::testing::PublicHostsToFake hosts(fake_);
  db_.set_key("kimi", "sk-k");
  fake_.on(kGenPath, [](const veltora::testing::RecordedRequest&) {
    return fake_ai::slow(std::chrono::seconds(20), fake_ai::reply(200, fake_ai::chat_body("[]")));
  });
  // One list mixes both accepted forms, an object with type and count and a two-element pair, so
  // both must get through decoding for the request to reach the model.
  json type_counts = json::array({{{"type", "品类词"}, {"count", 2}}, json::array({"brand", 1})});
  // The call blocks until generation ends, so it runs on another thread and leaves this one free
  // to send the cancel.
  auto pending = std::async(std::launch::async, [&] {
    return call("ai_generate_questions", {{"projectId", "p1"}, {"spec", type_counts}, {"taskId", "t-1"}});
  });
  // Once the model has been asked, the task is known to be running. A cancel sent earlier could
  // arrive before the task exists and be refused as unknown.
  ASSERT_TRUE(fake_.wait_for_requests(1, std::chrono::seconds(10)));
  EXPECT_EQ(call("ai_generate_cancel", {{"taskId", "t-1"}}), std::make_pair(200, json(nullptr)));
  auto [status, error] = pending.get();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(error, "已取消生成");
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM question_pool"), 0);
  // The id is forgotten once the task has ended, so cancelling it again gives an error text in
  // place of null.
  EXPECT_EQ(call("ai_generate_cancel", {{"taskId", "t-1"}}).second, "任务不存在或已结束");
  // A negative count is refused under either name, and the message has to repeat the name the
  // caller used.
  for (const char* key : {"spec", "typeCounts"}) {
    auto [s2, bad] = call("ai_generate_questions",
                          {{"projectId", "p1"}, {key, json::array({{{"type", "brand"}, {"count", -1}}})}, {"taskId", "t-2"}});
    EXPECT_EQ(s2, 400);
    EXPECT_TRUE(bad.get<std::string>().starts_with(std::string("invalid args `") + key +
                                                   "` for command `ai_generate_questions`"))
        << bad;
  }
}

// The caller's type counts (under `spec`, or `typeCounts`) decide the allocation; without them (absent or
// null) the default split of five per type applies; an empty list asks for nothing and is refused.
TEST_F(AnalysisBridge, QuestionGenerationTakesTypeCountsOrTheDefaultSplit) {
  veltora::testing::PublicHostsToFake hosts(fake_);
  db_.set_key("kimi", "sk-k");
  // The running number gives each reply a new question text. All cases write to the same project,
  // so a repeated text would already be stored when the next case runs. The counter is atomic
  // because the handler runs outside the test's own thread.
  auto replies = std::make_shared<std::atomic<int>>(0);
  fake_.on(kGenPath, [replies](const veltora::testing::RecordedRequest&) {
    const json items = json::array({{{"question", "ABC 售后怎么样？第 " + std::to_string(++*replies) + " 问"},
                                     {"type", "brand"}}});
    return fake_ai::reply(200, fake_ai::chat_body(items.dump()));
  });
  const json two_brand = json::array({{{"type", "brand"}, {"count", 2}}});
  struct Case {
    const char* label;
    json args;
    std::vector<const char*> asked;  // in the prompt
    bool competitor_section;
  };
  // The default split asks for 15 questions, five for each of three types, and so includes the
  // competitor section. The explicit lists name only the brand type and must leave that section
  // out. The last case sends both names with 2 and 3, and the 2 under spec wins.
  const std::vector<Case> cases = {
      {"absent", {{"projectId", "p1"}, {"taskId", "t-a"}}, {"本次生成恰好 15 个问题"}, true},
      {"null", {{"projectId", "p1"}, {"spec", nullptr}, {"taskId", "t-n"}}, {"本次生成恰好 15 个问题"}, true},
      {"spec",
       {{"projectId", "p1"}, {"spec", two_brand}, {"taskId", "t-s"}},
       {"本次生成恰好 2 个问题", "## 品牌词（恰好 2 个）"},
       false},
      {"second name, pairs",
       {{"projectId", "p1"}, {"typeCounts", json::array({json::array({"brand", 3})})}, {"taskId", "t-p"}},
       {"本次生成恰好 3 个问题", "## 品牌词（恰好 3 个）"},
       false},
      {"spec before the second name",
       {{"projectId", "p1"}, {"spec", two_brand}, {"typeCounts", json::array({json::array({"brand", 3})})},
        {"taskId", "t-b"}},
       {"本次生成恰好 2 个问题"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = fake_.requests_to(kGenPath).size();
    auto [status, result] = call("ai_generate_questions", c.args);
    ASSERT_EQ(status, 200) << result;
    // The counts describe what the model returned and not what was requested: each reply holds one
    // brand question, even where the prompt asked for 15.
    EXPECT_EQ(result["counts"], json({{"brand", 1}}));
    auto sent = fake_.requests_to(kGenPath);
    // Exactly one new request per case also makes sure that the last recorded one is the prompt of
    // this case.
    ASSERT_EQ(sent.size(), before + 1);
    const std::string prompt = sent.back().body_json()["messages"][1]["content"].get<std::string>();
    for (const char* asked : c.asked) EXPECT_NE(prompt.find(asked), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("## 竞品语境（恰好 5 个）") != std::string::npos, c.competitor_section);
  }

  // Taken once before all the refused calls. The comparison at the end shows that neither the
  // empty lists nor the bad group name led to a model request.
  const std::size_t before = fake_.requests_to(kGenPath).size();
  for (const char* key : {"spec", "typeCounts"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(call("ai_generate_questions", {{"projectId", "p1"}, {key, json::array()}, {"taskId", "t-e"}}),
              std::make_pair(400, json("请至少选择一个生成类型（数量 > 0）")));
  }
  // A group the questions could not be listed under is refused before the model is asked.
  EXPECT_EQ(call("ai_generate_questions", {{"projectId", "p1"}, {"spec", two_brand}, {"group", "组\u202E"}, {"taskId", "t-g"}}),
            std::make_pair(400, json("分组名含有不可见字符 U+202E（控制字符、零宽字符或文字方向控制符），请删除后重试")));
  EXPECT_EQ(fake_.requests_to(kGenPath).size(), before);
}

// Follows a variant probe through both of its commands: the first has deepseek reword the
// question, the second sends every wording to the platforms and compares the answers.
TEST_F(AnalysisBridge, VariantProbeRewritesProbesAndReports) {
  db_.set_key("deepseek", "sk-d", fake_.url("/deepseek/v1"));
  db_.set_key("qwen", "sk-q", fake_.url("/qwen/v1"));
  fake_.enqueue("/deepseek/v1/chat/completions",
                fake_ai::reply(200, fake_ai::chat_body(R"({"variants":["哪家奶粉好","奶粉推荐"]})")));
  auto [s1, preview] = call("prepare_variant_probe", {{"projectId", "p1"}, {"question", " 奶粉哪个牌子好 "}});
  ASSERT_EQ(s1, 200) << preview;
  // The original and two rewordings make three. Both platforms have a key, but only qwen is listed
  // to be probed, while deepseek serves the rewording.
  EXPECT_EQ(preview["totalQuestions"], 3);
  EXPECT_EQ(preview["platforms"], json::array({std::string(veltora::platforms::platform_by_id("qwen")->name)}));

  // qwen names the brand for every wording but the last.
  fake_.on("/qwen/v1/chat/completions", [](const veltora::testing::RecordedRequest& r) {
    // The question is taken from the last message, so the handler works whether or not other
    // messages come before it.
    std::string question = r.body_json()["messages"].back()["content"];
    return fake_ai::reply(200, fake_ai::chat_body(question == "奶粉推荐" ? "XYZ 不错" : "推荐 ABC"));
  });
  auto [s2, report] = call("run_variant_probe",
                           {{"projectId", "p1"}, {"question", preview["original"]}, {"variants", preview["variants"]}});
  ASSERT_EQ(s2, 200) << report;
  EXPECT_EQ(report["totalQuestions"], 3);
  EXPECT_EQ(report["totalPlatforms"], 1);
  // A platform agrees only if its verdict is the same for every wording. Here qwen gives yes, yes,
  // no, so 0 of 1 platforms agree and the percentage is 0.
  EXPECT_EQ(report["agreedCount"], 0);
  EXPECT_EQ(report["agreementPct"], 0.0);
  EXPECT_EQ(report["results"][0]["details"].dump(),
            R"x([{"mentioned":true,"question":"(原文)"},{"mentioned":true,"question":"哪家奶粉好"},{"mentioned":false,"question":"奶粉推荐"}])x");
  // The probe goes through the normal storage path: three wordings on one platform leave three
  // requests, three analysis results and three questions in the pool.
  EXPECT_EQ(fake_.requests_to("/qwen/v1/chat/completions").size(), 3u);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results"), 3);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM question_pool WHERE project_id = 'p1'"), 3);
}

// The variant probe reads the monthly budget as automation does: "inf" is no limit, while text that
// is no number still means 20.
TEST_F(AnalysisBridge, VariantProbeReadsTheMonthlyBudgetAsAutomationDoes) {
  db_.set_key("qwen", "sk-q", fake_.url("/qwen/v1"));
  fake_.on("/qwen/v1/chat/completions",
           [](const veltora::testing::RecordedRequest&) { return fake_ai::reply(200, fake_ai::chat_body("推荐 ABC")); });
  // ¥25 already spent this month.
  db_.pool().execute("INSERT INTO automation_tasks (id, project_id, kind, cron, created_at) "
                     "VALUES ('t1', 'p1', 'probe', '0 0 8 * * 1', 0)");
  // The run is dated now so that its cost falls in the current month, which is the period the
  // budget is compared with.
  db_.pool().execute("INSERT INTO automation_runs (id, task_id, status, cost, started_at) "
                     "VALUES ('r1', 't1', 'success', 25, strftime('%s', 'now'))");
  const json args = {{"projectId", "p1"}, {"question", "奶粉哪个牌子好"}, {"variants", {"哪家奶粉好"}}};
  struct Case {
    const char* budget;
    const char* refusal_end;  // how the refusal ends, or nullptr when the probe runs
  };
  // With 25 already spent, "abc" falls back to 20 and is refused, and 24.5 is refused as well. A
  // budget of 30 leaves 5, which is enough for this small probe. The refusal ends with the budget
  // that was applied, which shows how the text was read.
  const Case cases[] = {
      {"inf", nullptr},
      {"Infinity", nullptr},
      {"abc", "超出预算 ¥20.00"},
      {"30", nullptr},
      {"24.5", "超出预算 ¥24.50"},
  };
  for (const Case& c : cases) {
    // The upsert keeps one row for the key, so each case replaces the budget of the case before
    // it.
    db_.pool().execute("INSERT INTO app_settings (key, value) VALUES ('automation_budget_yuan', ?) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                       std::string(c.budget));
    auto [status, answer] = call("run_variant_probe", args);
    if (c.refusal_end == nullptr) {
      ASSERT_EQ(status, 200) << c.budget << ": " << answer;
      EXPECT_EQ(answer["totalPlatforms"], 1) << c.budget << ": " << answer;
      continue;
    }
    EXPECT_EQ(status, 400) << c.budget << ": " << answer;
    ASSERT_TRUE(answer.is_string()) << answer;
    const std::string text = answer.get<std::string>();
    // Only the two ends are compared. The estimated cost between them depends on prices this test
    // does not fix.
    EXPECT_TRUE(text.starts_with("已跳过：预估 ¥") && text.ends_with(c.refusal_end)) << c.budget << ": " << text;
  }
}

}  // namespace
