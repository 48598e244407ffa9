#pragma once
// Human-like spacing of the calls to one AI platform, shared by every probe task of the process:
// each call reserves the next slot (a random gap after the previous one), the gap widens after a
// rate-limit answer and falls back to the defaults after a quiet period.
//
//   auto pacer = pacer_for_platform("deepseek");
//   if (!pacer_wait(*pacer, stop)) return;          // stop requested while waiting
//   ... call ...
//   if (rate_limited) { auto b = pacer->relax(); log(b.min, b.max); }

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace veltora::probe {

using Nanos = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// The bounds and periods of every pacer; tests shrink them.
struct PacerConfig {
  Nanos default_min = std::chrono::seconds(4);
  Nanos default_max = std::chrono::seconds(12);
  Nanos max_cap = std::chrono::seconds(60);     // upper bound never widened beyond this ...
  Nanos min_spread = std::chrono::seconds(2);   // ... unless it must stay this far above the lower one
  Nanos quiet_reset = std::chrono::seconds(600);  // back to the defaults this long after the last widening
};

struct PacerState {
  std::optional<SteadyTime> next_slot;
  std::optional<SteadyTime> last_relax;
  Nanos min_delay{};
  Nanos max_delay{};
};

struct PacerBounds {
  Nanos min_delay{};
  Nanos max_delay{};
};

// Where a pacer reads time and randomness; injectable so the arithmetic can be checked exactly.
struct PacerSources {
  std::function<SteadyTime()> now;
  std::function<std::chrono::system_clock::time_point()> wall;
  std::function<uint64_t()> random64;

  // The steady and system clocks and the operating system's random generator.
  static PacerSources system();
};

class Pacer {
 public:
  explicit Pacer(PacerConfig config = {}, PacerSources sources = PacerSources::system());

  // Reserves the next call slot and returns it (the caller then sleeps until it).
  SteadyTime reserve_slot();
  // Widens the bounds after a rate-limit answer; returns the new ones.
  PacerBounds relax();

  PacerState state() const;
  SteadyTime now() const { return sources_.now(); }

 private:
  // Waiters are served in arrival order.
  class FifoLock {
   public:
    void lock();
    void unlock();

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ = 0;
  };

  PacerConfig config_;
  PacerSources sources_;
  mutable FifoLock lock_;
  PacerState state_;
};

// Reserves a slot and sleeps until it comes. False when a stop was requested before the slot (the
// slot stays spent, as it would for a call that was made).
bool pacer_wait(Pacer& pacer, std::stop_token stop);

// Sleeps for `duration` unless a stop is requested first; false when stopped.
bool sleep_unless_stopped(Nanos duration, std::stop_token stop);

// One pacer per platform id, created with the defaults on first use and kept for the process.
class PacerRegistry {
 public:
  explicit PacerRegistry(PacerConfig config = {}, PacerSources sources = PacerSources::system());
  std::shared_ptr<Pacer> pacer_for(std::string_view platform_id);

  // Forgets every pacer; later lookups start afresh with `config` (tests change the timings).
  void reset(PacerConfig config);

 private:
  std::mutex mutex_;
  PacerConfig config_;
  PacerSources sources_;
  std::map<std::string, std::shared_ptr<Pacer>, std::less<>> pacers_;
};

// The process-wide registry.
PacerRegistry& pacer_registry();
std::shared_ptr<Pacer> pacer_for_platform(std::string_view platform_id);

// "4s", "6.5s", "13.5s": a duration in seconds for log lines.
std::string seconds_text(Nanos d);

}  // namespace veltora::probe
