// One platform task against the fake platform: breakers and back-offs, the rows it writes, its
// payloads, the cost it charges, a refused model, a resumed run and a stop mid-call.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "probe/cost.h"
#include "probe/runner.h"
#include "round_fixture.h"

namespace veltora::probe {
namespace {

using nlohmann::json;
using veltora::testing::FakeAiPlatform;
namespace fake_ai = veltora::testing::fake_ai;
using test::ProbeDb;

// Has to match the base URL handed out by inputs(), /qwen/v1, plus the /chat/completions the
// adapter appends.
constexpr const char* kChatPath = "/qwen/v1/chat/completions";

// What one finished task leaves behind: its returned statistics and the payloads it sent, in
// sending order.
struct TaskRun {
  PlatformRunStats stats;
  std::vector<json> payloads;
};

// Calls probe_platform directly, without a round or registry, so the test plays the round's part:
// it makes the progress channel, runs the task on its own thread and drains the payloads
// afterwards.
class RunnerTest : public ::testing::Test {
 protected:
  // The 2 is the samples-per-question setting; it is reported and stored as given and does not
  // change the length of the work list. The closing nullopt is resume_run_id, meaning a new run.
  PlatformTaskInputs inputs(std::vector<ProbeWorkItem> work, std::string model = "qwen-plus") {
    return {db_.pool(), test::kProject, platforms::platform_by_id("qwen"), fake_.url("/qwen/v1"), "sk-test", std::move(model),
            std::move(work), 2, adapter_, std::nullopt};
  }

  TaskRun run(const PlatformTaskInputs& in, std::stop_token stop = {}) {
    auto [sender, receiver] = make_progress_channel();
    TaskRun out;
    // Runs to its end before anything is received, so the channel has to hold the payloads without
    // making the sender wait.
    out.stats = probe_platform(in, sender, pacer_, TaskTiming{Nanos(0)}, stop);
    // The sender is still in scope here, so it is let go explicitly; the loop below ends when
    // recv() returns nothing.
    sender.release();
    while (auto p = receiver.recv()) out.payloads.push_back(std::move(*p));
    return out;
  }

  // Queues one reply per status, used up in order by the calls. Error bodies carry their code, for
  // example "boom 500".
  void script(std::initializer_list<int> statuses) {
    for (int status : statuses) {
      fake_.enqueue(kChatPath, status == 200 ? fake_ai::reply(200, fake_ai::chat_body("答案"))
                                             : fake_ai::reply(status, fake_ai::error_body("boom " + std::to_string(status))));
    }
  }

  // Distinct texts, each with sample 0, so n items are n different questions.
  static std::vector<ProbeWorkItem> items(size_t n) {
    std::vector<ProbeWorkItem> work;
    for (size_t i = 0; i < n; ++i) work.push_back({"问题" + std::to_string(i), 0});
    return work;
  }

  ProbeDb db_;
  FakeAiPlatform fake_;
  std::shared_ptr<ProbeAdapter> adapter_ = std::make_shared<HttpProbeAdapter>(http::build_http_client());
  // With zero pacing and the zero back-off unit that run() passes, retries and pauses cost no
  // time.
  Pacer pacer_{test::zero_pacing()};
};

TEST_F(RunnerTest, RateLimitsAndFailuresEndInTheirStatuses) {
  // replies are what the fake returns in order, items is the length of the work list, and requests
  // is how many calls must have reached the fake. requests differs from items when a rate limit is
  // retried or a breaker ends the run early.
  struct Case {
    const char* name;
    std::vector<int> replies;
    size_t items;
    const char* status;
    uint32_t ok, failed;
    size_t requests;
  };
  // A 429 repeats the same item and is not a failed call. In the fourth case item 1 takes replies
  // 429 and 200, then item 2 meets three 429s: 2 answers, 6 requests. Without the reset the run
  // would have paused at the fifth reply. In the seventh, 429 costs a sixth request but the
  // failures still add up to five. In the last, the success splits six failures into two and four,
  // so the run completes.
  const Case cases[] = {
      {"all answered", {200, 200}, 2, kRunCompleted, 2, 0, 2},
      {"two rate limits then an answer", {429, 429, 200}, 1, kRunCompleted, 1, 0, 3},
      {"three rate limits in a row", {429, 429, 429}, 2, kRunPaused429, 0, 0, 3},
      {"a success resets the rate-limit count", {200, 429, 200, 429, 429, 429}, 4, kRunPaused429, 2, 0, 6},
      {"five server errors", {500, 502, 503, 500, 500}, 6, kRunPausedFail, 0, 5, 5},
      {"auth failures on every call", {401, 401, 401, 401}, 4, kRunFailed, 0, 4, 4},
      {"a rate limit does not restart the five", {500, 500, 429, 500, 500, 500}, 5, kRunPausedFail, 0, 5, 6},
      {"a success restarts the five", {500, 500, 200, 500, 500, 500, 500}, 7, kRunCompleted, 1, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded requests so the count below belongs to this case. The database is not
    // cleared, which is why the queries filter by run id.
    fake_.reset();
    for (int status : c.replies) script({status});
    TaskRun r = run(inputs(items(c.items)));
    EXPECT_EQ(r.stats.status, c.status);
    EXPECT_EQ(r.stats.ok_calls, c.ok);
    EXPECT_EQ(r.stats.failed_calls, c.failed);
    EXPECT_EQ(fake_.requests_to(kChatPath).size(), c.requests);
    EXPECT_EQ(db_.scalar("SELECT status FROM probe_runs WHERE id = ?", r.stats.run_id), c.status);
    // Only answered calls leave a snapshot; failed and rate-limited ones are seen in the
    // statistics alone.
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots WHERE run_id = ?", r.stats.run_id), c.ok);
    // Rate-limit answers send no payload; every other call sends one.
    size_t call_done = 0;
    for (const auto& p : r.payloads) call_done += p["event"] == "call_done";
    EXPECT_EQ(call_done, c.ok + c.failed);
    EXPECT_EQ(r.payloads.back()["event"], "platform_done");
    EXPECT_EQ(r.payloads.back()["status"], c.status);
  }
}

TEST_F(RunnerTest, AnAuthFailureIsReportedWithItsText) {
  fake_.enqueue(kChatPath, fake_ai::reply(401, fake_ai::error_body("invalid api key")));
  TaskRun r = run(inputs(items(1)));
  EXPECT_EQ(r.stats.status, kRunFailed);
  const std::string last = r.payloads.back()["lastError"];
  // rfind with position 0 tests for a prefix: the text starts with the kind of failure and then
  // carries the server's own message.
  EXPECT_EQ(last.rfind("auth failed", 0), 0u) << last;
  EXPECT_NE(last.find("invalid api key"), std::string::npos) << last;
}

TEST_F(RunnerTest, PayloadsFollowTheWorkList) {
  const std::string long_question = "这是一个由三十个汉字组成的问题文本用于检查截断是否按字符而不是按字节进行";
  // 36 characters of 3 bytes each, 108 bytes, so a cut by bytes and a cut by characters give
  // clearly different results.
  ASSERT_EQ(long_question.size(), 36u * 3);
  script({200, 500, 200, 200});
  // Two questions with two samples each, in work list order; the second call, sample 1 of the long
  // question, gets the 500.
  PlatformTaskInputs in = inputs({{long_question, 0}, {long_question, 1}, {"短", 0}, {"短", 1}});
  TaskRun r = run(in);

  // One platform_start, four call_done and one platform_done.
  ASSERT_EQ(r.payloads.size(), 6u);
  // questions counts the four work items here, not the two distinct texts, unlike question_count
  // in the run row.
  EXPECT_EQ(r.payloads[0], (json{{"event", "platform_start"}, {"platform", "qwen"}, {"questions", 4}, {"samples", 2},
                                 {"totalCalls", 4}, {"isResume", false}}));
  const json first = r.payloads[1];
  // The first 24 characters, 72 bytes. Cutting at 24 bytes would leave 8 characters.
  EXPECT_EQ(first["question"], "这是一个由三十个汉字组成的问题文本用于检查截断是");
  // Pins the number of fields, so adding one to the payload without updating the test fails.
  EXPECT_EQ(first.size(), 12u);
  for (size_t i = 1; i <= 4; ++i) {
    const json& p = r.payloads[i];
    EXPECT_EQ(p["event"], "call_done");
    // questionIndex is the 1-based position in the work list: it reaches 4 although there are two
    // questions.
    EXPECT_EQ(p["questionIndex"], i);
    EXPECT_EQ(p["questionTotal"], 4);
    EXPECT_EQ(p["totalCalls"], 4);
    // Stored sample indexes 0 and 1 are shown as 1 and 2, so calls 1 to 4 give 1, 2, 1, 2.
    EXPECT_EQ(p["sample"], (i - 1) % 2 + 1);
    EXPECT_EQ(p["samples"], 2);
    // The counters are running totals that already include the call being reported, so after call
    // i they add up to i.
    EXPECT_EQ(p["okCalls"].get<uint32_t>() + p["failedCalls"].get<uint32_t>(), i);
  }
  EXPECT_EQ(r.payloads[2]["lastError"].get<std::string>().rfind("http 500", 0), 0u);
  EXPECT_EQ(r.payloads[3]["lastError"], "");  // a success after a failure
  // The closing payload still names the error of call 2, although calls 3 and 4 succeeded: a
  // success empties lastError in its own payload but does not erase it for the summary.
  EXPECT_EQ(r.payloads[5], (json{{"event", "platform_done"}, {"platform", "qwen"}, {"status", "completed"},
                                 {"okCalls", 3}, {"failedCalls", 1}, {"lastError", r.payloads[2]["lastError"]}}));
}

TEST_F(RunnerTest, StoresRunAndAnswerRows) {
  // The pool already knows this question with the type 品类, which the snapshot must store as
  // category.
  db_.pool().execute(
      "INSERT INTO question_pool (id, project_id, question, category, question_type, enabled, created_at, updated_at) "
      "VALUES ('q-cat', 'p1', '品类问题', 'general', '品类', 1, 1, 1)");
  // The links appear as b then a, so the citation check below can tell sorted order from order of
  // appearance.
  fake_.enqueue(kChatPath, fake_ai::reply(200, fake_ai::chat_body("见 https://b.example/2 与 https://a.example/1", 1000, 2000)));
  fake_.enqueue(kChatPath, fake_ai::reply(200, fake_ai::chat_body("无链接", 500, 700)));
  fake_.enqueue(kChatPath, fake_ai::reply(200, fake_ai::chat_body("新问题回答", 0, 1)));
  TaskRun r = run(inputs({{"品类问题", 0}, {"品类问题", 1}, {"池外问题", 0}}, "qwen-max"));

  ASSERT_EQ(r.stats.status, kRunCompleted);
  // question_count is 2 because two samples share a question. Tokens are summed over the three
  // calls: 1000 + 500 + 0 in and 2000 + 700 + 1 out.
  EXPECT_EQ(db_.scalar("SELECT provider || '|' || model || '|' || web_variant || '|' || sample_count || '|' || "
                       "question_count || '|' || total_tokens_in || '|' || total_tokens_out FROM probe_runs WHERE id = ?",
                       r.stats.run_id),
            "qwen|qwen-max|enable_search=true|2|2|1500|2701");
  EXPECT_NE(db_.scalar("SELECT finished_at FROM probe_runs WHERE id = ?", r.stats.run_id), "");
  // (1500 x 0.8 + 2701 x 2) / 1e6 = 0.006602 -> 0.007
  EXPECT_DOUBLE_EQ(r.stats.est_cost, 0.007);
  EXPECT_EQ(db_.scalar("SELECT estimated_cost FROM probe_runs WHERE id = ?", r.stats.run_id), "0.007");
  EXPECT_EQ(r.stats.prompt_tokens, 1500u);
  EXPECT_EQ(r.stats.completion_tokens, 2701u);

  // Citations come out sorted, and the usage keys are alphabetical because nlohmann's default
  // object is ordered by key. The final 1 means raw_json is NULL.
  EXPECT_EQ(db_.scalar("SELECT question_id || '|' || question_text || '|' || question_type || '|' || sample_index || '|' "
                       "|| content || '|' || citations || '|' || usage_json || '|' || (raw_json IS NULL) "
                       "FROM answer_snapshots WHERE run_id = ? AND sample_index = 0 AND question_id = 'q-cat'",
                       r.stats.run_id),
            "q-cat|品类问题|category|0|见 https://b.example/2 与 https://a.example/1|"
            "[\"https://a.example/1\",\"https://b.example/2\"]|{\"completion_tokens\":2000,\"prompt_tokens\":1000}|1");
  EXPECT_EQ(db_.scalar("SELECT citations FROM answer_snapshots WHERE content = '无链接'"), "[]");
  // A question outside the pool is added to it (type brand) and filed under its new id.
  const std::string new_id = db_.scalar("SELECT id FROM question_pool WHERE question = '池外问题'");
  ASSERT_FALSE(new_id.empty());
  EXPECT_EQ(db_.scalar("SELECT question_type FROM answer_snapshots WHERE question_id = ?", new_id), "brand");
}

TEST_F(RunnerTest, WithoutUsageOnlyTheAnsweredCallsAreCharged) {
  // A valid answer without a usage block, so the token totals stay 0 and the cost has to come from
  // the catalogue estimate.
  const std::string no_usage = R"({"choices":[{"message":{"content":"没有用量"}}]})";
  fake_.enqueue(kChatPath, fake_ai::reply(200, no_usage));
  fake_.enqueue(kChatPath, fake_ai::reply(200, no_usage));
  fake_.enqueue(kChatPath, fake_ai::reply(500, fake_ai::error_body("x")));
  TaskRun r = run(inputs(items(3)));
  EXPECT_EQ(r.stats.status, kRunCompleted);
  EXPECT_EQ(r.stats.prompt_tokens + r.stats.completion_tokens, 0u);
  // The estimate is taken for two calls with one sample each. The third item failed and must not
  // be charged, although the work list had three.
  EXPECT_DOUBLE_EQ(r.stats.est_cost, estimate_platform_cost(*platforms::platform_by_id("qwen"), 2, 1).est_cost);

  // Every call failing costs nothing, however long the work list.
  fake_.reset();
  script({401, 401, 401, 401});
  TaskRun failed = run(inputs(items(4)));
  EXPECT_EQ(failed.stats.status, kRunFailed);
  // The estimate follows answered calls, so zero answers give exactly 0, not the price of four
  // planned calls.
  EXPECT_EQ(failed.stats.est_cost, 0.0);
  EXPECT_EQ(db_.scalar("SELECT estimated_cost FROM probe_runs WHERE id = ?", failed.stats.run_id), "0.0");
}

TEST_F(RunnerTest, EmbeddingModelsAreRefusedBeforeAnyCall) {
  // Mixed capitals such as BGE and Embed must be caught too, so the check ignores case.
  for (const char* model : {"BGE-large-zh", "text-embedding-v3", "Embed-v2", "m2v-base", "gte-rerank"}) {
    EXPECT_TRUE(non_chat_model_refusal(*platforms::platform_by_id("wenxin"), model).has_value()) << model;
  }
  // myembedx contains embed in the middle of a word and is still accepted, so a plain substring
  // search would refuse too much.
  for (const char* model : {"myembedx", "ernie-5.1", "qwen-plus"}) {
    EXPECT_FALSE(non_chat_model_refusal(*platforms::platform_by_id("wenxin"), model).has_value()) << model;
  }

  TaskRun r = run(inputs(items(3), "BGE-m3"));
  const std::string message =
      "通义千问（百炼） 配置的模型「BGE-m3」是向量化/检索类模型，不能用于对话探测——请到「设置」页把 通义千问（百炼） "
      "的模型换成对话模型（如 ernie-5.1）";
  EXPECT_EQ(r.stats.status, kRunFailed);
  // The three items count as failed although none was sent, so the totals still account for the
  // work list.
  EXPECT_EQ(r.stats.failed_calls, 3u);
  EXPECT_TRUE(fake_.requests().empty());
  // The refusal comes after the run row is opened, so it stays visible as a failed run with no
  // cost.
  EXPECT_EQ(db_.scalar("SELECT status || '|' || estimated_cost FROM probe_runs WHERE id = ?", r.stats.run_id),
            "failed|0.0");
  // No call_done is sent between start and done; the refusal text travels in lastError of the
  // closing payload.
  ASSERT_EQ(r.payloads.size(), 2u);
  EXPECT_EQ(r.payloads[0]["event"], "platform_start");
  EXPECT_EQ(r.payloads[1], (json{{"event", "platform_done"}, {"platform", "qwen"}, {"status", "failed"}, {"okCalls", 0},
                                 {"failedCalls", 3}, {"lastError", message}}));
}

TEST_F(RunnerTest, AnEmptyWorkListStillOpensAndClosesARun) {
  TaskRun r = run(inputs({}));
  // No answers and no failures count as completed; failed is for runs like the auth case above,
  // where calls were made and none succeeded.
  EXPECT_EQ(r.stats.status, kRunCompleted);
  EXPECT_EQ(db_.scalar("SELECT status || '|' || question_count FROM probe_runs WHERE id = ?", r.stats.run_id),
            "completed|0");
  ASSERT_EQ(r.payloads.size(), 2u);
  EXPECT_EQ(r.payloads[0]["totalCalls"], 0);
  EXPECT_EQ(r.payloads[1]["status"], "completed");
}

TEST_F(RunnerTest, AResumedRunAddsToTheExistingRow) {
  // A paused run with totals of 100, 200 and 0.5 and a finish time of 20, so each value shows
  // whether resuming adds to it, keeps it or replaces it.
  db_.pool().execute(
      "INSERT INTO probe_runs (id, project_id, provider, model, web_variant, sample_count, question_count, status, "
      "total_tokens_in, total_tokens_out, estimated_cost, created_at, finished_at) "
      "VALUES ('run-old', 'p1', 'qwen', 'qwen-plus', 'enable_search=true', 2, 5, 'paused_429', 100, 200, 0.5, 10, 20)");
  script({200});
  // Sample 3 lies beyond the configured two samples; a resumed item keeps the index it is given
  // and is not renumbered.
  PlatformTaskInputs in = inputs({{"缺的问题", 3}});
  in.resume_run_id = "run-old";
  TaskRun r = run(in);

  EXPECT_EQ(r.stats.run_id, "run-old");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs"), 1);
  // The new call adds 12 and 34 tokens to 100 and 200. Its price, (12 x 0.8 + 34 x 2) / 1e6, is
  // below 0.0001 and vanishes in rounding to three decimals, so the cost stays 0.5. The finish
  // time is written anew.
  EXPECT_EQ(db_.scalar("SELECT status || '|' || total_tokens_in || '|' || total_tokens_out || '|' || estimated_cost || "
                       "'|' || (finished_at > 20) FROM probe_runs"),
            "completed|112|234|0.5|1");
  EXPECT_EQ(db_.scalar("SELECT sample_index FROM answer_snapshots WHERE run_id = 'run-old'"), "3");
  EXPECT_EQ(r.payloads[0]["isResume"], true);
  // Sample index 3 is shown as 4, the same 1-based display as in a new run.
  EXPECT_EQ(r.payloads[1]["sample"], 4);
  EXPECT_EQ(r.payloads[1]["isResume"], true);
}

TEST_F(RunnerTest, AStopEndsTheCallInFlightAndKeepsEarlierAnswers) {
  script({200});
  fake_.enqueue(kChatPath, fake_ai::slow(std::chrono::seconds(60), fake_ai::reply(200, fake_ai::chat_body("迟到"))));
  std::stop_source stop;
  std::thread canceller([&] {
    // The second request means the first answer is already handled and the slow call is in flight,
    // so the stop hits a waiting request and not the gap between calls.
    fake_.wait_for_requests(2, std::chrono::seconds(30));
    stop.request_stop();
  });
  PlatformTaskInputs in = inputs(items(3));
  auto [sender, receiver] = make_progress_channel();
  // Runs on the test thread, so another thread has to request the stop. The exception must come
  // well before the 60 seconds of the slow reply.
  EXPECT_THROW(probe_platform(in, sender, pacer_, TaskTiming{Nanos(0)}, stop.get_token()), ProbeTaskAborted);
  // A std::thread destroyed while joinable ends the process, so nothing before this line may leave
  // the test early; EXPECT_THROW carries on after a failure.
  canceller.join();
  // The stopped run is finished as cancelled, like a run that ended any other way.
  EXPECT_EQ(db_.scalar("SELECT status || '|' || (finished_at IS NULL) FROM probe_runs"), "cancelled|0");
  // The first item's answer survives, the second was cut off and the third was never asked.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots"), 1);
}

TEST_F(RunnerTest, BackOffSleepsAreCutShortByAStop) {
  // One 429 is below the three that pause a run, so the task goes into its back-off before trying
  // the item again.
  fake_.enqueue(kChatPath, fake_ai::reply(429, fake_ai::error_body("slow down")));
  std::stop_source stop;
  std::thread canceller([&] {
    // Returns when the request arrives, perhaps before its reply has been read. The stop stays
    // set, so a back-off that begins later sees it as well.
    fake_.wait_for_requests(1, std::chrono::seconds(30));
    stop.request_stop();
  });
  auto [sender, receiver] = make_progress_channel();
  // A back-off of an hour: only the stop can end it.
  EXPECT_THROW(probe_platform(inputs(items(1)), sender, pacer_, TaskTiming{std::chrono::hours(1)}, stop.get_token()),
               ProbeTaskAborted);
  canceller.join();
}

}  // namespace
}  // namespace veltora::probe
