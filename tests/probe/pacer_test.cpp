// The per-platform pacer: slot arithmetic on an injected clock and random source, widening after
// rate limits, the quiet reset, and a stop that ends a wait.

#include <gtest/gtest.h>

#include <thread>

#include "probe/pacer.h"

namespace veltora::probe {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A hand-driven clock and random source.
struct ManualSources {
  SteadyTime now = SteadyTime{} + std::chrono::hours(1);
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{};
  uint64_t random = 0;

  PacerSources sources() {
    return {[this] { return now; }, [this] { return wall; }, [this] { return random; }};
  }
};

Nanos ms(double v) { return Nanos(static_cast<int64_t>(v * 1'000'000)); }

TEST(Pacer, SlotDelayFollowsTheClockAndRandomBits) {
  struct Case {
    double min_ms, max_ms;
    int64_t wall_subsec_ns;
    uint64_t random;
    int64_t expected_ms;
  };
  const Case cases[] = {
      {4000, 12000, 0, 0, 11808},                                   // only the forced top bit
      {4000, 12000, 123456789, 0x4000000000000005ull, 4592},        // bit 62 is cleared
      {6000, 18000, 999999999, 0xffffffffffffffffull, 13712},
      {0, 0, 5, 7, 0},                                              // empty span counts as 1
      {5000, 5000, 5, 7, 5000},
      {9000, 3000, 1, 1, 9000},                                     // inverted bounds: span 0 -> 1
      {4000.9, 4001.7, 0, 0, 4000},                                 // sub-millisecond parts dropped
  };
  for (const Case& c : cases) {
    ManualSources src;
    src.wall = std::chrono::system_clock::time_point{} + seconds(1'700'000'000) + Nanos(c.wall_subsec_ns);
    src.random = c.random;
    Pacer pacer({ms(c.min_ms), ms(c.max_ms), seconds(60), seconds(2), seconds(600)}, src.sources());
    EXPECT_EQ(pacer.reserve_slot() - src.now, milliseconds(c.expected_ms)) << c.min_ms << "-" << c.max_ms;
  }
}

TEST(Pacer, QueuedCallersGetConsecutiveSlots) {
  ManualSources src;
  Pacer pacer({}, src.sources());
  const SteadyTime first = pacer.reserve_slot();
  EXPECT_EQ(first - src.now, milliseconds(11808));
  src.random = 1;  // 4000 + (2^63 + 1) mod 8000 = 11809
  const SteadyTime second = pacer.reserve_slot();
  EXPECT_EQ(second - first, milliseconds(11809));
  // Once the clock passes the pending slot, the base is now again.
  src.now = second + seconds(30);
  EXPECT_EQ(pacer.reserve_slot() - src.now, milliseconds(11809));
}

TEST(Pacer, RelaxingWidensTheBoundsByHalfUpToTheCap) {
  ManualSources src;
  Pacer pacer({}, src.sources());
  const std::pair<double, double> expected[] = {
      {6, 18}, {9, 27}, {13.5, 40.5}, {20.25, 60}, {30.375, 60}, {45.5625, 60}, {68.34375, 70.34375},
      {102.515625, 104.515625}};
  for (const auto& [lo, hi] : expected) {
    const PacerBounds b = pacer.relax();
    EXPECT_EQ(b.min_delay, ms(lo * 1000)) << lo;
    EXPECT_EQ(b.max_delay, ms(hi * 1000)) << hi;
  }
  EXPECT_EQ(pacer.state().last_relax, src.now);
  EXPECT_EQ(seconds_text(ms(45562.5)), "45.5625s");
  EXPECT_EQ(seconds_text(seconds(6)), "6s");
}

TEST(Pacer, RelaxedGapsLieWithinTheWidenedBounds) {
  ManualSources src;
  Pacer pacer({}, src.sources());
  pacer.relax();
  for (uint64_t random : {0ull, 1ull, 0x3fffffffffffffffull, 12345678901ull}) {
    src.random = random;
    src.now += seconds(100);  // past any pending slot
    const auto gap = pacer.reserve_slot() - src.now;
    EXPECT_GE(gap, seconds(6));
    EXPECT_LT(gap, seconds(18));
  }
  pacer.relax();
  src.now += seconds(100);
  const auto gap = pacer.reserve_slot() - src.now;
  EXPECT_GE(gap, seconds(9));
  EXPECT_LT(gap, seconds(27));
}

TEST(Pacer, QuietPeriodResetsOnlyAfterMoreThanTenMinutes) {
  ManualSources src;
  Pacer pacer({}, src.sources());
  pacer.relax();
  const SteadyTime relaxed_at = src.now;
  // Queue enough calls that a slot far beyond the quiet period is pending.
  SteadyTime pending{};
  for (int i = 0; i < 100; ++i) pending = pacer.reserve_slot();
  ASSERT_GT(pending, relaxed_at + seconds(601));

  src.now = relaxed_at + seconds(600);  // exactly ten minutes: bounds and queue stay
  EXPECT_GT(pacer.reserve_slot(), pending);
  EXPECT_EQ(pacer.state().min_delay, seconds(6));

  src.now = relaxed_at + seconds(601);
  const SteadyTime slot = pacer.reserve_slot();
  EXPECT_EQ(pacer.state().min_delay, seconds(4));
  EXPECT_EQ(pacer.state().max_delay, seconds(12));
  EXPECT_FALSE(pacer.state().last_relax.has_value());
  // The pending far slot is forgotten: the base is now.
  EXPECT_EQ(slot - src.now, milliseconds(11808));
}

TEST(Pacer, QuietResetLeavesBoundsAtTheDefaultsAlone) {
  ManualSources src;
  // Zero bounds cannot widen, so a relaxation leaves them at the defaults.
  Pacer pacer({Nanos(0), Nanos(0), Nanos(0), Nanos(0), seconds(600)}, src.sources());
  pacer.relax();
  src.now += seconds(601);
  pacer.reserve_slot();
  EXPECT_TRUE(pacer.state().last_relax.has_value());
  EXPECT_TRUE(pacer.state().next_slot.has_value());
}

TEST(Pacer, RegistryKeepsOnePacerPerPlatform) {
  PacerRegistry registry;
  auto a = registry.pacer_for("qwen");
  EXPECT_EQ(a, registry.pacer_for("qwen"));
  EXPECT_NE(a, registry.pacer_for("kimi"));
  EXPECT_EQ(a->state().min_delay, seconds(4));
  EXPECT_EQ(a->state().max_delay, seconds(12));
}

TEST(Pacer, StopEndsAWaitEarly) {
  Pacer pacer({seconds(30), seconds(30), seconds(60), seconds(2), seconds(600)});
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop.request_stop();
  });
  EXPECT_FALSE(pacer_wait(pacer, stop.get_token()));
  canceller.join();

  Pacer immediate({Nanos(0), Nanos(0), Nanos(0), Nanos(0), seconds(600)});
  EXPECT_TRUE(pacer_wait(immediate, {}));
  EXPECT_FALSE(sleep_unless_stopped(seconds(30), stop.get_token()));
}

}  // namespace
}  // namespace veltora::probe
