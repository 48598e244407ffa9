// The live activity registry: eviction, progress payloads, the JSON form, and many threads feeding
// one sink while the emitter checks that the registry's lock is free.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_util.h"
#include "scheduler/activities.h"

namespace veltora::scheduler {
namespace {

using nlohmann::json;

// Drives an ActivityRegistry whose emitter is replaced by a recorder, then checks both what the
// registry holds and which events it sent. Activities enter through register_activity, change
// through the phase and finish calls or through a sink fed with probe payloads, and are read back
// as a sorted copy. Changes go out as automation-activity events, and the sink passes its payloads
// on as probe-progress. The recorder keeps its events under a mutex of its own and counts
// emissions made while the registry's lock is held, so the same fixture also serves the test with
// eight threads.
struct Sent {
  std::string name;
  json payload;
};

// A registry whose emitter records every event and asserts that the registry's lock is not held.
class Recorded {
 public:
  // The emitter captures this and uses members declared after registry, so it must not run before
  // construction has finished. It also ties the recorder to its address; the mutex and atomic
  // members already rule out copying and moving.
  Recorded()
      : registry([this](std::string_view name, const nlohmann::ordered_json& payload) {
          // Emitting under the lock would deadlock an emitter that reads the registry. The breach
          // is counted rather than asserted here, because this code also runs on worker threads.
          if (registry.mutex.held_by_this_thread()) locked_emits.fetch_add(1);
          std::lock_guard lock(sent_mutex);
          // Converts to plain json, which sorts its members, so payload checks do not depend on
          // their order.
          sent.push_back({std::string(name), json(payload)});
        }) {}

  // Returns copies made under the mutex, so a test can inspect them while further events arrive.
  // The order of sending is kept.
  std::vector<Sent> events(std::string_view name) {
    std::lock_guard lock(sent_mutex);
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.name == name) out.push_back(s);
    }
    return out;
  }

  ActivityRegistry registry;
  std::atomic<int> locked_emits{0};
  std::mutex sent_mutex;
  std::vector<Sent> sent;
};

// The task id is derived from the activity id, and the note is the text the progress test expects
// wherever a payload leaves the note alone.
AutomationActivity activity(const std::string& id, std::int64_t started, bool finished = false) {
  AutomationActivity a;
  a.activity_id = id;
  a.task_id = "task-" + id;
  a.project_id = "p";
  a.project_name = "项目";
  a.kind = "probe";
  a.phase = "probing";
  a.note = "开始执行";
  a.started_at = started;
  a.finished = finished;
  return a;
}

// Reads the container itself, in registration order. get_automation_activity would sort by start
// time and hide which entry was dropped.
std::vector<std::string> held_ids(ActivityRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> ids;
  for (const auto& a : registry.activities) ids.push_back(a.activity_id);
  return ids;
}

// Unfinished activities are kept whatever their number, so the first case ends with nine. In the
// second, a2, a3 and a5 are finished; a3 and a5 share the oldest start, 3, and the one registered
// first goes, while the older but unfinished a0 and a1 stay. With seven held nothing goes,
// although all are finished.
TEST(AutomationActivities, EvictionDropsOnlyTheOldestFinishedOnceEightAreHeld) {
  const struct {
    const char* name;
    std::vector<std::pair<std::int64_t, bool>> held;  // started, finished
    std::vector<std::string> kept;
  } cases[] = {
      {"nine unfinished all kept",
       {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}, {8, false}},
       {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "new"}},
      {"oldest finished goes, older unfinished stay",
       {{1, false}, {2, false}, {5, true}, {3, true}, {9, false}, {3, true}, {7, false}, {8, false}},
       {"a0", "a1", "a2", "a4", "a5", "a6", "a7", "new"}},
      {"seven held: nothing goes",
       {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}, {7, true}},
       {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "new"}},
  };
  for (const auto& c : cases) {
    Recorded rec;
    // At most seven are held before any of these calls, so the setup itself evicts nothing and the
    // outcome depends on the registration of "new".
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      register_activity(rec.registry, activity("a" + std::to_string(i), c.held[i].first, c.held[i].second));
    }
    register_activity(rec.registry, activity("new", 10));
    EXPECT_EQ(held_ids(rec.registry), c.kept) << c.name;
  }
}

TEST(AutomationActivities, PhaseAndFinishChangeTheHeldActivityAndEmitIt) {
  Recorded rec;
  register_activity(rec.registry, activity("a", 5));
  set_activity_phase(rec.registry, "a", "parsing", "解析中");
  set_activity_phase(rec.registry, "a", "diagnosing", "");
  set_activity_phase(rec.registry, "gone", "parsing", "x");
  finish_activity(rec.registry, "gone", "success", "x");
  auto sent = rec.events("automation-activity");
  // One event for the registration and two for the phases; the calls for "gone" change and send
  // nothing.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].payload["phase"], "diagnosing");
  EXPECT_EQ(sent[2].payload["note"], "解析中");  // an empty note keeps the last one

  finish_activity(rec.registry, "a", "success", "完成");
  sent = rec.events("automation-activity");
  ASSERT_EQ(sent.size(), 4u);
  // finish_activity stores the given status as the phase, so "success" replaces "diagnosing".
  EXPECT_EQ(sent[3].payload["phase"], "success");
  EXPECT_EQ(sent[3].payload["note"], "完成");
  EXPECT_EQ(sent[3].payload["finished"], true);
  EXPECT_EQ(rec.locked_emits.load(), 0);
}

// Compares text, since a parsed json would sort the members and lose what is checked. "zeta"
// stands before "alpha" because platforms keep the order in which they were added. The default
// PlatformProgress is running with zero counts.
TEST(AutomationActivities, JsonKeepsItsMemberOrder) {
  auto a = activity("a", 7);
  a.platforms.push_back({"zeta", PlatformProgress{"running", 1, 2, 3, "q"}});
  a.platforms.push_back({"alpha", PlatformProgress{}});
  EXPECT_EQ(dump_compact(activity_to_json(a)),
            R"({"activityId":"a","taskId":"task-a","projectId":"p","projectName":"项目","kind":"probe",)"
            R"("phase":"probing","startedAt":7,"note":"开始执行","finished":false,"platforms":{"zeta":)"
            R"({"status":"running","ok":1,"failed":2,"total":3,"question":"q"},"alpha":{"status":"running",)"
            R"("ok":0,"failed":0,"total":0,"question":""}}})");
}

// Counts in a payload are totals so far and replace the stored ones; an absent, negative,
// fractional or non-number count leaves the old value. call_done writes the note as ok plus failed
// over total: 2 and 1 of 9 give 3/9. platform_done does not touch it, so the second case ends with
// 4 ok but still shows 1/4. Without a status, platform_done means completed.
TEST(AutomationActivities, ProgressPayloadsMoveThePlatformCounters) {
  const struct {
    const char* name;
    std::vector<json> payloads;
    json platform;  // the platform "p1" afterwards; null: no entry
    std::string note;
  } cases[] = {
      {"call_done before platform_start",
       {{{"platform", "p1"}, {"event", "call_done"}, {"totalCalls", 9}, {"okCalls", 2}, {"failedCalls", 1},
         {"question", "问"}}},
       {{"status", "running"}, {"ok", 2}, {"failed", 1}, {"total", 9}, {"question", "问"}},
       "p1 · 3/9"},
      {"platform_done without status",
       {{{"platform", "p1"}, {"event", "platform_start"}, {"totalCalls", 4}},
        {{"platform", "p1"}, {"event", "call_done"}, {"okCalls", 1}, {"question", "q1"}},
        {{"platform", "p1"}, {"event", "platform_done"}, {"okCalls", 4}, {"failedCalls", 0}}},
       {{"status", "completed"}, {"ok", 4}, {"failed", 0}, {"total", 4}, {"question", "q1"}},
       "p1 · 1/4"},
      {"non-integer counts leave the counters",
       {{{"platform", "p1"}, {"event", "platform_start"}, {"totalCalls", -3}},
        {{"platform", "p1"}, {"event", "call_done"}, {"okCalls", 1.5}, {"failedCalls", "2"}, {"question", 5}},
        {{"platform", "p1"}, {"event", "platform_done"}, {"status", "failed"}}},
       {{"status", "failed"}, {"ok", 0}, {"failed", 0}, {"total", 0}, {"question", ""}},
       "p1 · 0/0"},
      {"unknown event still makes the entry",
       {{{"platform", "p1"}, {"event", "other"}, {"totalCalls", 2}}},
       {{"status", "running"}, {"ok", 0}, {"failed", 0}, {"total", 2}, {"question", ""}},
       "开始执行"},
      {"no platform text changes nothing", {{{"platform", 3}, {"event", "call_done"}}, json::array({1})}, nullptr,
       "开始执行"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    register_activity(rec.registry, activity("a", 1));
    // The first id selects the activity to update, the second is the task id written into
    // forwarded payloads.
    auto sink = track_probe_progress(rec.registry, "a", "task-a");
    for (const auto& p : c.payloads) sink(p);
    const auto held = get_automation_activity(rec.registry);
    ASSERT_EQ(held.size(), 1u);
    const auto shown = activity_to_json(held[0]);
    if (c.platform.is_null()) {
      EXPECT_TRUE(shown["platforms"].empty()) << c.name;
    } else {
      // The shown value is ordered json; going through text gives plain json, which compares
      // without regard to member order.
      EXPECT_EQ(json::parse(shown["platforms"]["p1"].dump()), c.platform) << c.name;
    }
    EXPECT_EQ(held[0].note, c.note) << c.name;
    // Every payload goes on as probe-progress; objects carry the automation task's id.
    const auto forwarded = rec.events("probe-progress");
    ASSERT_EQ(forwarded.size(), c.payloads.size()) << c.name;
    for (std::size_t i = 0; i < forwarded.size(); ++i) {
      if (c.payloads[i].is_object()) {
        // The payloads above carry no taskId, so finding it here shows that the sink added it. The
        // array has no place for one and goes on unchanged.
        EXPECT_EQ(forwarded[i].payload["taskId"], "task-a") << c.name;
      } else {
        EXPECT_EQ(forwarded[i].payload, c.payloads[i]) << c.name;
      }
    }
  }
}

// Forwarding does not depend on the activity still being held; an evicted or unknown id just
// produces no automation-activity event.
TEST(AutomationActivities, ASinkForAnUnknownActivityStillForwards) {
  Recorded rec;
  auto sink = track_probe_progress(rec.registry, "gone", "t");
  sink(json{{"platform", "p1"}, {"event", "call_done"}});
  EXPECT_TRUE(rec.events("automation-activity").empty());
  EXPECT_EQ(rec.events("probe-progress").size(), 1u);
}

// a and c both start at 5 and keep their registration order between b and d.
TEST(AutomationActivities, ListIsNewestFirstAndStable) {
  Recorded rec;
  EXPECT_TRUE(get_automation_activity(rec.registry).empty());
  for (const auto& [id, t] : std::vector<std::pair<std::string, std::int64_t>>{{"a", 5}, {"b", 9}, {"c", 5}, {"d", 1}}) {
    register_activity(rec.registry, activity(id, t));
  }
  std::vector<std::string> order;
  for (const auto& a : get_automation_activity(rec.registry)) order.push_back(a.activity_id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));
}

// Each thread reports for a platform of its own with rising counts, so the final numbers are the
// same however the threads interleave. The sink, the registry and the recorder are shared by all
// eight.
TEST(AutomationActivities, EightThreadsFeedOneSink) {
  Recorded rec;
  register_activity(rec.registry, activity("a", 1));
  auto sink = track_probe_progress(rec.registry, "a", "t");
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread starts.
    threads.emplace_back([&, t] {
      const std::string platform = "p" + std::to_string(t);
      sink(json{{"platform", platform}, {"event", "platform_start"}, {"totalCalls", kCalls}});
      for (int i = 1; i <= kCalls; ++i) {
        sink(json{{"platform", platform}, {"event", "call_done"}, {"okCalls", i}, {"failedCalls", 0}});
        // Mixes in readers, four per thread, so that copying the list competes with the updates.
        if (i % 50 == 0) get_automation_activity(rec.registry);
      }
      sink(json{{"platform", platform}, {"event", "platform_done"}, {"okCalls", kCalls}});
    });
  }
  // The counters and events are read after the join, when no thread can still add to them.
  for (auto& t : threads) t.join();
  const auto held = get_automation_activity(rec.registry);
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(held[0].platforms.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [id, p] : held[0].platforms) {
    EXPECT_EQ(p.status, "completed") << id;
    EXPECT_EQ(p.ok, static_cast<std::uint32_t>(kCalls)) << id;
  }
  // Each thread sends one start, 200 calls and one done, 202 payloads; eight threads make 1616,
  // and none may be lost or merged.
  EXPECT_EQ(rec.events("probe-progress").size(), static_cast<std::size_t>(kThreads * (kCalls + 2)));
  EXPECT_EQ(rec.locked_emits.load(), 0);
}

}  // namespace
}  // namespace veltora::scheduler
