#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/numfmt.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(NumFmt, RoundHalfAwayFromZero) {
  struct Case {
    double x;
    int digits;
    double out;
  };
  const Case cases[] = {
      {2.5, 0, 3}, {-2.5, 0, -3}, {0.5, 0, 1}, {1.4999, 0, 1},
      {0.125, 2, 0.13}, {-0.125, 2, -0.13}, {0.3571 * 100, 1, 35.7}, {1.0005, 3, 1.001},
      {0.1234, 3, 0.123},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(veltora::round_half_away(c.x, c.digits), c.out) << c.x << " " << c.digits;
  }
}

TEST(NumFmt, CheckedConversionsToInteger) {
  struct Case {
    double x;
    int64_t cast;
    int64_t percent;
  };
  const Case cases[] = {
      {0.125, 0, 13},          // 12.5 rounds away from zero
      {0.0, 0, 0},
      {-0.125, 0, -13},
      {1.0, 1, 100},
      {2.9, 2, 290},
      {-2.9, -2, -290},
      {std::nan(""), 0, 0},
      {kInf, kMax, kMax},
      {-kInf, kMin, kMin},
      {1e300, kMax, kMax},
      {9223372036854775808.0, kMax, kMax},
      {-9223372036854775808.0, kMin, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::saturating_i64(c.x), c.cast) << c.x;
    EXPECT_EQ(veltora::whole_percent(c.x), c.percent) << c.x;
  }
}

TEST(NumFmt, TruncatingPercent) {
  EXPECT_EQ(veltora::truncating_percent(2, 3), 66);
  EXPECT_EQ(veltora::truncating_percent(1, 3), 33);
  EXPECT_EQ(veltora::truncating_percent(5, 0), 500);
  EXPECT_EQ(veltora::truncating_percent(-2, 3), -66);
  EXPECT_EQ(veltora::truncating_percent(kMax, 1), kMax);
}

TEST(NumFmt, FixedDecimalsRoundTheExactBinaryValue) {
  struct Case {
    double x;
    int decimals;
    const char* out;
  };
  const Case cases[] = {
      {35.71, 1, "35.7"}, {20.0, 1, "20.0"}, {0.25, 1, "0.2"},   // exact tie to even
      {0.75, 1, "0.8"},   {0.35, 1, "0.3"},  // 0.35 is slightly below .35 in binary
      {-0.04, 1, "-0.0"}, {2.5, 0, "2"},     {1234.5678, 2, "1234.57"}, {7, 0, "7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::format_fixed(c.x, c.decimals), c.out) << c.x;
  }
}

TEST(NumFmt, PlainNumberIsShortestWithoutExponentOrTrailingZero) {
  struct Case {
    double x;
    const char* out;
  };
  const Case cases[] = {
      {72.0, "72"},
      {72.5, "72.5"},
      {0.8, "0.8"},
      {2.0, "2"},
      {0.005, "0.005"},
      {0.42144, "0.42144"},
      {204.66666666666666, "204.66666666666666"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {kInf, "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltora::plain_number(c.x), c.out) << c.out;
  }
  EXPECT_EQ(veltora::plain_number(std::numeric_limits<double>::max()).size(), 309u);
}

}  // namespace
