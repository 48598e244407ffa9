// Gaps of a project's latest round and their resume: which runs belong to the round, what counts
// as missing, the summary the page shows, and a resume that fills exactly the gaps.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "core/clock.h"
#include "probe/cost.h"
#include "probe/resume.h"
#include "round_fixture.h"
#include "support/test_support.h"
#include "support/throws.h"

namespace veltora::probe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using veltora::testing::FakeAiPlatform;
using veltora::testing::RecordedRequest;
namespace fake_ai = veltora::testing::fake_ai;
using test::ProbeDb;

constexpr int64_t kLatest = 1'000'000;
constexpr int64_t kNow = kLatest + 100'000;

class ResumeTest : public ::testing::Test {
 protected:
  void question(const std::string& id, const std::string& text, bool enabled = true, int64_t created = 1) {
    db_.pool().execute(
        "INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at) "
        "VALUES (?, 'p1', ?, 'general', ?, ?, ?)",
        id, text, enabled ? 1 : 0, created, created);
  }
  void run(const std::string& id, const std::string& provider, int64_t created, int64_t samples = 2,
           const std::string& status = "completed") {
    db_.pool().execute(
        "INSERT INTO probe_runs (id, project_id, provider, model, sample_count, status, created_at) "
        "VALUES (?, 'p1', ?, 'm', ?, ?, ?)",
        id, provider, samples, status, created);
  }
  void answer(const std::string& run_id, const std::optional<std::string>& question_id, int64_t sample) {
    db_.pool().execute(
        "INSERT INTO answer_snapshots (id, run_id, question_id, sample_index, content, created_at) "
        "VALUES (lower(hex(randomblob(16))), ?, ?, ?, 'a', 1)",
        run_id, question_id, sample);
  }
  std::vector<ResumableRun> find(int64_t now = kNow) { return find_resumable_round(db_.pool(), test::kProject, now); }

  static std::vector<std::string> ids(const std::vector<ResumableRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.run_id);
    return out;
  }

  ProbeDb db_;
};

TEST_F(ResumeTest, TheRoundIsTheWindowAroundTheNewestAnsweredRun) {
  question("q1", "问一");
  run("anchor", "qwen", kLatest);
  answer("anchor", "q1", 0);
  run("newer-unanswered", "kimi", kLatest + 60);
  run("too-new", "kimi", kLatest + 61);
  run("oldest-in", "zhipu", kLatest - 900);
  run("too-old", "zhipu", kLatest - 901);
  run("unknown-platform", "custom", kLatest);
  auto runs = find();
  // Newest first; the unanswered run is offered with every pair missing.
  EXPECT_EQ(ids(runs), (std::vector<std::string>{"newer-unanswered", "anchor", "oldest-in"}));
  EXPECT_EQ(runs[0].missing, (std::vector<ProbeWorkItem>{{"问一", 0}, {"问一", 1}}));
  EXPECT_EQ(runs[1].missing, (std::vector<ProbeWorkItem>{{"问一", 1}}));
  EXPECT_EQ(runs[1].captured, 1u);
  EXPECT_EQ(runs[1].expected, 2u);
  EXPECT_EQ(runs[1].platform->id, "qwen");
  EXPECT_EQ(runs[1].created_at, kLatest);
}

TEST_F(ResumeTest, RecentRunningRunsWaitHalfAnHour) {
  question("q1", "问一");
  run("live", "qwen", kLatest, 1, "running");
  answer("live", "q1", 0);
  run("live-gap", "kimi", kLatest, 1, "running");
  EXPECT_TRUE(find(kLatest + 1799).empty());
  EXPECT_EQ(ids(find(kLatest + 1800)), (std::vector<std::string>{"live-gap"}));
}

TEST_F(ResumeTest, MissingPairsFollowTheEnabledQuestions) {
  question("q1", "问一", true, 1);
  question("q2", "问二", false, 2);  // disabled: neither asked nor expected
  question("q3", "问三", true, 3);   // enabled after the round: missing everywhere
  run("r", "qwen", kLatest, 3);
  answer("r", "q1", 0);
  answer("r", "q1", 2);
  answer("r", "q2", 0);
  answer("r", std::nullopt, 1);  // its question was deleted: matches nothing, still counted as stored
  auto runs = find();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].missing,
            (std::vector<ProbeWorkItem>{{"问一", 1}, {"问三", 0}, {"问三", 1}, {"问三", 2}}));
  EXPECT_EQ(runs[0].captured, 4u);
  EXPECT_EQ(runs[0].expected, 6u);
  EXPECT_EQ(runs[0].samples, 3u);
}

TEST_F(ResumeTest, ASampleCountBelowTwoMeansOneSample) {
  question("q1", "问一");
  question("q2", "问二");
  run("zero", "qwen", kLatest, 0);
  answer("zero", "q1", 0);
  auto runs = find();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].samples, 1u);
  EXPECT_EQ(runs[0].missing, (std::vector<ProbeWorkItem>{{"问二", 0}}));
}

TEST_F(ResumeTest, NothingToFindWithoutQuestionsAnswersOrGaps) {
  EXPECT_TRUE(find().empty()) << "no questions";
  question("q1", "问一");
  run("r", "qwen", kLatest, 1);
  EXPECT_TRUE(find().empty()) << "no run has an answer";
  answer("r", "q1", 0);
  EXPECT_TRUE(find().empty()) << "no gap";
}

TEST_F(ResumeTest, SummaryListsOnlyRunsWithAUsableKey) {
  question("q1", "问一");
  question("q2", "问二");
  run("a", "qwen", kLatest);
  answer("a", "q1", 0);
  run("b", "deepseek", kLatest - 10);
  run("c", "kimi", kLatest - 20);
  auto runs = find();
  ASSERT_EQ(runs.size(), 3u);

  EXPECT_TRUE(resumable_round_json(runs, {}).is_null());
  json summary = resumable_round_json(runs, {{"deepseek", {"k", ""}}, {"qwen", {"k", ""}}});
  EXPECT_EQ(summary["anchorAt"], kLatest);
  EXPECT_EQ(summary["missingTotal"], 3 + 4);
  const double cost = estimate_platform_cost(*platforms::platform_by_id("qwen"), 3, 1).est_cost +
                      estimate_platform_cost(*platforms::platform_by_id("deepseek"), 4, 1).est_cost;
  EXPECT_DOUBLE_EQ(summary["estCost"].get<double>(), cost);
  ASSERT_EQ(summary["runs"].size(), 2u);
  EXPECT_EQ(summary["runs"][0], (json{{"runId", "a"}, {"provider", "qwen"}, {"captured", 1}, {"expected", 4},
                                      {"missing", 3}, {"createdAt", kLatest}}));
  EXPECT_EQ(summary["runs"][1]["runId"], "b");
}

class ResumeRoundTest : public ResumeTest {
 protected:
  std::vector<PlatformRunStats> resume(const std::string& project, const PlatformKeyMap& keys,
                                       ProgressCallback on_progress = nullptr) {
    ResumeRequest request{project, "resume-task", [keys] { return keys; },
                          [this] { return std::shared_ptr<ProbeAdapter>(adapter_); }};
    return resume_probe_round(db_.pool(), request, on_progress, rt_.runtime());
  }
  void point_at_fake(const std::string& id) {
    db_.pool().execute(
        "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, 'x', '', ?, 1)", id,
        fake_.url(test::base_path_of(id)));
  }

  FakeAiPlatform fake_;
  test::TestRuntime rt_;
  std::shared_ptr<ProbeAdapter> adapter_ = std::make_shared<HttpProbeAdapter>(http::build_http_client());
};

TEST_F(ResumeRoundTest, FillsOnlyTheMissingPairsIntoTheExistingRuns) {
  point_at_fake("qwen");
  point_at_fake("kimi");
  test::answer_everything_with_citations(fake_);
  question("q1", "问一", true, 1);
  question("q2", "问二", true, 2);
  const int64_t now = unix_now();
  run("rq", "qwen", now - 10, 2, "paused_fail");
  answer("rq", "q1", 0);
  answer("rq", "q1", 1);
  answer("rq", "q2", 0);
  db_.pool().execute("UPDATE probe_runs SET total_tokens_in = 5, estimated_cost = 0.25 WHERE id = 'rq'");
  run("rk", "kimi", now - 20, 2, "paused_429");
  answer("rk", "q2", 1);

  test::Payloads payloads;
  auto stats = resume(test::kProject, {{"qwen", {"q", ""}}, {"kimi", {"k", ""}}}, payloads.callback());
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].run_id, "rq");
  EXPECT_EQ(stats[0].ok_calls, 1u);
  EXPECT_EQ(stats[1].run_id, "rk");
  EXPECT_EQ(stats[1].ok_calls, 3u);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs"), 2);
  EXPECT_EQ(db_.scalar("SELECT status || '|' || total_tokens_in FROM probe_runs WHERE id = 'rq'"), "completed|1205");
  const auto asked = fake_.requests_to(test::answer_path(test::base_path_of("qwen"), "qwen"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body_json()["messages"].back()["content"], "问二");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots WHERE run_id = 'rq' AND question_id = 'q2' AND sample_index = 1"), 1);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots"), 8);
  EXPECT_TRUE(find_resumable_round(db_.pool(), test::kProject).empty());

  auto kimi_calls = payloads.of("kimi", "call_done");
  ASSERT_EQ(kimi_calls.size(), 3u);
  EXPECT_EQ(kimi_calls[2]["questionIndex"], 3);
  EXPECT_EQ(kimi_calls[2]["sample"], 1);  // 问二 sample 0 (sample 1 was stored)
  for (const auto& p : payloads.list) {
    if (p["event"] != "platform_done") {
      EXPECT_EQ(p["isResume"], true) << p;
    }
  }
  EXPECT_FALSE(is_resuming(test::kProject));
}

TEST_F(ResumeRoundTest, RefusesWhenNothingCanBeResumed) {
  question("q1", "问一");
  run("r", "qwen", unix_now(), 1);
  answer("r", "q1", 0);
  EXPECT_TRUE(veltora::testing::throws_text<ResumeRefused>([&] { resume(test::kProject, {{"qwen", {"q", ""}}}); },
                                                          "没有需要补跑的缺口（或平台 key 未配置）"));
  question("q2", "问二");  // a gap, but its platform has no usable key
  EXPECT_THROW(resume(test::kProject, {{"kimi", {"k", ""}}}), ResumeRefused);
  EXPECT_FALSE(is_resuming(test::kProject));
}

TEST_F(ResumeRoundTest, OneResumePerProjectAtATime) {
  point_at_fake("qwen");
  db_.add_project("p2");
  question("q1", "问一");
  question("q2", "问二");
  run("r", "qwen", unix_now(), 1);
  answer("r", "q1", 0);
  std::promise<void> release;
  auto gate = release.get_future().share();
  fake_.on(test::answer_path(test::base_path_of("qwen"), "qwen"), [gate](const RecordedRequest&) {
    gate.wait();
    return fake_ai::reply(200, fake_ai::chat_body("补上"));
  });
  auto first = std::async(std::launch::async, [&] { return resume(test::kProject, {{"qwen", {"q", ""}}}); });
  ASSERT_TRUE(fake_.wait_for_requests(1, 30s));
  EXPECT_TRUE(is_resuming(test::kProject));
  EXPECT_TRUE(veltora::testing::throws_text<ResumeRefused>([&] { resume(test::kProject, {{"qwen", {"q", ""}}}); },
                                                          "该项目已有一次续跑正在进行中"));
  // Another project is not held up (it has nothing to resume).
  EXPECT_TRUE(veltora::testing::throws_text<ResumeRefused>([&] { resume("p2", {{"qwen", {"q", ""}}}); },
                                                          kNothingToResumeText));
  release.set_value();
  EXPECT_EQ(first.get().size(), 1u);
  EXPECT_FALSE(is_resuming(test::kProject));
}

}  // namespace
}  // namespace veltora::probe
