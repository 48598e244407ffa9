/*
 * Pins how stored settings text becomes a number: the text must be valid as a whole, so a stray
 * space, letter or second sign gives the fallback.
 */
#include <gtest/gtest.h>

#include "projects/settings_values.h"

namespace {

using namespace veltora::projects;

TEST(SettingsValues, SmtpPortReadsAsUnsigned16BitOr465) {
  // 65535 is the largest value that fits, so 65536 gives 465. One plus and leading zeros are
  // accepted, but a minus is not, even in "-0".
  struct Case {
    const char* text;
    uint16_t port;
  } cases[] = {{"587", 587}, {"+587", 587}, {"0", 0},     {"65535", 65535}, {"65536", 465}, {"70000", 465},
               {"", 465},    {"+", 465},    {"-1", 465},  {"-0", 465},      {" 25", 465},   {"25 ", 465},
               {"2a", 465},  {"++25", 465}, {"0025", 25}};
  for (const auto& c : cases) EXPECT_EQ(smtp_port_from_text(c.text), c.port) << '"' << c.text << '"';
}

TEST(SettingsValues, EulaTimeReadsAsSigned64BitOrNothing) {
  // One above the 64-bit maximum gives nothing instead of being clamped.
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {{"1700000000", 1700000000},
               {"+5", 5},
               {"-5", -5},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"+-5", std::nullopt},
               {"1.5", std::nullopt},
               {"abc", std::nullopt},
               {" 5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(eula_time_from_text(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
