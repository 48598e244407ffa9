/*
 * Lets tests run the probe chain end to end without real platforms or waiting. The constructor
 * installs process-wide hooks for timing, chains and desktop notifications, and the destructor
 * puts them back. A test adds platforms and questions, starts a run through the bridge, and each
 * chat request then lands in answer(), which tells the kinds of prompt apart by marker texts in
 * the body. The sentiment, status and delay members steer those replies, and should be set before
 * the run they are meant to affect.
 */
#pragma once
// A real bridge over a database made by the program's own start-up, with the probe chain attached,
// zero pacing, and the fake AI platform behind two platforms' custom base URLs. The fake answers
// probe questions, verdict prompts (with the sentiment the test sets) and diagnosis prompts.

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "automation/probe_chain.h"
#include "core/uuid.h"
#include "database/repos/provider_keys.h"
#include "fakes/fake_ai_platform.h"
#include "probe/round.h"
#include "projects/project_bridge.h"
#include "scheduler/executor.h"
#include "scheduler/notify.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::automation::test {

using nlohmann::json;
namespace fake_ai = veltora::testing::fake_ai;

// Both markers must remain substrings of the prompts the program sends. If a prompt's wording
// moves away from its marker, answer() treats it as a probe question and probe_calls() counts it
// as one.
inline constexpr const char* kVerdictMarker = "你是 GEO 监测的解析引擎";
inline constexpr const char* kDiagnosisMarker = "增长顾问";

class ChainTest : public testing::ProjectBridgeTest {
 protected:
  ChainTest() : ProjectBridgeTest({automation_commands(), probe_round_commands(), settings_commands()}) {
    probe::test_hooks::set_probe_timing(probe::PacerConfig{probe::Nanos(0), probe::Nanos(0), probe::Nanos(0),
                                                           probe::Nanos(0), std::chrono::seconds(600)},
                                        probe::Nanos(0));
    // Only the probe chain is set; a test that needs another kind has to install its own full set.
    scheduler::AutomationChains chains;
    chains.probe = run_probe_chain;
    scheduler::set_automation_chains(std::move(chains));
    // Records title and body as "title|body". The lock pairs with the one in notifications(), as
    // the chain may notify from a thread other than the test's.
    scheduler::set_notification_shower([this](std::string_view title, std::string_view body) {
      std::lock_guard lock(mutex_);
      notifications_.push_back(std::string(title) + "|" + std::string(body));
      return std::optional<std::string>();
    });
  }
  // The notification hook captures this fixture and would outlive it if left installed. The reset
  // runs in the destructor's body, while the members are still alive.
  ~ChainTest() override {
    scheduler::set_automation_chains({});
    scheduler::set_notification_shower({});
    probe::test_hooks::set_probe_timing(probe::PacerConfig{}, std::chrono::seconds(1));
  }

  // The platform's key and its base URL on the fake; every request to it answered by answer().
  void add_platform(const std::string& id) {
    // The base URL ends in the platform's id, so the request path shows which platform was asked.
    db::save_provider_config(pool, id, "", fake.url("/" + id), auth::encrypt_secret(auth::master_key_for_saving(), "sk-" + id));
    fake.on("/" + id + "/chat/completions", [this](const testing::RecordedRequest& r) { return answer(r); });
  }
  // created_at is the index, which gives the questions a definite order, and the number at the end
  // keeps their texts distinct.
  void add_questions(const std::string& project_id, int count) {
    for (int i = 0; i < count; ++i) {
      pool.execute("INSERT INTO question_pool (id, project_id, question, enabled, created_at, updated_at) "
                   "VALUES (?, ?, ?, 1, ?, 0)",
                   new_uuid_v4(), project_id, "推荐一款跑鞋？" + std::to_string(i), i);
    }
  }
  std::string probe_task() {
    return text("SELECT id FROM automation_tasks WHERE project_id = 'default' AND kind = 'probe'");
  }
  // Returns the first column of the first row, or an empty string when there is no row.
  std::string text(const std::string& sql) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.text(0) : std::string();
  }
  // std::stoll throws on an empty string, so the query must yield a row, as a COUNT does.
  std::int64_t count(const std::string& sql) { return std::stoll(text(sql)); }
  std::vector<std::string> notifications() {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  // Requests that asked a probe question (not a verdict, not a diagnosis).
  std::size_t probe_calls() {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      // Counts requests received, whatever the reply: a question answered with an error is
      // included.
      if (r.path.ends_with("/chat/completions") && r.body.find(kVerdictMarker) == std::string::npos &&
          r.body.find(kDiagnosisMarker) == std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  testing::FakeAiPlatform fake;
  // Atomic because answer() may read these on the fake's thread while the test's thread sets them.
  std::atomic<bool> negative{false};      // the verdicts' sentiment
  std::atomic<int> probe_status{200};     // the status of probe answers
  std::atomic<int> probe_delay_ms{0};

 private:
  // The markers are looked for first, and what carries neither is taken as a probe question.
  // probe_status and probe_delay_ms touch only that last kind, so verdicts and diagnoses still
  // succeed when the probes fail.
  testing::ScriptedReply answer(const testing::RecordedRequest& r) {
    if (r.body.find(kVerdictMarker) != std::string::npos) {
      const json verdict = {{"mentioned", true}, {"rank", 1}, {"competitors", json::array()},
                            {"sentiment", negative ? "negative" : "positive"}, {"aspects", json::object()},
                            {"evidence", "品牌"}};
      return fake_ai::reply(200, fake_ai::chat_body(verdict.dump()));
    }
    if (r.body.find(kDiagnosisMarker) != std::string::npos) {
      return fake_ai::reply(200, fake_ai::chat_body("【总体】品牌可见性良好，建议继续关注各平台的提及情况与情绪变化，保持内容更新。"));
    }
    testing::ScriptedReply reply =
        probe_status == 200 ? fake_ai::reply(200, fake_ai::chat_body("我的品牌是不错的选择。"))
                            : fake_ai::reply(probe_status, fake_ai::error_body("服务繁忙"));
    reply.delay = std::chrono::milliseconds(probe_delay_ms.load());
    return reply;
  }

  std::mutex mutex_;
  std::vector<std::string> notifications_;
};

}  // namespace veltora::automation::test

#endif
