// AI generations and their cancellation: the registry, the token's wake-up, and ai_generate_cancel
// as the page calls it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/groups.h"
#include "process/ai_tasks.h"
#include "router/command_router.h"

namespace veltora {
namespace {

using nlohmann::json;

// ai_generate_cancel through a router whose tasks run inline.
json cancel(const std::string& task_id, AnswerKind* kind = nullptr) {
  CommandRouter router({shell_commands()}, nullptr, [](std::function<void()> f) { f(); });
  CommandAnswer answer;
  CommandCall call;
  call.name = "ai_generate_cancel";
  call.payload = json_payload({{"taskId", task_id}});
  call.responder = Responder([&](CommandAnswer a) { answer = std::move(a); });
  EXPECT_TRUE(router.route(call));
  if (kind) *kind = answer.kind;
  return json::parse(answer.body);
}

TEST(AiTasks, CancelReachesARunningGenerationOnce) {
  auto token = std::make_shared<AiCancelToken>();
  AiTaskEntry entry("gen-1", token);
  EXPECT_EQ(cancel("never-used"), "任务不存在或已结束");
  AnswerKind kind{};
  EXPECT_EQ(cancel("gen-1", &kind), nullptr);
  EXPECT_EQ(kind, AnswerKind::Ok);
  EXPECT_TRUE(token->cancelled());
  EXPECT_EQ(cancel("gen-1"), "任务不存在或已结束");
}

TEST(AiTasks, EntryIsRemovedWhenTheGenerationEnds) {
  auto token = std::make_shared<AiCancelToken>();
  { AiTaskEntry entry("gen-2", token); }
  EXPECT_EQ(cancel("gen-2"), "任务不存在或已结束");
  EXPECT_FALSE(token->cancelled());
}

TEST(AiTasks, SecondRegistrationUnderOneIdReplacesTheFirst) {
  auto first = std::make_shared<AiCancelToken>();
  auto second = std::make_shared<AiCancelToken>();
  auto entry_first = std::make_unique<AiTaskEntry>("same", first);
  auto entry_second = std::make_unique<AiTaskEntry>("same", second);
  EXPECT_EQ(cancel("same"), nullptr);
  EXPECT_FALSE(first->cancelled());
  EXPECT_TRUE(second->cancelled());

  // The earlier run ending leaves the later run's entry in place; the later run ending removes it.
  auto third = std::make_shared<AiCancelToken>();
  auto fourth = std::make_shared<AiCancelToken>();
  auto a = std::make_unique<AiTaskEntry>("shared", third);
  auto b = std::make_unique<AiTaskEntry>("shared", fourth);
  a.reset();
  EXPECT_EQ(cancel("shared"), nullptr);
  EXPECT_TRUE(fourth->cancelled());
  EXPECT_FALSE(third->cancelled());

  auto fifth = std::make_shared<AiCancelToken>();
  auto sixth = std::make_shared<AiCancelToken>();
  auto c = std::make_unique<AiTaskEntry>("shared", fifth);
  auto d = std::make_unique<AiTaskEntry>("shared", sixth);
  d.reset();
  EXPECT_EQ(cancel("shared"), "任务不存在或已结束");
  c.reset();
  EXPECT_FALSE(fifth->cancelled());
}

TEST(AiTasks, TheEmptyTextIsATaskId) {
  auto token = std::make_shared<AiCancelToken>();
  AiTaskEntry entry("", token);
  EXPECT_EQ(cancel(""), nullptr);
  EXPECT_TRUE(token->cancelled());
  EXPECT_EQ(cancel(""), "任务不存在或已结束");
}

TEST(AiTasks, SleepEndsAtOnceWhenCancelled) {
  auto token = std::make_shared<AiCancelToken>();
  auto sleeper = std::async(std::launch::async, [&] { return token->sleep_for(std::chrono::hours(1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  token->cancel();
  EXPECT_FALSE(sleeper.get());  // woke early, reporting the cancel
  EXPECT_FALSE(token->sleep_for(std::chrono::hours(1)));  // already cancelled: no wait at all
}

// A cancel racing with the generation arming its waker is never lost: either the arm call sees the
// flag, or the cancel calls the freshly stored waker.
TEST(AiTasks, NoWakeUpIsLostBetweenArmingAndCancelling) {
  for (int round = 0; round < 2000; ++round) {
    auto token = std::make_shared<AiCancelToken>();
    std::atomic<bool> woken{false};
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go.load()) {
      }
      token->cancel();
    });
    go = true;
    bool seen = token->arm_waker([&] { woken = true; });
    canceller.join();
    ASSERT_TRUE(seen || woken.load()) << "round " << round;
  }
}

}  // namespace
}  // namespace veltora
