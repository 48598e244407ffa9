// The probe commands end to end: calls through the bridge server, events from its stream, keys
// from the vault, every platform's custom base URL on the fake platform.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "auth/vault.h"
#include "database/repos/provider_keys.h"
#include "process/events.h"
#include "process/runtime.h"
#include "round_fixture.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "shell/bridge_server.h"
#include "shell/command_table.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::probe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using veltora::testing::FakeAiPlatform;
using veltora::testing::RecordedRequest;
using veltora::testing::ScopedEnv;
namespace fake_ai = veltora::testing::fake_ai;

// Collects the events of the bridge's stream on a thread of its own until the server stops.
class EventReader {
 public:
  EventReader(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(120, 0);
      std::string buffer;
      c.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t len) {
        buffer.append(data, len);
        size_t end;
        while ((end = buffer.find("\n\n")) != std::string::npos) {
          std::string frame = buffer.substr(0, end);
          buffer.erase(0, end + 2);
          if (frame.starts_with(":")) continue;
          auto nl = frame.find('\n');
          if (frame.substr(7, nl - 7) != "probe-progress") continue;
          std::lock_guard guard(mutex_);
          events_.push_back(json::parse(frame.substr(nl + 7)));
          cv_.notify_all();
        }
        return true;
      });
    });
  }
  ~EventReader() { thread_.join(); }

  // The progress events of one task once `count` of them arrived (fewer after a time-out).
  std::vector<json> wait_for(const std::string& task_id, size_t count) {
    std::unique_lock guard(mutex_);
    auto of_task = [&] {
      std::vector<json> out;
      for (const auto& e : events_) {
        if (e["taskId"] == task_id) out.push_back(e);
      }
      return out;
    };
    cv_.wait_for(guard, 60s, [&] { return of_task().size() >= count; });
    return of_task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> events_;
  std::thread thread_;
};

class RoundCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auth::set_master_key_creation(true);
    auth::forget_cached_master_key();
    auto state = std::make_shared<AppState>(AppState{db_.pool(), nullptr});
    install_command_router(state);
    test_hooks::set_probe_timing(test::zero_pacing(), Nanos(0));
    server_ = std::make_unique<BridgeServer>();
    server_->start();
    const size_t before = event_hub().subscriber_count();
    events_ = std::make_unique<EventReader>(server_->port(), server_->token());
    while (event_hub().subscriber_count() <= before) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    server_->stop();
    events_.reset();
    install_command_router(nullptr);
    test_hooks::set_probe_timing(PacerConfig{}, std::chrono::seconds(1));
    auth::forget_cached_master_key();
  }

  // A stored key for each platform, its base URL on the fake.
  void configure(std::initializer_list<std::string> ids, bool paused = false) {
    const auth::MasterKey key = auth::master_key_for_saving();
    for (const auto& id : ids) {
      db::save_provider_config(db_.pool(), id, "", fake_.url(test::base_path_of(id)),
                               auth::encrypt_secret(key, "sk-" + id));
      db_.pool().execute("UPDATE provider_keys SET paused = ? WHERE provider = ?", paused ? 1 : 0, id);
    }
  }

  // {status, parsed body}
  std::pair<int, json> call(const std::string& name, const json& args) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(120, 0);
    auto res = c.Post(("/ipc/" + name).c_str(), {{"X-Veltora-Token", server_->token()}}, args.dump(),
                      "application/json");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body)};
  }

  json start_args(std::vector<std::string> platforms, std::vector<std::string> questions, json samples,
                  const std::string& task_id) {
    json args = {{"projectId", test::kProject}, {"platformIds", platforms}, {"questions", questions}, {"taskId", task_id}};
    if (!samples.is_discarded()) args["sampleCount"] = samples;
    return args;
  }

  veltora::testing::TempDir home_;
  ScopedEnv data_dir_{"VLTR_DATA_DIR", home_.path().string()};
  ScopedEnv key_file_{"VLTR_LEGACY_KEY_FILE", (home_.path() / "master.key").string()};
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-test-bus"};
  test::ProbeDb db_;
  FakeAiPlatform fake_;
  veltora::testing::PublicHostsToFake public_hosts_{fake_};
  std::unique_ptr<BridgeServer> server_;
  std::unique_ptr<EventReader> events_;
};

std::vector<std::string> all_platform_ids() {
  std::vector<std::string> ids;
  for (const auto& p : platforms::platform_catalog()) ids.emplace_back(p.id);
  return ids;
}

TEST_F(RoundCommands, ARoundOnEveryPlatformStoresItsAnswersAndReportsProgress) {
  const auto ids = all_platform_ids();
  ASSERT_EQ(ids.size(), 7u);
  for (const auto& id : ids) configure({id});
  test::answer_everything_with_citations(fake_);

  auto [status, stats] = call("start_probe_run", start_args(ids, {"问一", "问二", "问三"}, 2, "round-1"));
  ASSERT_EQ(status, 200) << stats;
  ASSERT_EQ(stats.size(), 7u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(stats[i]["platform_id"], ids[i]);
    EXPECT_EQ(stats[i]["status"], "completed");
    EXPECT_EQ(stats[i]["ok_calls"], 6);
    EXPECT_GT(stats[i]["est_cost"].get<double>(), 0.0);
  }
  // ark's questions go to its own responses endpoint, whatever base URL is stored for it.
  EXPECT_EQ(fake_.requests_to("/ark/responses").size(), 6u);
  EXPECT_TRUE(fake_.requests_to("/ark-base/responses").empty());

  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots"), 42);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots WHERE citations = '[]' OR usage_json NOT LIKE "
                      "'{\"completion_tokens\":%,\"prompt_tokens\":%}'"),
            0);
  EXPECT_EQ(db_.count("SELECT COUNT(DISTINCT question_id || ':' || sample_index || ':' || run_id) FROM answer_snapshots"),
            42);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs WHERE status = 'completed' AND estimated_cost > 0 AND "
                      "sample_count = 2 AND question_count = 3 AND finished_at IS NOT NULL"),
            7);
  EXPECT_EQ(db_.scalar("SELECT citations FROM answer_snapshots s JOIN probe_runs r ON r.id = s.run_id "
                       "WHERE r.provider = 'ark' LIMIT 1"),
            "[\"https://ark.example/cited\"]");

  const auto events = events_->wait_for("round-1", 7 * 8);
  ASSERT_EQ(events.size(), 56u);
  for (const auto& id : ids) {
    std::vector<json> mine;
    for (const auto& e : events) {
      if (e["platform"] == id) mine.push_back(e);
    }
    ASSERT_EQ(mine.size(), 8u) << id;
    EXPECT_EQ(mine.front(), (json{{"event", "platform_start"}, {"platform", id}, {"questions", 6}, {"samples", 2},
                                  {"totalCalls", 6}, {"isResume", false}, {"taskId", "round-1"}}));
    for (size_t i = 1; i <= 6; ++i) {
      EXPECT_EQ(mine[i]["event"], "call_done");
      EXPECT_EQ(mine[i]["questionIndex"], i);
      EXPECT_EQ(mine[i]["okCalls"], i);
      EXPECT_EQ(mine[i]["sample"], (i - 1) % 2 + 1);
      EXPECT_EQ(mine[i]["lastError"], "");
    }
    EXPECT_EQ(mine.back(), (json{{"event", "platform_done"}, {"platform", id}, {"status", "completed"}, {"okCalls", 6},
                                 {"failedCalls", 0}, {"lastError", ""}, {"taskId", "round-1"}}));
  }
}

// Round after round over one event stream: each round's every event arrives, in order per platform,
// with a real (short) pause between the calls of a platform.
TEST_F(RoundCommands, ThreeRoundsInARowAreFollowedOverOneStream) {
  test_hooks::set_probe_timing({Nanos(5ms), Nanos(20ms), 60s, Nanos(5ms), 600s}, Nanos(0));
  const std::vector<std::string> platforms = {"qwen", "kimi", "deepseek"};
  for (const auto& id : platforms) configure({id});
  test::answer_everything_with_citations(fake_);
  constexpr int kSamples = 2, kQuestions = 3, kCalls = kSamples * kQuestions;
  for (int round = 1; round <= 3; ++round) {
    const std::string task = "series-" + std::to_string(round);
    auto [status, stats] = call("start_probe_run", start_args(platforms, {"问一", "问二", "问三"}, kSamples, task));
    ASSERT_EQ(status, 200) << stats;
    const auto events = events_->wait_for(task, platforms.size() * (kCalls + 2));
    ASSERT_EQ(events.size(), platforms.size() * (kCalls + 2)) << "round " << round;
    for (const auto& id : platforms) {
      std::vector<json> mine;
      for (const auto& e : events) {
        if (e["platform"] == id) mine.push_back(e);
      }
      ASSERT_EQ(mine.size(), static_cast<size_t>(kCalls + 2)) << id << " in round " << round;
      EXPECT_EQ(mine.front()["event"], "platform_start");
      for (int i = 1; i <= kCalls; ++i) {
        EXPECT_EQ(mine[i]["event"], "call_done") << id << " in round " << round;
        EXPECT_EQ(mine[i]["okCalls"], i);
      }
      EXPECT_EQ(mine.back()["event"], "platform_done");
      EXPECT_EQ(mine.back()["status"], "completed");
    }
  }
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots"), 3 * 3 * kCalls);
}

TEST_F(RoundCommands, StartRefusesRequestsItCannotRun) {
  configure({"kimi"}, /*paused=*/true);
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {start_args({}, {}, json(json::value_t::discarded), "t"), "问题池为空"},
      {start_args({"foo"}, {"问"}, 1, "t"), "无有效平台"},
      {start_args({"kimi"}, {"问"}, 1, "t"), "所选平台均未配置 API key——请先到「设置」配置后重试"},
      {start_args({"qwen"}, {"问"}, 1, "t"), "所选平台均未配置 API key——请先到「设置」配置后重试"},
  };
  for (const auto& c : cases) {
    auto [status, body] = call("start_probe_run", c.args);
    EXPECT_EQ(status, 400) << c.args;
    EXPECT_EQ(body, c.error) << c.args;
  }
  // A count outside the unsigned range is an argument error, refused before the request is looked at.
  for (const json& args : {start_args({"qwen"}, {"问"}, -1, "t"), start_args({}, {}, -1, "t")}) {
    auto [status, body] = call("start_probe_run", args);
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(body.get<std::string>().starts_with("invalid args `sampleCount` for command `start_probe_run`"))
        << body;
  }
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs"), 0);
}

TEST_F(RoundCommands, SampleCountsAreBroughtIntoRange) {
  configure({"kimi"});
  const std::pair<json, int> cases[] = {{json(json::value_t::discarded), 3}, {nullptr, 3}, {0, 1}, {5, 5}, {7, 5}};
  for (const auto& [requested, samples] : cases) {
    // An unknown id beside a known one: the round runs on the known one alone.
    auto [status, stats] = call("start_probe_run", start_args({"foo", "kimi"}, {"问"}, requested, "s"));
    ASSERT_EQ(status, 200) << stats;
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(db_.scalar("SELECT sample_count FROM probe_runs WHERE id = ?", stats[0]["run_id"].get<std::string>()),
              std::to_string(samples))
        << requested;
    EXPECT_EQ(stats[0]["ok_calls"], samples);
  }
}

TEST_F(RoundCommands, CancelStopsTheRoundAndKeepsWhatWasStored) {
  configure({"qwen", "kimi"});
  test::answer_everything_with_citations(fake_);
  std::atomic<int> kimi_calls{0};
  fake_.on(test::answer_path(test::base_path_of("kimi"), "kimi"), [&](const RecordedRequest&) {
    if (kimi_calls++ < 2) return fake_ai::reply(200, fake_ai::chat_body("到了"));
    return fake_ai::slow(120s, fake_ai::reply(200, fake_ai::chat_body("迟到")));
  });
  fake_.on(test::answer_path(test::base_path_of("qwen"), "qwen"), [&](const RecordedRequest&) {
    return fake_ai::slow(120s, fake_ai::reply(200, fake_ai::chat_body("迟到")));
  });

  auto [unknown_status, unknown] = call("cancel_probe_run", {{"taskId", "nobody"}});
  EXPECT_EQ(unknown_status, 400);
  EXPECT_EQ(unknown, "任务不存在或已结束");

  auto round = std::async(std::launch::async,
                          [&] { return call("start_probe_run", start_args({"qwen", "kimi"}, {"一", "二"}, 2, "c")); });
  // kimi answered twice and waits on its third call; qwen waits on its first.
  ASSERT_TRUE(fake_.wait_for_requests(4, 30s));
  // A page opened now finds the running round and its progress so far.
  json live;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    live = call("list_running_probes", json::object()).second;
    const bool kimi_at_two = live.size() == 1 && std::any_of(live[0]["events"].begin(), live[0]["events"].end(), [](const json& e) {
      return e["platform"] == "kimi" && e["event"] == "call_done" && e["okCalls"] == 2;
    });
    if (kimi_at_two) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(live.size(), 1u) << live.dump();
  EXPECT_EQ(live[0]["taskId"], "c");
  EXPECT_EQ(live[0]["projectId"], test::kProject);
  EXPECT_EQ(live[0]["kind"], "manual");
  std::multiset<std::string> kinds;
  for (const auto& e : live[0]["events"]) kinds.insert(e["platform"].get<std::string>() + ":" + e["event"].get<std::string>());
  EXPECT_EQ(kinds, (std::multiset<std::string>{"kimi:platform_start", "kimi:call_done", "qwen:platform_start"}));
  // One long task per core is busy too (rounds on a small machine): the cancel, a task command,
  // still gets a worker.
  std::promise<void> release;
  auto released = release.get_future().share();
  const int others = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<int> busy{0};
  for (int i = 0; i < others; ++i) {
    spawn_detached([&busy, released] {
      ++busy;
      released.wait();
    });
  }
  while (busy < others) std::this_thread::sleep_for(1ms);
  auto [cancel_status, cancelled] = call("cancel_probe_run", {{"taskId", "c"}});
  release.set_value();
  EXPECT_EQ(cancel_status, 200);
  EXPECT_TRUE(cancelled.is_null());
  auto [status, body] = round.get();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, "已取消探测");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots"), 2);
  // Both runs end as cancelled runs, with when they ended and what they used.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs WHERE status = 'cancelled' AND finished_at IS NOT NULL"), 2);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs WHERE provider = 'kimi' AND estimated_cost > 0"), 1);
  EXPECT_EQ(call("cancel_probe_run", {{"taskId", "c"}}).second, "任务不存在或已结束");
  EXPECT_EQ(call("list_running_probes", json::object()).second, json::array());
}

TEST_F(RoundCommands, ResumeFillsTheGapsOfTheLatestRound) {
  configure({"qwen", "kimi"});
  test::answer_everything_with_citations(fake_);
  // qwen fails five times in a row and pauses; kimi answers everything.
  std::atomic<int> qwen_calls{0};
  fake_.on(test::answer_path(test::base_path_of("qwen"), "qwen"), [&](const RecordedRequest&) {
    if (qwen_calls++ < 5) return fake_ai::reply(500, fake_ai::error_body("down"));
    return fake_ai::reply(200, fake_ai::chat_body("补上 https://qwen.example/x", 10, 20));
  });
  auto [status, stats] = call("start_probe_run", start_args({"qwen", "kimi"}, {"一", "二", "三"}, 2, "first"));
  ASSERT_EQ(status, 200) << stats;
  EXPECT_EQ(stats[0]["status"], "paused_fail");
  const std::string qwen_run = stats[0]["run_id"];

  auto [get_status, gaps] = call("get_resumable_round", {{"projectId", test::kProject}});
  ASSERT_EQ(get_status, 200) << gaps;
  ASSERT_EQ(gaps["runs"].size(), 1u) << gaps;
  EXPECT_EQ(gaps["runs"][0]["runId"], qwen_run);
  EXPECT_EQ(gaps["runs"][0]["missing"], 6);
  EXPECT_EQ(gaps["missingTotal"], 6);

  auto [resume_status, resumed] = call("resume_probe_round", {{"projectId", test::kProject}, {"taskId", "again"}});
  ASSERT_EQ(resume_status, 200) << resumed;
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["run_id"], qwen_run);
  EXPECT_EQ(resumed[0]["ok_calls"], 6);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM probe_runs"), 2);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM answer_snapshots WHERE run_id = ?", qwen_run), 6);
  EXPECT_TRUE(call("get_resumable_round", {{"projectId", test::kProject}}).second.is_null());
  EXPECT_EQ(call("resume_probe_round", {{"projectId", test::kProject}, {"taskId", "x"}}).second,
            "没有需要补跑的缺口（或平台 key 未配置）");

  const auto events = events_->wait_for("again", 8);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front()["isResume"], true);
  EXPECT_EQ(events.back()["event"], "platform_done");
}

}  // namespace
}  // namespace veltora::probe

#endif
