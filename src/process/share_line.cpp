#include "process/share_line.h"

#include <utility>
#include <vector>

namespace veltora {

HeldShare::HeldShare(ShareLine& line, std::uint64_t number) : line_(line), number_(number) {}

HeldShare::~HeldShare() { line_.leave(number_); }

std::vector<std::function<void()>> ShareLine::grant_locked() {
  std::vector<std::function<void()>> ready;
  for (auto& [number, ask] : asks_) {
    if (ask.granted) continue;
    // Strictly in order: a small ask never passes a large one that waits, so none waits for ever.
    if (held_ != 0 && held_ + ask.amount > budget_) break;
    ask.granted = true;
    held_ += ask.amount;
    if (ask.go) ready.push_back(std::exchange(ask.go, nullptr));
  }
  return ready;
}

std::shared_ptr<HeldShare> ShareLine::ask(std::size_t amount) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = next_number_++;
  asks_.emplace(number, Ask{amount, false, nullptr});
  grant_locked();  // nothing of the new ask's is set to run yet
  return std::make_shared<HeldShare>(*this, number);
}

// What the ask was waiting to run is let go outside the lock, after the hand-off, since it may hold
// owners of other shares.
void ShareLine::leave(std::uint64_t number) {
  std::function<void()> dropped;
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    auto it = asks_.find(number);
    if (it == asks_.end()) return;
    if (it->second.granted) held_ -= it->second.amount;
    dropped = std::move(it->second.go);
    asks_.erase(it);
    ready = grant_locked();
  }
  for (auto& go : ready) go();
}

void HeldShare::when_held(std::function<void()> go) {
  {
    std::lock_guard lock(line_.mutex_);
    auto it = line_.asks_.find(number_);
    if (it == line_.asks_.end()) return;
    if (!it->second.granted) {
      it->second.go = std::move(go);
      return;
    }
  }
  go();
}

}  // namespace veltora
