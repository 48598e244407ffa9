// The automation calendar: the window, the cap, local-time conversion minute by minute, the fast form
// against the plain scan, and agreement with an independent cron library on the common subset.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <random>

#include "commands/groups.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "scheduler/calendar.h"
#include "scheduler/cron.h"
#include "scheduler_fixture.h"
#include "support/test_support.h"

namespace veltora::scheduler::test {
namespace {

class Calendar : public SchedulerTest {
 protected:
  ScopedZone zone{"Asia/Shanghai"};

  // Leaves the default project with only `crons` (each an enabled task of its own project).
  void tasks(const std::vector<std::pair<std::string, bool>>& crons) {
    exec("DELETE FROM automation_tasks");
    int n = 0;
    for (const auto& [cron, enabled] : crons) {
      const auto id = "t" + std::to_string(n++);
      exec("INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES ('p" + id + "', 'p', 'b', 1, 1)");
      exec("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, created_at) VALUES ('" + id + "', 'p" +
           id + "', 'probe', '" + cron + "', " + (enabled ? "1" : "0") + ", " + std::to_string(n) + ")");
    }
  }

  nlohmann::json command(const nlohmann::json& args) {
    auto state = std::make_shared<AppState>(AppState{pool(), scheduler});
    const CommandEntry* entry = nullptr;
    for (const auto& e : automation_commands()) {
      if (e.name == "get_automation_calendar") entry = &e;
    }
    std::optional<CommandAnswer> answer;
    CommandCall call{"get_automation_calendar", json_payload(args), "main",
                     Responder([&](CommandAnswer a) { answer = std::move(a); })};
    run_command(*entry, call, state);
    EXPECT_TRUE(answer && answer->kind == AnswerKind::Ok) << (answer ? answer->body : "");
    return nlohmann::json::parse(answer->body);
  }
};

TEST_F(Calendar, DaysAreClampedAndEveryEnabledTaskHasAnItemInCreationOrder) {
  tasks({{"0 0 8 * * *", true}, {"0 0 9 * * *", false}, {"0 0 8 * *", true}});
  struct Case {
    nlohmann::json args;
    int days;
  };
  const Case cases[] = {{nlohmann::json::object(), 30}, {{{"days", nullptr}}, 30}, {{{"days", 0}}, 1},
                        {{{"days", -5}}, 1},           {{{"days", 31}}, 31},        {{{"days", 100}}, 62}};
  for (const auto& c : cases) {
    auto result = command(c.args);
    EXPECT_EQ(result["days"], c.days) << c.args.dump();
    ASSERT_EQ(result["items"].size(), 2u);
    EXPECT_EQ(result["items"][0]["id"], "t0");
    EXPECT_EQ(result["items"][0]["projectId"], "pt0");
    EXPECT_EQ(result["items"][0]["kind"], "probe");
    EXPECT_EQ(result["items"][0]["cron"], "0 0 8 * * *");
    EXPECT_EQ(result["items"][0]["fires"].size(), static_cast<std::size_t>(c.days == 1 ? 1 : c.days));
    EXPECT_EQ(result["items"][1]["id"], "t2");
    EXPECT_EQ(result["items"][1]["fires"], nlohmann::json::array());  // five fields
  }
}

TEST_F(Calendar, FiresFollowTheWindowAndTheCap) {
  const auto monday_10 = local_unix("2025-01-06 10:00:00");
  struct Case {
    const char* cron;
    std::int64_t now;
    std::int64_t days;
    std::size_t count;
    const char* first;  // local time of the first fire, "" for none
    const char* last;
  };
  const Case cases[] = {
      {"0 0 8 * * *", monday_10, 31, 31, "2025-01-07 08:00:00", "2025-02-06 08:00:00"},
      {"0 0 8 * * *", monday_10, 62, 62, "2025-01-07 08:00:00", "2025-03-09 08:00:00"},
      {"0 0 8 * * 1", monday_10, 30, 4, "2025-01-13 08:00:00", "2025-02-03 08:00:00"},
      {"0 0 8 * * 1", local_unix("2025-01-06 07:00:00"), 30, 5, "2025-01-06 08:00:00", "2025-02-03 08:00:00"},
      // Every minute of one hour: the cap ends the list early on the second day (an hour has 60).
      {"0 * 8 * * *", monday_10, 31, 62, "2025-01-07 08:00:00", "2025-01-08 08:01:00"},
      {"0 0 8 31 2 *", monday_10, 62, 0, "", ""},
      // The current minute is never listed, also when now is its first second.
      {"0 0 8 * * *", local_unix("2025-01-06 08:00:00"), 1, 1, "2025-01-07 08:00:00", "2025-01-07 08:00:00"},
      {"0 0 8 * * *", local_unix("2025-01-06 08:00:30"), 1, 1, "2025-01-07 08:00:00", "2025-01-07 08:00:00"},
      // The window's end is inclusive.
      {"0 0 8 * * *", local_unix("2025-01-06 08:00:00"), 2, 2, "2025-01-07 08:00:00", "2025-01-08 08:00:00"},
      {"0 1 8 * * *", local_unix("2025-01-06 08:00:00"), 1, 1, "2025-01-06 08:01:00", "2025-01-06 08:01:00"},
  };
  for (const auto& c : cases) {
    const auto label = std::string(c.cron) + " days " + std::to_string(c.days);
    for (const auto& fires : {scan_cron_fires(c.cron, c.now, c.days), cron_fires({c.cron}, c.now, c.days)[0]}) {
      ASSERT_EQ(fires.size(), c.count) << label;
      if (c.count == 0) continue;
      EXPECT_EQ(fires.front(), local_unix(c.first)) << label;
      EXPECT_EQ(fires.back(), local_unix(c.last)) << label;
      EXPECT_TRUE(std::is_sorted(fires.begin(), fires.end()));
    }
  }
  tasks({{"0 * 8 * * *", true}});
  auto calendar = get_automation_calendar(pool(), 31, monday_10);
  const auto& fires = calendar.items.at(0).fires;
  EXPECT_EQ(std::count_if(fires.begin(), fires.end(), [&](auto t) { return t < local_unix("2025-01-08 00:00:00"); }),
            60);
}

TEST_F(Calendar, EachMinuteIsConvertedWithItsOwnOffset) {
  zone.set("America/New_York");
  // 2025-11-02: 01:30 comes twice (EDT, then EST); 2025-03-09: 02:30 does not exist.
  EXPECT_EQ(scan_cron_fires("0 30 1 2 11 *", utc_unix("2025-11-01 12:00:00"), 2),
            (std::vector<std::int64_t>{utc_unix("2025-11-02 05:30:00"), utc_unix("2025-11-02 06:30:00")}));
  EXPECT_TRUE(scan_cron_fires("0 30 2 9 3 *", utc_unix("2025-03-08 12:00:00"), 2).empty());
  EXPECT_EQ(cron_fires({"0 30 1 2 11 *"}, utc_unix("2025-11-01 12:00:00"), 2)[0].size(), 2u);
}

// Random expressions over every odd corner the grammar allows.
std::string random_field(std::mt19937& rng, int low, int high) {
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  auto item = [&]() -> std::string {
    switch (pick(0, 9)) {
      case 0: return "*";
      case 1: return "*/" + std::to_string(pick(1, 7));
      case 2: return std::to_string(pick(low, high));
      case 3: return std::to_string(pick(low, high)) + "/" + std::to_string(pick(1, 5));  // step on one number
      case 4: {
        int a = pick(low, high), b = pick(low, high);
        return std::to_string(a) + "-" + std::to_string(b);  // possibly reversed
      }
      case 5: return std::to_string(pick(low, high)) + "-" + std::to_string(pick(low, high)) + "/" + std::to_string(pick(0, 4));
      case 6: return "*/x";
      case 7: return std::to_string(high + 1);  // out of range
      case 8: return "+" + std::to_string(pick(low, high));
      default: return "*";
    }
  };
  std::string field = item();
  while (pick(0, 3) == 0) field += "," + item();
  return field;
}

std::string random_cron(std::mt19937& rng) {
  std::string cron = std::uniform_int_distribution<int>(0, 20)(rng) == 0 ? "5" : "0";
  const int ranges[5][2] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};
  for (const auto& r : ranges) cron += " " + random_field(rng, r[0], r[1]);
  if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) cron += " 1";
  return cron;
}

TEST_F(Calendar, TheFastFormGivesExactlyThePlainScansOutput) {
  std::mt19937 rng(20250309);
  const char* zones[] = {"Asia/Shanghai", "America/New_York", "Australia/Lord_Howe", "Europe/London"};
  const std::int64_t starts[] = {utc_unix("2025-03-01 00:00:30"), utc_unix("2025-10-20 13:07:00"),
                                 utc_unix("2025-12-20 23:59:59")};
  for (const char* z : zones) {
    zone.set(z);
    for (auto now : starts) {
      std::vector<std::string> crons;
      for (int i = 0; i < 16; ++i) crons.push_back(random_cron(rng));
      crons.push_back(crons.front());  // a text seen before is answered from the first
      const auto days = std::uniform_int_distribution<std::int64_t>(1, 62)(rng);
      const auto fast = cron_fires(crons, now, days);
      for (std::size_t i = 0; i < crons.size(); ++i) {
        EXPECT_EQ(fast[i], scan_cron_fires(crons[i], now, days)) << z << " " << now << " " << crons[i];
      }
    }
  }
}

// The common subset of both grammars: no step on one number, no 7, no names, ranges in order.
std::string common_field(std::mt19937& rng, int low, int high) {
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  auto item = [&]() -> std::string {
    switch (pick(0, 5)) {
      case 0:
      case 1: return "*";
      case 2: return "*/" + std::to_string(pick(2, 7));
      case 3: return std::to_string(pick(low, high));
      case 4: {
        int a = pick(low, high), b = pick(a, high);
        return std::to_string(a) + "-" + std::to_string(b);
      }
      default: {
        int a = pick(low, high), b = pick(a, high);
        return std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(pick(2, 4));
      }
    }
  };
  std::string field = item();
  if (pick(0, 4) == 0) field += "," + std::to_string(pick(low, high));
  return field;
}

std::int64_t utc_offset(std::int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

// Near a change of offset the other library moves a skipped fire past the gap and fires a repeated
// local minute once; both lists leave those hours out.
std::vector<std::int64_t> away_from_offset_changes(const std::vector<std::int64_t>& fires) {
  std::vector<std::int64_t> out;
  for (auto t : fires) {
    if (utc_offset(t - 7200) == utc_offset(t + 7200)) out.push_back(t);
  }
  return out;
}

TEST_F(Calendar, FireTimesAgreeWithAnIndependentCronLibrary) {
  const std::filesystem::path script = std::filesystem::path(VELTORA_SOURCE_DIR) / "tests/scheduler/croner_fires.mjs";
  if (!std::filesystem::exists(std::filesystem::path(VELTORA_SOURCE_DIR) / "tests/e2e/node_modules/croner")) {
    GTEST_SKIP() << "croner is not installed (scripts/install-deps.sh installs it)";
  }
  std::mt19937 rng(1102);
  const char* zones[] = {"Asia/Shanghai", "America/New_York", "Europe/London"};
  const std::int64_t starts[] = {utc_unix("2025-03-05 03:17:20"), utc_unix("2025-03-27 12:00:00"),
                                 utc_unix("2025-10-20 00:00:00"), utc_unix("2025-10-31 22:45:00")};
  nlohmann::json input = nlohmann::json::array();
  std::vector<std::vector<std::int64_t>> ours;
  for (const char* z : zones) {
    zone.set(z);
    for (auto now : starts) {
      for (int i = 0; i < 25; ++i) {
        std::string cron = "0";
        const int ranges[5][2] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};
        for (int f = 0; f < 5; ++f) {
          // Mostly "*" in the day and month fields, so that most expressions fire in the window.
          const bool wide = f >= 2 && std::uniform_int_distribution<int>(0, 2)(rng) != 0;
          cron += " " + (wide ? std::string("*") : common_field(rng, ranges[f][0], ranges[f][1]));
        }
        const std::int64_t days = std::uniform_int_distribution<std::int64_t>(1, 62)(rng);
        input.push_back({{"cron", cron}, {"zone", z}, {"now", now}, {"days", days}});
        ours.push_back(cron_fires({cron}, now, days)[0]);
      }
    }
  }
  testing::TempDir dir;
  const auto in_path = dir.path() / "in.json";
  testing::write_file(in_path, input.dump());
  // The library's own results move with the host's zone near the host's offset changes; it runs in UTC
  // and is given each zone explicitly.
  const std::string cmd = "TZ=UTC node '" + script.string() + "' < '" + in_path.string() + "'";
  const auto [text, status] = testing::run_command(cmd);
  ASSERT_EQ(status, 0) << text;
  const auto theirs = nlohmann::json::parse(text);
  ASSERT_EQ(theirs.size(), ours.size());
  std::size_t compared_fires = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    zone.set(input[i]["zone"].get<std::string>().c_str());
    auto a = ours[i];
    auto b = theirs[i].get<std::vector<std::int64_t>>();
    // When a list stopped at the cap, compare up to the earlier of the two last fires.
    if ((a.size() == kMaxCalendarFires || b.size() == kMaxCalendarFires) && !a.empty() && !b.empty()) {
      const auto limit = std::min(a.back(), b.back());
      std::erase_if(a, [&](auto t) { return t > limit; });
      std::erase_if(b, [&](auto t) { return t > limit; });
    }
    a = away_from_offset_changes(a);
    b = away_from_offset_changes(b);
    if (a != b) {
      std::size_t k = 0;
      while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
      ADD_FAILURE() << input[i].dump() << " sizes " << a.size() << "/" << b.size() << " first difference at " << k
                    << ": " << (k < a.size() ? a[k] : -1) << " vs " << (k < b.size() ? b[k] : -1);
    }
    compared_fires += a.size();
  }
  EXPECT_GT(compared_fires, 1000u);
}

}  // namespace
}  // namespace veltora::scheduler::test
