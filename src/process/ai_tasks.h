#pragma once
// Running AI generations and their cancel tokens. A generation registers its front-end task id at its
// start and removes it at its end; `ai_generate_cancel` removes the entry and cancels its token.
//
// Generation side:
//   auto token = std::make_shared<AiCancelToken>();
//   AiTaskEntry entry(task_id, token);                 // registers now, removes on scope exit
//   if (token->cancelled()) throw CommandError("已取消生成");
//   ... before each wait:  if (token->arm_waker([&] { request.abort(); })) -> cancelled, stop
//   ... or sleep:          if (!token->sleep_for(delay)) -> cancelled, stop

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace veltora {

class AiCancelToken {
 public:
  bool cancelled() const { return cancelled_.load(); }

  // Sets the flag, then wakes whatever the generation is waiting on. Idempotent.
  void cancel();

  // Wait-point check: stores `waker` (replacing the previous one), then reads the flag. Returns true when
  // already cancelled (do not wait). A cancel racing with this call always either is seen here or calls
  // the stored waker, so no wake-up is lost.
  bool arm_waker(std::function<void()> waker);
  void disarm_waker();

  // Sleeps up to `d`; returns false as soon as the token is cancelled.
  bool sleep_for(std::chrono::milliseconds d);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> waker_;
};

class AiTaskRegistry {
 public:
  // Inserts the entry; one already under `task_id` is replaced and released without being cancelled.
  void register_task(const std::string& task_id, std::shared_ptr<AiCancelToken> token);
  // Takes the entry out; null when there is none.
  std::shared_ptr<AiCancelToken> remove(const std::string& task_id);
  // Takes the entry out only while it still holds `token`: a later run under the same id keeps its own.
  void remove_if_holding(const std::string& task_id, const AiCancelToken* token);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<AiCancelToken>> tasks_;
};

// The process-wide registry, created on first use.
AiTaskRegistry& ai_task_registry();

// Registers on construction and, whatever way the generation ends, removes the id on destruction
// unless a later run under the same id has replaced the entry.
class AiTaskEntry {
 public:
  AiTaskEntry(std::string task_id, std::shared_ptr<AiCancelToken> token);
  ~AiTaskEntry();
  AiTaskEntry(const AiTaskEntry&) = delete;
  AiTaskEntry& operator=(const AiTaskEntry&) = delete;

 private:
  std::string task_id_;
  std::shared_ptr<AiCancelToken> token_;  // kept so that no other token can take its address
};

}  // namespace veltora
