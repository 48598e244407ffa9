/*
 * Spaces calls by handing out points in time: a caller reserves a slot under the pacer's lock,
 * then sleeps until it with the lock released, so others can queue up behind it meanwhile. Each
 * slot builds on the one before, plus a random gap between the current bounds. Widening the bounds
 * affects later reservations only, not slots already handed out. The registry gives all callers of
 * one platform the same pacer, which is what makes their calls share one queue.
 */
#include "probe/pacer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "core/numfmt.h"
#include "core/process_singleton.h"

namespace veltora::probe {

namespace {

// RAND_bytes reports success with 1 alone; anything else throws, so a failed read is not used as a
// random value.
uint64_t os_random64() {
  uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw std::runtime_error("random source unavailable");
  }
  return value;
}

// Fraction of a second of the wall clock in nanoseconds; 0 before 1970.
uint64_t wall_subsec_nanos(std::chrono::system_clock::time_point wall) {
  auto since = std::chrono::duration_cast<Nanos>(wall.time_since_epoch()).count();
  if (since < 0) return 0;
  return static_cast<uint64_t>(since % 1'000'000'000);
}

// Multiplying before dividing keeps the half in integer arithmetic: 9 s becomes 13.5 s.
Nanos times_three_halves(Nanos d) { return Nanos(d.count() * 3 / 2); }

int64_t whole_millis(Nanos d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

PacerSources PacerSources::system() {
  return {[] { return std::chrono::steady_clock::now(); }, [] { return std::chrono::system_clock::now(); },
          os_random64};
}

// Each caller draws a ticket and waits until it is served, since std::mutex promises no arrival
// order. mutex_ guards just the two counters and is free while the lock is held. The method names
// let std::lock_guard work with this type.
void Pacer::FifoLock::lock() {
  std::unique_lock guard(mutex_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(guard, [&] { return serving_ == ticket; });
}

void Pacer::FifoLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++serving_;
  }
  // All waiters must wake: notify_one could pick one whose ticket is not next, and the right one
  // would sleep on.
  cv_.notify_all();
}

Pacer::Pacer(PacerConfig config, PacerSources sources) : config_(config), sources_(std::move(sources)) {
  state_.min_delay = config_.default_min;
  state_.max_delay = config_.default_max;
}

SteadyTime Pacer::reserve_slot() {
  std::lock_guard guard(lock_);
  const SteadyTime now = sources_.now();
  // Applies only after a relax and only while a bound is still above its default. Dropping
  // next_slot as well keeps a queue built with wide gaps from delaying the next call.
  if (state_.last_relax && now - *state_.last_relax > config_.quiet_reset &&
      (state_.min_delay > config_.default_min || state_.max_delay > config_.default_max)) {
    state_.min_delay = config_.default_min;
    state_.max_delay = config_.default_max;
    state_.last_relax.reset();
    state_.next_slot.reset();
  }
  // A slot still ahead is queued behind; a past one is ignored, so idle time earns no burst. The
  // gap is added in both cases, so even the first call waits.
  const SteadyTime base = state_.next_slot && *state_.next_slot > now ? *state_.next_slot : now;

  const int64_t min_ms = whole_millis(state_.min_delay);
  const int64_t max_ms = whole_millis(state_.max_delay);
  const uint64_t span = static_cast<uint64_t>(std::max<int64_t>(max_ms - min_ms, 0));
  const uint64_t divisor = std::max<uint64_t>(span, 1);
  uint64_t random = sources_.random64();
  // The top two bits become 1 and 0, leaving 62 random ones; the clock value is below 10^9, so the
  // XOR changes only the low 30 bits.
  random |= uint64_t{1} << 63;
  random &= ~(uint64_t{1} << 62);
  const uint64_t r = wall_subsec_nanos(sources_.wall()) ^ random;
  // With bounds of 4 s and 12 s the span is 8000, the remainder 0 to 7999 and the gap 4000 to
  // 11999 ms, so the upper bound is never reached. Equal bounds give divisor 1 and exactly the
  // minimum.
  const int64_t delay_ms = min_ms + static_cast<int64_t>(r % divisor);

  const SteadyTime slot = base + std::chrono::milliseconds(delay_ms);
  state_.next_slot = slot;
  return slot;
}

PacerBounds Pacer::relax() {
  std::lock_guard guard(lock_);
  state_.min_delay = std::max(times_three_halves(state_.min_delay), config_.default_min);
  state_.max_delay = std::min(times_three_halves(state_.max_delay), config_.max_cap);
  // The lower bound has no cap, so it can overtake the capped upper one. From 4/12 s the steps are
  // 6/18, 9/27, 13.5/40.5, 20.25/60, 30.375/60, 45.5625/60, then 68.34/70.34, where the spread
  // wins over the cap.
  if (state_.max_delay <= state_.min_delay + config_.min_spread) {
    state_.max_delay = state_.min_delay + config_.min_spread;
  }
  state_.last_relax = sources_.now();
  return {state_.min_delay, state_.max_delay};
}

PacerState Pacer::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

bool sleep_unless_stopped(Nanos duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (duration <= Nanos::zero()) return true;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock guard(mutex);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The predicate is always false, so a spurious wake-up goes back to waiting and only the
  // deadline or a stop ends it. The stop_token overload exists only on condition_variable_any.
  cv.wait_until(guard, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool pacer_wait(Pacer& pacer, std::stop_token stop) {
  const SteadyTime slot = pacer.reserve_slot();
  // The clock is read again because queuing for the lock inside reserve_slot may have used up part
  // of the gap.
  const SteadyTime now = pacer.now();
  if (now >= slot) return !stop.stop_requested();
  return sleep_unless_stopped(slot - now, stop);
}

PacerRegistry::PacerRegistry(PacerConfig config, PacerSources sources)
    : config_(config), sources_(std::move(sources)) {}

std::shared_ptr<Pacer> PacerRegistry::pacer_for(std::string_view platform_id) {
  std::lock_guard guard(mutex_);
  auto it = pacers_.find(platform_id);
  if (it == pacers_.end()) {
    it = pacers_.emplace(std::string(platform_id), std::make_shared<Pacer>(config_, sources_)).first;
  }
  return it->second;
}

void PacerRegistry::reset(PacerConfig config) {
  std::lock_guard guard(mutex_);
  config_ = config;
  // Tasks that already hold a pacer keep it alive through their shared_ptr, with its old timings,
  // and no longer share slots with callers who look the platform up afterwards.
  pacers_.clear();
}

PacerRegistry& pacer_registry() {
  return process_singleton<PacerRegistry>();
}

std::shared_ptr<Pacer> pacer_for_platform(std::string_view platform_id) {
  return pacer_registry().pacer_for(platform_id);
}

std::string seconds_text(Nanos d) {
  return plain_number(std::chrono::duration<double>(d).count()) + "s";
}

}  // namespace veltora::probe
