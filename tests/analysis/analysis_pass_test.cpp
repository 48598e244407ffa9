// The analysis pass against a real database file and the fake AI platform.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "analysis/analysis_fixture.h"
#include "analysis/analysis_pass.h"
#include "database/repos/answer_snapshots.h"
#include "fakes/fake_ai_platform.h"
#include "support/test_support.h"

// Each test stores projects, runs and answers in a temporary database, calls
// analyze_pending_snapshots, then reads analysis_results with SQL and looks at the requests the
// fake platform recorded. Without a stored key the verdicts come from the heuristic; after
// use_model the stored base URL leads the pass to the fake, whose replies are queued with enqueue
// or made by a handler set with on. Removing rows from analysis_results makes their answers
// pending again. The concurrency tests hold requests back in a gate, or run two passes at once,
// one of them in a child process started with this process's environment.
extern char** environ;

namespace {

using veltora::analysis::analyze_pending_snapshots;
using veltora::db::count_pending_snapshots;
using veltora::analysis::test::AnalysisDb;
using veltora::testing::FakeAiPlatform;
using veltora::testing::ScopedEnv;
using veltora::testing::ScriptedReply;
namespace fake_ai = veltora::testing::fake_ai;

// The base URL stored by use_model ends in /deepseek/v1 and the model call adds /chat/completions,
// so replies must be scripted, and requests looked up, under the joined path.
constexpr const char* kChatPath = "/deepseek/v1/chat/completions";

// Puts the JSON behind a line of prose and inside a code fence, so a verdict counts as the model's
// only if the pass can dig the object out of the surrounding text.
std::string verdict_reply(const std::string& json_text) {
  return fake_ai::chat_body("结论如下：\n```json\n" + json_text + "\n```");
}

class AnalysisPass : public ::testing::Test {
 protected:
  AnalysisDb db_;
  FakeAiPlatform fake_;
  // Starts each test with no setting, so a value in the caller's shell can't change the
  // parallelism. Tests that need a certain number put their own ScopedEnv on top.
  ScopedEnv concurrency_{"CV_ANALYZE_CONCURRENCY", std::nullopt};

  // The blanks around the key are deliberate: the request test expects "Bearer sk-parser", so the
  // key has to be trimmed somewhere before it is sent.
  void use_model() { db_.set_key("deepseek", "  sk-parser  ", fake_.url("/deepseek/v1"), "judge-1"); }

  // Orders by the rowid of the answer, not of the verdict, so rows[i] belongs to the i-th answer
  // added even when verdicts were stored in another sequence.
  std::vector<std::string> details_rows() {
    std::vector<std::string> out;
    auto conn = db_.pool().acquire();
    auto st = conn->prepare(
        "SELECT a.details_json FROM analysis_results a JOIN answer_snapshots s ON s.id = a.snapshot_id "
        "ORDER BY s.rowid");
    while (st.step()) out.push_back(st.text(0));
    return out;
  }
};

TEST_F(AnalysisPass, HeuristicRowsWithoutAnyParserKey) {
  db_.add_project("p1", "ABC", R"(["ABC Tech"])", R"(["XYZ"])");
  db_.add_project("p2", "Other");
  auto run1 = db_.add_run("p1", "qwen", 10);
  auto run2 = db_.add_run("p2", "kimi", 10);
  // The brand follows a competitor and a three-byte character, which makes rank and position easy
  // to tell apart from their trivial values. The full stop after the link must not become part of
  // the URL.
  auto a1 = db_.add_answer(run1, "XYZ 好 ABC，见 https://a.example/x。");
  db_.add_answer(run2, "没有提到");

  EXPECT_EQ(count_pending_snapshots(db_.pool()), 2);
  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), 50), 2u);
  EXPECT_EQ(count_pending_snapshots(db_.pool()), 0);
  EXPECT_TRUE(fake_.requests().empty());

  auto rows = details_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Positions are byte offsets in UTF-8: "XYZ" takes 0 to 2, a space 3, 好 4 to 6, a space 7, so
  // ABC starts at 8. Counted in characters it would be 6.
  EXPECT_EQ(rows[0],
            R"({"aspects":{"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"},)"
            R"("first_seen":[{"pos":0,"tag":"competitor:XYZ"},{"pos":8,"tag":"brand:ABC"}],"method":"heuristic"})");
  EXPECT_EQ(db_.scalar("SELECT brand_mentioned FROM analysis_results WHERE snapshot_id = '" + a1 + "'"), 1);
  // One competitor is seen before the brand, so the brand ranks second.
  EXPECT_EQ(db_.scalar("SELECT mention_rank FROM analysis_results WHERE snapshot_id = '" + a1 + "'"), 2);
  EXPECT_EQ(db_.text("SELECT sentiment FROM analysis_results WHERE snapshot_id = '" + a1 + "'"), "neutral");
  EXPECT_EQ(db_.text("SELECT cited_urls FROM analysis_results WHERE snapshot_id = '" + a1 + "'"),
            R"(["https://a.example/x"])");
  EXPECT_EQ(db_.text("SELECT details_json FROM analysis_results WHERE snapshot_id <> '" + a1 + "'"),
            R"({"aspects":{"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"},)"
            R"("first_seen":[],"method":"heuristic"})");
  // An answer without any mention also got a row, so a second pass finds nothing left to do.
  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), 50), 0u);
}

TEST_F(AnalysisPass, ModelVerdictsAndTheRequestTheyCameFrom) {
  use_model();
  db_.add_project("p1", "ABC", "[]", R"(["XYZ","QQ"])");
  auto run = db_.add_run("p1", "qwen", 10);
  auto a1 = db_.add_answer(run, "XYZ 先出现，然后是 ABC。");
  // The verdict contradicts the heuristic on purpose: the text does contain ABC, so a stored 0 for
  // brand_mentioned can only come from the model.
  fake_.enqueue(kChatPath, fake_ai::reply(200, verdict_reply(
                                                   R"({"mentioned":false,"sentiment":"positive","competitors":["XYZ"],)"
                                                   R"("evidence":"ABC 很好","aspects":{"price":"positive"}})")));

  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), 50), 1u);
  auto rows = details_rows();
  ASSERT_EQ(rows.size(), 1u);
  // The aspects are kept as the model gave them, with price alone; the "unknown" entries of
  // heuristic rows are not filled in.
  EXPECT_EQ(rows[0],
            R"({"aspects":{"price":"positive"},"competitors":["XYZ"],"evidence":"ABC 很好","method":"llm",)"
            R"("parser":"deepseek"})");
  // The model said "not mentioned" without a rank: the heuristic rank stays.
  EXPECT_EQ(db_.scalar("SELECT brand_mentioned FROM analysis_results"), 0);
  EXPECT_EQ(db_.scalar("SELECT mention_rank FROM analysis_results"), 2);
  EXPECT_EQ(db_.text("SELECT sentiment FROM analysis_results"), "positive");

  auto seen = fake_.requests_to(kChatPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-parser");
  auto body = seen[0].body_json();
  EXPECT_EQ(body["model"], "judge-1");
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_EQ(body["temperature"], 0.2);
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  std::string prompt = body["messages"][0]["content"];
  EXPECT_TRUE(prompt.starts_with("你是 GEO 监测的解析引擎。"));
  // The answer text comes last in the prompt, after the brand and the competitors joined with 、.
  EXPECT_TRUE(prompt.ends_with("品牌=\"ABC\"，竞品名单=XYZ、QQ。\n\n回答文本：\nXYZ 先出现，然后是 ABC。")) << prompt;
}

TEST_F(AnalysisPass, FailedModelCallsFallBackToTheHeuristicOneByOne) {
  use_model();
  db_.add_project("p1", "ABC");
  auto run = db_.add_run("p1", "qwen", 10);
  for (int i = 0; i < 10; ++i) db_.add_answer(run, "ABC 第 " + std::to_string(i) + " 条");
  // Atomic because several requests may be handled at the same time on the fake's threads.
  std::atomic<int> calls{0};
  fake_.on(kChatPath, [&](const veltora::testing::RecordedRequest&) {
    // With parallel calls the fourth or seventh request can belong to any answer, so the test
    // counts rows per method instead of checking particular ones.
    int n = ++calls;
    if (n == 4) return fake_ai::reply(500, fake_ai::error_body("boom"));
    // A successful status with no JSON in the text must fall back just like the 500 does.
    if (n == 7) return fake_ai::reply(200, fake_ai::chat_body("抱歉，无法判断"));
    return fake_ai::reply(200, verdict_reply(R"({"mentioned":true,"rank":1})"));
  });

  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), -1), 10u);
  // Ten answers and ten calls: a failed call is not tried again. Two of them fail, which leaves 8
  // model rows and 2 heuristic ones.
  EXPECT_EQ(calls.load(), 10);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results WHERE details_json LIKE '%\"method\":\"llm\"%'"), 8);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results WHERE details_json LIKE '%\"method\":\"heuristic\"%'"),
            2);
}

TEST_F(AnalysisPass, LimitsBindUnchanged) {
  db_.add_project("p1", "ABC");
  auto run = db_.add_run("p1", "qwen", 10);
  for (int i = 0; i < 5; ++i) db_.add_answer(run, "answer");
  // Zero means no rows, not "no limit". SQLite treats a negative LIMIT as unbounded, so of 5
  // answers the calls take 0, then 2, then the remaining 3.
  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), 0), 0u);
  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), 2), 2u);
  EXPECT_EQ(count_pending_snapshots(db_.pool()), 3);
  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), -7), 3u);
}

// A missing project row gives the default brand; unreadable name lists count as empty.
TEST_F(AnalysisPass, ProjectContextDefaults) {
  // One element that is no string discards the whole competitor list. If only the 3 were dropped,
  // XYZ would still precede ABC and the brand would rank 2.
  db_.add_project("p1", "ABC", "not json", R"(["XYZ", 3])");
  auto run = db_.add_run("p1", "qwen", 10);
  db_.add_answer(run, "XYZ 与 ABC");
  analyze_pending_snapshots(db_.pool(), 10);
  EXPECT_EQ(db_.scalar("SELECT mention_rank FROM analysis_results"), 1);  // XYZ is not a competitor here
}

// The fake holds every request until `n` are in flight at once (or a generous time has passed, so a
// fault fails the test instead of hanging it), so the peak it sees is exactly the pass's parallelism.
struct InFlightGate {
  // Guards the counters and the flag below. The tests set target before they register the handler,
  // so no request can be running at that moment.
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0;
  int peak = 0;
  int target = 0;
  bool open = false;  // once the target was reached, nobody waits any more

  // Counts the request in, raises the peak, waits for the gate, lingers briefly and counts itself
  // out. The lock is released while waiting and sleeping, since otherwise requests could never
  // overlap.
  ScriptedReply handle() {
    std::unique_lock lock(mu);
    ++in_flight;
    peak = std::max(peak, in_flight);
    // The flag stays set, because the last requests of a pass may be fewer than the target and
    // would otherwise wait for company that never comes.
    if (in_flight >= target) open = true;
    cv.notify_all();
    // After a timeout the request is answered all the same; the peak is then below the target and
    // the test's check on it fails.
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return open; });
    lock.unlock();
    // Staying counted a little longer after the gate opens gives a request beyond the limit time
    // to arrive and push the peak above the target.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    --in_flight;
    return fake_ai::reply(200, verdict_reply(R"({"mentioned":true})"));
  }
  // Read under the lock: the fake's threads write it, and the sockets between them and us order
  // nothing the race checker can see.
  int seen_peak() {
    std::lock_guard lock(mu);
    return peak;
  }
};

TEST_F(AnalysisPass, NeverMoreRequestsInFlightThanTheConcurrency) {
  use_model();
  db_.add_project("p1", "ABC");
  db_.add_project("p2", "DEF");
  for (const char* p : {"p1", "p2"}) {
    auto run = db_.add_run(p, "qwen", 10);
    for (int i = 0; i < 12; ++i) db_.add_answer(run, "answer");
  }
  for (int n : {3, 16}) {
    SCOPED_TRACE(n);
    ScopedEnv env("CV_ANALYZE_CONCURRENCY", std::to_string(n));
    InFlightGate gate;
    // Each project has 12 answers. With 16 allowed the peak must be exactly 12, not 16, so the
    // second project's answers may not start while the first project's are still being judged.
    gate.target = std::min(n, 12);
    fake_.on(kChatPath, [&](const veltora::testing::RecordedRequest&) { return gate.handle(); });
    EXPECT_EQ(analyze_pending_snapshots(db_.pool(), -1), 24u);
    EXPECT_EQ(gate.seen_peak(), gate.target);
    // Makes all 24 answers pending again for the next value of n.
    db_.pool().execute("DELETE FROM analysis_results");
  }
}

TEST_F(AnalysisPass, TwoPassesAtOnceStoreOneRowPerAnswer) {
  use_model();
  db_.add_project("p1", "ABC");
  auto run = db_.add_run("p1", "qwen", 10);
  for (int i = 0; i < 30; ++i) db_.add_answer(run, "ABC " + std::to_string(i));
  fake_.on(kChatPath, [](const veltora::testing::RecordedRequest&) {
    // The short delay keeps one pass busy long enough for the other to overlap with it.
    return fake_ai::slow(std::chrono::milliseconds(10), fake_ai::reply(200, verdict_reply(R"({"mentioned":true})")));
  });
  uint64_t first = 0, second = 0;
  std::thread a([&] { first = analyze_pending_snapshots(db_.pool(), -1); });
  std::thread b([&] { second = analyze_pending_snapshots(db_.pool(), -1); });
  a.join();
  b.join();
  // The threads write plain variables, so these may be read only after both joins. The split
  // between the passes is open, but no answer may be counted twice.
  EXPECT_EQ(first + second, 30u);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results"), 30);
  EXPECT_EQ(db_.scalar("SELECT COUNT(DISTINCT snapshot_id) FROM analysis_results"), 30);
  // Thirty requests for thirty answers: passes within one process must not even judge the same
  // answer twice, let alone store it twice.
  EXPECT_EQ(fake_.requests_to(kChatPath).size(), 30u);
}

// A second process on the same database file: the child half of the test below.
TEST(AnalysisPassChild, RunsOnePassWhenAsked) {
  // Without the variable the test skips itself, so a normal run of the whole binary does no second
  // pass.
  const char* path = std::getenv("VELTORA_ANALYSIS_CHILD_DB");
  if (!path) GTEST_SKIP() << "only run as the second process of TwoProcessesStoreOneRowPerAnswer";
  auto pool = veltora::db::DbPool::open(veltora::db::PoolOptions::read_write(path));
  std::printf("child stored %llu\n", static_cast<unsigned long long>(analyze_pending_snapshots(pool, -1)));
}

TEST_F(AnalysisPass, TwoProcessesStoreOneRowPerAnswer) {
  use_model();
  db_.add_project("p1", "ABC");
  auto run = db_.add_run("p1", "qwen", 10);
  for (int i = 0; i < 60; ++i) db_.add_answer(run, "ABC " + std::to_string(i));
  // Each process has at most 5 requests in flight; the fake holds them all until it sees more than
  // 5 at once, so both processes are judging the same pending answers when the inserts begin.
  ScopedEnv five("CV_ANALYZE_CONCURRENCY", "5");
  InFlightGate gate;
  // One more than a single process may have in flight, so the gate can open early only when both
  // processes have sent requests.
  gate.target = 6;
  fake_.on(kChatPath, [&](const veltora::testing::RecordedRequest&) { return gate.handle(); });

  ScopedEnv child_db("VELTORA_ANALYSIS_CHILD_DB", db_.db_path().string());
  std::string filter = "--gtest_filter=AnalysisPassChild.RunsOnePassWhenAsked";
  // Linux's link to the running executable, so the child is this same test binary, narrowed by the
  // filter to one test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // argv needs writable strings, so both are named std::string objects that live past the spawn.
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  // environ is read here, after the ScopedEnv objects were set, so the child inherits the database
  // path, the limit of 5 and the fixture's own variables.
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
  uint64_t here = analyze_pending_snapshots(db_.pool(), -1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Timing decides how the 60 answers are shared out, so only the upper bound is checked here and
  // the exact total is taken from the table.
  EXPECT_LE(here, 60u);
  EXPECT_GT(gate.seen_peak(), 5);  // both processes had requests in flight together
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results"), 60);
  EXPECT_EQ(db_.scalar("SELECT COUNT(DISTINCT snapshot_id) FROM analysis_results"), 60);
  EXPECT_EQ(count_pending_snapshots(db_.pool()), 0);
}

}  // namespace

namespace {

// Verdicts are written in batches; one verdict the database refuses must not take its batch down.
TEST_F(AnalysisPass, ARefusedVerdictCostsOnlyItself) {
  db_.add_project("p1", "ABC");
  auto run = db_.add_run("p1", "qwen", 10);
  std::vector<std::string> answers;
  for (int i = 0; i < 450; ++i) answers.push_back(db_.add_answer(run, i % 2 ? "ABC 很好" : "没有提到"));
  const std::string refused = answers[321];
  // RAISE(ABORT) undoes only the failing INSERT and leaves the surrounding transaction open, so
  // the other rows written with it can still be committed.
  db_.pool().execute("CREATE TRIGGER refuse BEFORE INSERT ON analysis_results WHEN NEW.snapshot_id = '" + refused +
                     "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  uint64_t stored = analyze_pending_snapshots(db_.pool(), -1);
  // Both streams are searched, so the test does not depend on which of them a message goes to.
  std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored, 449u);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results"), 449);
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM analysis_results WHERE snapshot_id = '" + refused + "'"), 0);
  EXPECT_NE(out.find("[Analysis] 快照 " + refused + " 写入失败"), std::string::npos) << out;
  EXPECT_NE(out.find("[Analysis] 本轮解析完成：共 449 条"), std::string::npos) << out;
}

TEST_F(AnalysisPass, ProgressLinesEveryFiftyRowsThenTheTotal) {
  db_.add_project("p1", "ABC");
  db_.add_project("p2", "DEF");
  // Neither project reaches 100 alone, so the second progress line shows that the count runs on
  // across projects.
  for (const char* p : {"p1", "p2"}) {
    auto run = db_.add_run(p, "qwen", 10);
    for (int i = 0; i < 60; ++i) db_.add_answer(run, "answer");
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(analyze_pending_snapshots(db_.pool(), -1), 120u);
  std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // The captured streams are joined end to end, so comparing positions gives the print order for
  // lines of the same stream.
  auto at = [&](const std::string& s) { return out.find(s); };
  ASSERT_NE(at("[Analysis] 补析进度：已入库 50 条"), std::string::npos) << out;
  ASSERT_NE(at("[Analysis] 补析进度：已入库 100 条"), std::string::npos) << out;
  ASSERT_NE(at("[Analysis] 本轮解析完成：共 120 条"), std::string::npos) << out;
  EXPECT_LT(at("已入库 50 条"), at("已入库 100 条"));
  EXPECT_LT(at("已入库 100 条"), at("共 120 条"));
  // 120 stored rows pass 50 and 100 but not 150, and the remaining 20 appear only in the total.
  EXPECT_EQ(at("已入库 150 条"), std::string::npos);
}

}  // namespace
