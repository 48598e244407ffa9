#include <gtest/gtest.h>

#include <string>

#include "scheduler/cron.h"

namespace {

using veltora::scheduler::cron_field_matches;
using veltora::scheduler::cron_matches;
using veltora::scheduler::LocalMinute;
using veltora::scheduler::validate_cron;

const std::string kOnceADay = "探测类任务频率上限为每天一次（小时位不可为 * 、步进或多值）";
const std::string kSeconds = "秒位仅支持 0（分钟粒度触发）";

TEST(CronValidation, AcceptedExpressionsGiveTheirRunsPerMonth) {
  struct Case {
    const char* cron;
    unsigned runs;
  };
  const Case cases[] = {
      {"0 0 8 * * 1", 4},
      {"0 0 8 * * *", 30},
      {"0 0 8 1 * *", 1},
      {"0 0 9 * * 1-5", 4},
      {"0 0 8 1 * 1", 1},                  // a day of month wins over the weekday
      {"0 0 8-10 * * *", 30},              // a range of hours is not refused by the daily rule
      {"0 */5 8 * * *", 30},               // nor a stepped minute
      {"0 0 8/2 * * *", 30},
      {"0 +5 +8 * +12 *", 30},             // "+" before digits is allowed
      {"0 00 08 * * 0", 4},                // leading zeros outside the seconds field
      {"0 */abc 8 * * *", 30},             // the step is never examined
      {"0 */ 8 * * *", 30},
      {"0 0 8 * * 00000000000000000001", 4},  // 20 digits that fit 64 bits
      {"0 0 10-5 * * *", 0},               // reversed, every value in range: valid, but it never fires
      {"0 0 1-2-3 * * *", 0},              // every segment in range, but no hour matches it
      {"0 0 8 * * 6", 4},                  // Saturday
      {"  0   0\t8 * *\n1  ", 4},           // runs of white space, at either end too
      {"0\u30000\u30008\u3000*\u3000*\u30001", 4},  // ideographic space
      // Schedules that never fire are valid and estimated at 0: no such date, or nothing matches.
      {"0 0 0 30 2 *", 0},
      {"0 0 8 31 4,6,9,11 *", 0},
      {"0 0 8 30-31 2 1", 0},
      {"0 0 8 * * 5-1", 0},
      {"0 30-10 8 * * *", 0},
      {"0 0 8 29 2 *", 1},                 // leap years come
      {"0 0 8 31 2,3 *", 1},               // March has a 31st
      {"0 0 8 29 2 1", 1},                 // 29 February falls on a Monday every 28 years or so
  };
  for (const auto& c : cases) {
    auto r = validate_cron(c.cron, true);
    ASSERT_TRUE(r.ok()) << c.cron << ": " << r.error();
    EXPECT_EQ(*r, c.runs) << c.cron;
  }
}

TEST(CronValidation, RejectedExpressionsGiveTheFirstFailingCheck) {
  struct Case {
    const char* cron;
    bool daily;
    std::string message;
  };
  const Case cases[] = {
      {"0 0 8 * *", true, "cron 需要 6 段（秒 分 时 日 月 周），收到 5 段"},
      {"0 0 8 * * 1 2", true, "cron 需要 6 段（秒 分 时 日 月 周），收到 7 段"},
      {"", false, "cron 需要 6 段（秒 分 时 日 月 周），收到 0 段"},
      {"0\u200b0 8 * * * 1", true, kSeconds},  // a zero-width space joins, it does not separate
      {"30 0 8 * * *", true, kSeconds},
      {"00 0 8 * * *", true, kSeconds},
      {"+0 0 8 * * *", true, kSeconds},
      {"* 0 8 * * *", true, kSeconds},
      {"30 0 99 * * 9", true, kSeconds},  // seconds are checked before the ranges
      {"0 0 8 * * 7", true, "cron 段「7」取值超出范围 0-6"},
      {"0 0 0 * * 7", true, "cron 段「7」取值超出范围 0-6"},
      {"0 60 8 * * *", true, "cron 段「60」取值超出范围 0-59"},
      {"0 0,75 8 * * *", true, "cron 段「0,75」取值超出范围 0-59"},
      {"0 0 24 * * *", false, "cron 段「24」取值超出范围 0-23"},
      {"0 0 8 0 * *", true, "cron 段「0」取值超出范围 1-31"},
      {"0 0 8 32 * *", true, "cron 段「32」取值超出范围 1-31"},
      {"0 0 8 * 13 *", true, "cron 段「13」取值超出范围 1-12"},
      {"0 0 8 * * MON", true, "cron 段「MON」取值超出范围 0-6"},
      {"0 0 8 L * *", true, "cron 段「L」取值超出范围 1-31"},
      {"0 0 8 * * 1#2", true, "cron 段「1#2」取值超出范围 0-6"},
      {"0 1,,2 8 * * *", true, "cron 段「1,,2」取值超出范围 0-59"},
      {"0 1, 8 * * *", true, "cron 段「1,」取值超出范围 0-59"},
      {"0 -5 8 * * *", true, "cron 段「-5」取值超出范围 0-59"},
      {"0 5- 8 * * *", true, "cron 段「5-」取值超出范围 0-59"},
      {"0 + 8 * * *", true, "cron 段「+」取值超出范围 0-59"},
      {"0 - 8 * * *", true, "cron 段「-」取值超出范围 0-59"},
      {"0 *5 8 * * *", true, "cron 段「*5」取值超出范围 0-59"},
      {"0 \xef\xbc\x95 8 * * *", true, "cron 段「\xef\xbc\x95」取值超出范围 0-59"},  // full-width 5
      {"0 0 8 * * 99999999999999999999", true, "cron 段「99999999999999999999」取值超出范围 0-6"},
      {"0 60 24 * * *", true, "cron 段「60」取值超出范围 0-59"},  // minute before hour
      {"0 0 * * * *", true, kOnceADay},
      {"0 0 */2 * * *", true, kOnceADay},
      {"0 0 8,20 * * *", true, kOnceADay},
      {"0 0 * * * 7", true, "cron 段「7」取值超出范围 0-6"},  // the ranges come before the daily rule
      {"0 0 8 * * 9223372036854775808", true, "cron 段「9223372036854775808」取值超出范围 0-6"},
  };
  for (const auto& c : cases) {
    auto r = validate_cron(c.cron, c.daily);
    ASSERT_FALSE(r.ok()) << c.cron;
    EXPECT_EQ(r.error(), c.message) << c.cron;
  }
}

TEST(CronValidation, TheOnceADayRuleOnlyAppliesWhenAsked) {
  for (const char* cron : {"0 0 * * * *", "0 0 */2 * * *", "0 0 8,20 * * *", "0 0 8-10 * * *", "0 */5 8 * * *"}) {
    EXPECT_TRUE(validate_cron(cron, false).ok()) << cron;
  }
}

TEST(CronMatching, FieldsMatchItemByItem) {
  struct Case {
    const char* field;
    std::int64_t minimum;
    std::vector<std::int64_t> matches;
    std::vector<std::int64_t> misses;
  };
  const Case cases[] = {
      {"*/15", 0, {0, 15, 30, 45}, {1, 14, 59}},
      {"*/2", 1, {1, 3, 5, 31}, {2, 30}},          // day of month counts from 1
      {"*/3", 1, {1, 4, 7, 10}, {3, 12}},          // month
      {"0-30/10", 0, {0, 10, 20, 30}, {5, 40}},
      {"5/10", 0, {5}, {15, 25}},                  // a step on one number is ignored
      {"*/abc", 0, {0, 1, 59}, {}},                // unparsable step counts as 1
      {"*/0", 0, {0, 7}, {}},                      // so does a step below 1
      {"*/-2", 0, {0, 1}, {}},
      {"10-5", 0, {}, {5, 7, 10}},                 // reversed never fires
      {"1-2-3", 0, {}, {1, 2, 3}},
      {"+5", 0, {5}, {4}},
      {"1-+3", 0, {1, 2, 3}, {4}},
      {"1,3 , 5", 0, {1, 3, 5}, {2, 4}},
      {"MON", 0, {}, {1}},
      {"*", 1, {1, 31}, {}},
      {"0", 0, {0}, {7}},
      {"1-5/2", 0, {1, 3, 5}, {2, 4}},
  };
  for (const auto& c : cases) {
    for (auto v : c.matches) EXPECT_TRUE(cron_field_matches(c.field, v, c.minimum)) << c.field << " " << v;
    for (auto v : c.misses) EXPECT_FALSE(cron_field_matches(c.field, v, c.minimum)) << c.field << " " << v;
  }
}

TEST(CronMatching, TheWholeExpressionNeedsEveryFieldAndBothDays) {
  const LocalMinute monday_8{0, 8, 6, 1, 1};     // 2025-01-06 is a Monday
  const LocalMinute sunday_8{0, 8, 5, 1, 0};
  const LocalMinute first_tuesday{0, 8, 1, 4, 2};  // 2025-04-01
  struct Case {
    const char* cron;
    LocalMinute at;
    bool fires;
  };
  const Case cases[] = {
      {"0 0 8 * * 1", monday_8, true},
      {"0 0 8 * * 1", sunday_8, false},
      {"0 0 8 * * 0", sunday_8, true},
      {"0 0 8 * * 7", sunday_8, false},          // 7 is not Sunday
      {"0 0 8 1 * 1", first_tuesday, false},     // day of month AND day of week
      {"0 0 8 1 * 2", first_tuesday, true},
      {"0 0 8 1 * *", first_tuesday, true},
      {"30 0 8 * * *", monday_8, false},         // seconds are matched against 0
      {"*/5 0 8 * * *", monday_8, true},
      {"0 0 8 * *", monday_8, false},            // five fields never fire
      {"0 0 8 * * 1 1", monday_8, false},
      {"0 0 9 * * *", monday_8, false},
      {"0 0 8 * 2 *", monday_8, false},
      {"0\u30000 8 * * 1", monday_8, true},
  };
  for (const auto& c : cases) EXPECT_EQ(cron_matches(c.cron, c.at), c.fires) << c.cron;
}

}  // namespace
