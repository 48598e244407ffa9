#include <gtest/gtest.h>

#include <ctime>

#include "core/clock.h"
#include "support/test_support.h"

namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

system_clock::time_point at_micros(int64_t micros) { return system_clock::time_point(microseconds(micros)); }

TEST(Clock, RenderingsOfFixedInstants) {
  struct ResetZone {
    ~ResetZone() { tzset(); }
  } reset_after_env_restored;  // destroyed after `tz` restores the variable
  veltora::testing::ScopedEnv tz("TZ", "Asia/Shanghai");
  tzset();
  struct Case {
    int64_t micros;
    const char* utc;
    const char* local;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000Z", "1970-01-01 08:00:00.000"},
      {1740816550123456, "2025-03-01T08:09:10.123456Z", "2025-03-01 16:09:10.123"},
      {1714522150042999, "2024-05-01T00:09:10.042999Z", "2024-05-01 08:09:10.042"},  // truncated
      {-1, "1969-12-31T23:59:59.999999Z", "1970-01-01 07:59:59.999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::rfc3339_utc_micros(at_micros(c.micros)), c.utc);
    EXPECT_EQ(veltora::local_time_millis(at_micros(c.micros)), c.local);
  }
}

}  // namespace
