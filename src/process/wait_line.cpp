#include "process/wait_line.h"

#include <utility>

#include "core/process_singleton.h"

namespace veltora {

WaitPlace::WaitPlace(WaitLine& line, std::uint64_t number) : line_(line), number_(number) {}

WaitPlace::~WaitPlace() { line_.leave(number_); }

void WaitPlace::give_up() { line_.leave(number_); }

// Takes the place out of the line and hands the turn on. What the place was waiting to run is let go
// outside the lock, after the hand-off: it may hold the last owner of the place.
void WaitLine::leave(std::uint64_t number) {
  std::function<void()> dropped, go;
  {
    std::lock_guard lock(mutex_);
    auto it = places_.find(number);
    if (it == places_.end()) return;
    dropped = std::move(it->second);
    places_.erase(it);
    if (!places_.empty()) go = std::exchange(places_.begin()->second, nullptr);
  }
  turned_.notify_all();
  if (go) go();
}

void WaitPlace::when_first(std::function<void()> go) {
  {
    std::lock_guard lock(line_.mutex_);
    auto self = line_.places_.find(number_);
    if (self == line_.places_.end()) return;  // given up already
    if (self != line_.places_.begin()) {
      self->second = std::move(go);
      return;
    }
  }
  go();
}

void WaitPlace::wait_first() {
  std::unique_lock lock(line_.mutex_);
  line_.turned_.wait(lock, [&] { return line_.places_.begin()->first == number_; });
}

std::shared_ptr<WaitPlace> WaitLine::take_place() {
  std::lock_guard lock(mutex_);
  if (places_.size() >= capacity_) return nullptr;
  const std::uint64_t number = next_number_++;
  places_.emplace(number, nullptr);
  return std::make_shared<WaitPlace>(*this, number);
}

namespace {
struct LargeLintLine : WaitLine {
  LargeLintLine() : WaitLine(kLargeLintPlaces) {}
};
}  // namespace

WaitLine& large_lint_line() { return process_singleton<LargeLintLine>(); }

}  // namespace veltora
