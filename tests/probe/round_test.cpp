// Whole rounds against the fake platform: platform selection, endpoint detection, the cancel
// protocol of the task registry, and a platform task that fails on the database.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "database/repos/provider_keys.h"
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

// A request holds pointers to catalogue entries, so tests name a platform by id and pass what the
// lookup returns.
const platforms::PlatformSpec* entry(const char* id) { return platforms::platform_by_id(id); }

// Runs whole rounds through run_probe_round against a local fake server. gtest builds a new
// fixture object for each test, so database, fake and registry start fresh and task ids such as
// "t" can be reused between tests.
class RoundTest : public ::testing::Test {
 protected:
  // Stores a custom base URL on the fake for each platform.
  void point_at_fake(std::initializer_list<const char*> ids) {
    // The row matters for its base_url: the key and model a round uses come from the
    // PlatformKeyMap passed to round(). For qwen the stored URL ends in /qwen-base, so its
    // questions arrive at /qwen-base/chat/completions.
    for (const char* id : ids) {
      db_.pool().execute(
          "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES (?, 'x', '', ?, 1)", id,
          fake_.url(test::base_path_of(id)));
    }
  }

  // Blocks until the round has ended, which is why the tests that cancel start it through
  // std::async and act from the test thread.
  std::vector<PlatformRunStats> round(const std::string& task_id, ProbeRoundRequest request, const PlatformKeyMap& keys,
                                      ProgressCallback on_progress = nullptr) {
    return run_probe_round(task_id, db_.pool(), test::kProject, request, keys, adapter_, on_progress, rt_.runtime());
  }

  // Makes every answer of `platform` wait until the fake stops (or the request is aborted).
  void hang(const std::string& platform) {
    // Call this after answer_everything_with_citations: both register a handler for the same path,
    // and the tests rely on the later one answering.
    fake_.on(test::answer_path(test::base_path_of(platform), platform), [](const RecordedRequest&) {
      return fake_ai::slow(60s, fake_ai::reply(200, fake_ai::chat_body("迟到")));
    });
  }

  ProbeDb db_;
  FakeAiPlatform fake_;
  // Each runtime() call points at this one registry and pacer set, so a cancel made with a new
  // runtime() still finds a round started with another. The pointers are raw, so rt_ has to
  // outlive the rounds.
  test::TestRuntime rt_;
  std::shared_ptr<ProbeAdapter> adapter_ = std::make_shared<HttpProbeAdapter>(http::build_http_client());
};

TEST_F(RoundTest, PlatformsWithoutAKeyAreSkipped) {
  point_at_fake({"deepseek", "qwen"});
  test::answer_everything_with_citations(fake_);
  ::testing::internal::CaptureStderr();
  // The request reads as questions, platforms, samples per question. deepseek has a base URL but
  // no entry in the key map, and that alone makes the round leave it out.
  auto stats = round("t1", {{"问一"}, {entry("deepseek"), entry("qwen")}, 1}, {{"qwen", {"sk-q", ""}}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].platform_id, "qwen");
  EXPECT_NE(log.find("[Probe] 平台 deepseek 未配置 key，跳过"), std::string::npos) << log;
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs"), 1);
  // A finished round must take its entry out of the registry, or a later cancel would report
  // success for a round that has ended.
  EXPECT_FALSE(rt_.registry.contains("t1"));
  // The configured model is asked and stored; an empty one means the catalogue default.
  auto stats2 = round("t2", {{"问一"}, {entry("qwen")}, 1}, {{"qwen", {"sk-q", "qwen-max"}}});
  // stats[0] comes from the first round, whose key entry had an empty model; stats2[0] comes from
  // the second, which named qwen-max.
  EXPECT_EQ(db_.scalar("SELECT model FROM probe_runs WHERE id = ?", stats[0].run_id), "qwen-plus");
  EXPECT_EQ(db_.scalar("SELECT model FROM probe_runs WHERE id = ?", stats2[0].run_id), "qwen-max");
  // Both rounds posted to this path, so back() picks the request of the second one.
  EXPECT_EQ(fake_.requests_to("/qwen-base/chat/completions").back().body_json()["model"], "qwen-max");
}

TEST_F(RoundTest, AnEmptyQuestionListStillOpensOneRunPerKeyedPlatform) {
  point_at_fake({"kimi", "zhipu"});
  // Three samples of no questions give an empty work list, yet both platforms still get a run row
  // and a result, in the order of the request.
  auto stats = round("t", {{}, {entry("kimi"), entry("zhipu")}, 3}, {{"kimi", {"k", ""}}, {"zhipu", {"z", ""}}});
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].platform_id, "kimi");
  EXPECT_EQ(stats[1].platform_id, "zhipu");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs WHERE status = 'completed' AND question_count = 0"), 2);
  // The runs are completed with question_count 0 without a single request leaving the process.
  EXPECT_TRUE(fake_.requests().empty());
}

#ifdef VELTORA_TEST_HOOKS
TEST_F(RoundTest, YuanbaoFindsItsEndpointOnceAndKeepsIt) {
  veltora::testing::PublicHostsToFake hosts(fake_);
  // The platform's own API refuses the key; the model hub takes it and lists no configured model.
  fake_.on("/yuanbao/models", [](const RecordedRequest&) { return fake_ai::reply(401, fake_ai::error_body("no")); });
  // The list holds an embedding model first, then a chat model. The configured old-m is not in it,
  // so detection has to choose, and it must pass over the embedding entry and settle on
  // hy4-preview.
  fake_.on("/tokenhub/models", [](const RecordedRequest&) {
    return fake_ai::reply(200, fake_ai::models_body({"hunyuan-embedding", "hy4-preview", "other"}));
  });
  // The empty base_url is what leaves the endpoint open: the first round detects it and writes it
  // back to this row.
  db_.pool().execute(
      "INSERT INTO provider_keys (provider, api_key_enc, model, base_url, updated_at) VALUES ('yuanbao', 'x', 'old-m', '', 1)");
  auto stats = round("t", {{"问"}, {entry("yuanbao")}, 1}, {{"yuanbao", {"sk-y", "old-m"}}});
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].status, kRunCompleted);
  EXPECT_EQ(fake_.requests_to("/tokenhub/chat/completions").size(), 1u);
  EXPECT_EQ(fake_.requests_to("/tokenhub/chat/completions")[0].body_json()["model"], "hy4-preview");
  // Detection replaces model and base_url together but must leave the stored key column as it was,
  // still x.
  EXPECT_EQ(db_.scalar("SELECT model || '|' || base_url || '|' || api_key_enc FROM provider_keys"),
            "hy4-preview|" + std::string(platforms::kYuanbaoHubBaseUrl) + "|x");

  // The next round uses the stored endpoint without detecting again.
  const size_t lists = fake_.requests_to("/yuanbao/models").size() + fake_.requests_to("/tokenhub/models").size();
  // Passes the model the first round stored, as a caller reading the row again would.
  round("t", {{"问"}, {entry("yuanbao")}, 1}, {{"yuanbao", {"sk-y", "hy4-preview"}}});
  // An unchanged count of model list requests shows that the filled-in base_url stopped a second
  // detection, while the chat count below rises from 1 to 2.
  EXPECT_EQ(fake_.requests_to("/yuanbao/models").size() + fake_.requests_to("/tokenhub/models").size(), lists);
  EXPECT_EQ(fake_.requests_to("/tokenhub/chat/completions").size(), 2u);
}
#endif

TEST_F(RoundTest, CancellingARunningRoundFailsItFinishesItsRunsAndKeepsTheStoredAnswers) {
  point_at_fake({"qwen", "kimi"});
  test::answer_everything_with_citations(fake_);
  hang("kimi");
  // qwen answers its first question, then hangs.
  std::atomic<int> qwen_calls{0};
  fake_.on("/qwen-base/chat/completions", [&](const RecordedRequest&) {
    // The post-increment yields 0 for the first call only, so question one gets an answer and
    // question two hangs. The counter is atomic because the handler runs outside the test thread.
    if (qwen_calls++ == 0) return fake_ai::reply(200, fake_ai::chat_body("第一个"));
    return fake_ai::slow(60s, fake_ai::reply(200, fake_ai::chat_body("迟到")));
  });
  test::Payloads payloads;
  auto result = std::async(std::launch::async, [&] {
    return round("cancel-me", {{"一", "二", "三"}, {entry("qwen"), entry("kimi")}, 1},
                 {{"qwen", {"q", ""}}, {"kimi", {"k", ""}}}, payloads.callback());
  });
  // Three requests are qwen's first and second question plus kimi's first. qwen sends its second
  // only after its first is dealt with, so at this point one answer exists and both platforms are
  // stuck in a call.
  ASSERT_TRUE(fake_.wait_for_requests(3, 30s));
  EXPECT_TRUE(cancel_probe_round("cancel-me", rt_.runtime()));
  EXPECT_TRUE(cancel_probe_round("cancel-me", rt_.runtime())) << "a second cancel also finds the round";
  // The exception leaves run_probe_round on the async thread and is rethrown here by get(), which
  // also guarantees that the round is over before the checks below.
  EXPECT_TRUE(veltora::testing::throws_text<ProbeRoundCancelled>([&] { result.get(); }, "已取消探测"));
  EXPECT_FALSE(cancel_probe_round("cancel-me", rt_.runtime())) << "the ended round left the registry";
  // The single row is qwen's first answer; a cancel discards the calls in flight but not what was
  // stored before.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots"), 1);
  // Both run rows, including kimi's without any answer, must be closed with a finish time.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs WHERE status = 'cancelled' AND finished_at IS NOT NULL"), 2);
  // A stopped task sends no platform_done, so a listener learns of the cancel from the round's
  // exception instead.
  EXPECT_TRUE(payloads.of("qwen", "platform_done").empty());
  EXPECT_EQ(payloads.of("qwen", "call_done").size(), 1u);
}

TEST_F(RoundTest, CancelBeforeTheTasksAreRegisteredAbortsThemOnRegistration) {
  // The registry's side of a cancel that lands between the round's start and its registration.
  ProbeTaskRegistry registry;
  // Without a started round there is no entry to mark, so the cancel reports false and leaves
  // nothing behind for a later round.
  EXPECT_FALSE(registry.cancel("x")) << "nothing runs yet";
  // From here the id is known to the registry though no task is attached yet, so the cancel below
  // has to be remembered in the entry.
  auto entry = registry.start_round("x");
  EXPECT_TRUE(registry.cancel("x"));
  std::atomic<bool> stopped{false};
  // The task body ends only on a stop request. If attaching did not pass on the earlier cancel,
  // join() below would never return.
  auto handle = std::make_shared<PlatformTaskHandle>("probe-test", [&](std::stop_token stop) -> PlatformRunStats {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped = true;
    // This exception type is how a task body reports that it was stopped, and join() turns it into
    // TaskEnd::Kind::Stopped instead of a failure.
    throw ProbeTaskAborted();
  });
  registry.attach_tasks(entry, {handle});
  const TaskEnd end = handle->join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(end.kind, TaskEnd::Kind::Stopped);
  // Takes the entry as well as the id, so that a round removes its own registration and not that
  // of another round under the same id.
  EXPECT_TRUE(registry.finish_round("x", entry));
  EXPECT_FALSE(registry.contains("x"));
}

#ifdef VELTORA_TEST_HOOKS
TEST_F(RoundTest, ACancelDuringPreparationFailsTheRound) {
  veltora::testing::PublicHostsToFake hosts(fake_);
  point_at_fake({"qwen"});
  test::answer_everything_with_citations(fake_);
  // yuanbao's endpoint detection is still waiting when the cancel arrives.
  std::promise<void> release;
  // A shared_future can be copied into the handler and waited on by more than one call, which a
  // plain future does not allow.
  auto gate = release.get_future().share();
  fake_.on("/yuanbao/models", [gate](const RecordedRequest&) {
    gate.wait();
    return fake_ai::reply(200, fake_ai::models_body({"hunyuan-turbos-latest"}));
  });
  auto result = std::async(std::launch::async, [&] {
    return round("prep", {{"一"}, {entry("yuanbao"), entry("qwen")}, 1}, {{"yuanbao", {"y", ""}}, {"qwen", {"q", ""}}});
  });
  // The first request is yuanbao's model list, held back by the gate, so the round is known to be
  // in preparation with no platform task running.
  ASSERT_TRUE(fake_.wait_for_requests(1, 30s));
  EXPECT_TRUE(cancel_probe_round("prep", rt_.runtime()));
  // Must follow the cancel. Released earlier, detection could finish and the round could begin
  // asking before the cancel arrives.
  release.set_value();
  EXPECT_THROW(result.get(), ProbeRoundCancelled);
  // qwen needs no detection, yet it was not asked either: platform tasks start only once
  // preparation is over, and the cancel is noticed before that.
  EXPECT_TRUE(fake_.requests_to("/qwen-base/chat/completions").empty());
  EXPECT_FALSE(rt_.registry.contains("prep"));
}
#endif

TEST_F(RoundTest, TwoRoundsUnderOneTaskIdKeepTheirOwnEntries) {
  point_at_fake({"qwen", "kimi"});
  test::answer_everything_with_citations(fake_);
  hang("kimi");
  // First round: qwen, answers at once. Second round under the same id: kimi, hangs.
  std::promise<void> first_may_finish;
  auto gate = first_may_finish.get_future().share();
  // Takes the place of the instant answer, so the first round stays open until the test has seen
  // the second one start.
  fake_.on("/qwen-base/chat/completions", [gate](const RecordedRequest&) {
    gate.wait();
    return fake_ai::reply(200, fake_ai::chat_body("先"));
  });
  auto first = std::async(std::launch::async, [&] {
    return round("same", {{"一"}, {entry("qwen")}, 1}, {{"qwen", {"q", ""}}});
  });
  // Waiting for the first round's request before starting the second fixes the order in which the
  // two register under the id.
  ASSERT_TRUE(fake_.wait_for_requests(1, 30s));
  auto second = std::async(std::launch::async, [&] {
    return round("same", {{"一"}, {entry("kimi")}, 1}, {{"kimi", {"k", ""}}});
  });
  // The second request is kimi's, so now both rounds are registered and in flight.
  ASSERT_TRUE(fake_.wait_for_requests(2, 30s));
  // The first round ends while the second runs: the second stays registered.
  first_may_finish.set_value();
  auto first_stats = first.get();
  ASSERT_EQ(first_stats.size(), 1u);
  EXPECT_EQ(first_stats[0].status, kRunCompleted);
  // Removing by id alone would have dropped the second round's entry when the first ended, and the
  // cancel below would find nothing.
  EXPECT_TRUE(rt_.registry.contains("same"));
  EXPECT_TRUE(cancel_probe_round("same", rt_.runtime()));
  EXPECT_THROW(second.get(), ProbeRoundCancelled);
  EXPECT_FALSE(rt_.registry.contains("same"));
}

TEST_F(RoundTest, APlatformFailingOnTheDatabaseDropsOutOfTheResult) {
  point_at_fake({"qwen", "kimi"});
  test::answer_everything_with_citations(fake_);
  // The trigger makes SQLite refuse kimi's run row, so that platform's task fails before it can
  // ask anything, while qwen's insert passes.
  db_.pool().execute(
      "CREATE TRIGGER no_kimi BEFORE INSERT ON probe_runs WHEN NEW.provider = 'kimi' "
      "BEGIN SELECT RAISE(ABORT, 'kimi runs refused'); END");
  ::testing::internal::CaptureStderr();
  auto stats = round("t", {{"一"}, {entry("kimi"), entry("qwen")}, 1}, {{"qwen", {"q", ""}}, {"kimi", {"k", ""}}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The error of one task is logged and its result dropped; the round neither throws nor loses the
  // other platform, even though kimi was listed first.
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].platform_id, "qwen");
  EXPECT_NE(log.find("[Probe] 平台任务失败: kimi runs refused"), std::string::npos) << log;
}

TEST(RunStatsJson, SnakeCaseKeysAndNullForANonFiniteCost) {
  // The initialisers follow the field order of PlatformRunStats: platform, status, ok and failed
  // calls, prompt and completion tokens, cost, run id.
  json j = run_stats_json({{"qwen", "completed", 2, 1, 10, 20, 0.25, "r1"},
                           {"kimi", "failed", 0, 3, 0, 0, std::numeric_limits<double>::infinity(), "r2"}});
  // Compares the whole object, so a renamed, missing or additional key fails the test.
  EXPECT_EQ(j[0], (json{{"platform_id", "qwen"}, {"status", "completed"}, {"ok_calls", 2}, {"failed_calls", 1},
                        {"prompt_tokens", 10}, {"completion_tokens", 20}, {"est_cost", 0.25}, {"run_id", "r1"}}));
  // nlohmann keeps infinity as a number inside the value and writes null only when dumping, so the
  // null seen here must have been set by run_stats_json itself.
  EXPECT_TRUE(j[1]["est_cost"].is_null());
}

TEST(WorkList, QuestionByQuestionThenSample) {
  // Samples are counted from 0 and vary fastest: both samples of a come before the first of b.
  EXPECT_EQ(build_work_list({"a", "b"}, 2),
            (std::vector<ProbeWorkItem>{{"a", 0}, {"a", 1}, {"b", 0}, {"b", 1}}));
  EXPECT_TRUE(build_work_list({"a"}, 0).empty());
  EXPECT_TRUE(build_work_list({}, 3).empty());
}

}  // namespace
}  // namespace veltora::probe
