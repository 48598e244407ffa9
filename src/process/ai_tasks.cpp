/*
 * Lets another thread cancel a running generation through a token found by task id. The generation
 * arms a waker or sleeps on the token; a cancel sets the atomic flag, wakes the sleeper and calls
 * the waker. AiTaskEntry ties registration to a scope, and the registry's mutex guards its map,
 * not a token's state.
 */
#include "core/process_singleton.h"
#include "process/ai_tasks.h"

namespace veltora {

void AiCancelToken::cancel() {
  cancelled_.store(true);
  std::function<void()> waker;
  {
    // The flag is set before this lock, so a sleeper has either seen it or is already waiting when
    // notify_all runs. Copying the waker lets it run unlocked.
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  cv_.notify_all();
  if (waker) waker();
}

bool AiCancelToken::arm_waker(std::function<void()> waker) {
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }
  return cancelled_.load();
}

void AiCancelToken::disarm_waker() {
  std::lock_guard lock(mutex_);
  waker_ = nullptr;
}

bool AiCancelToken::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, d, [this] { return cancelled_.load(); });
}

void AiTaskRegistry::register_task(const std::string& task_id, std::shared_ptr<AiCancelToken> token) {
  // Outlives the lock, so a replaced token's last release runs with the map unlocked.
  std::shared_ptr<AiCancelToken> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = tasks_[task_id];
    replaced = std::exchange(slot, std::move(token));
  }
}

std::shared_ptr<AiCancelToken> AiTaskRegistry::remove(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return nullptr;
  auto token = std::move(it->second);
  tasks_.erase(it);
  return token;
}

void AiTaskRegistry::remove_if_holding(const std::string& task_id, const AiCancelToken* token) {
  std::shared_ptr<AiCancelToken> removed;
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end() || it->second.get() != token) return;
  removed = std::move(it->second);
  tasks_.erase(it);
}

AiTaskRegistry& ai_task_registry() {
  return process_singleton<AiTaskRegistry>();
}

AiTaskEntry::AiTaskEntry(std::string task_id, std::shared_ptr<AiCancelToken> token)
    : task_id_(std::move(task_id)), token_(token) {
  ai_task_registry().register_task(task_id_, std::move(token));
}

AiTaskEntry::~AiTaskEntry() { ai_task_registry().remove_if_holding(task_id_, token_.get()); }

}  // namespace veltora
