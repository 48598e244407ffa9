#pragma once
// A probe round: every question asked `samples` times on every platform, one platform task per
// platform running in parallel, cancellable by the caller's task id (probe/registry.h).
//
//   PlatformKeyMap keys = load_probe_platform_keys(pool, master_key);
//   auto stats = run_probe_round(task_id, pool, project_id, {questions, platforms, 3}, keys,
//                                std::make_shared<HttpProbeAdapter>(http::build_http_client()),
//                                [&](nlohmann::json payload) { ... });
//   // throws ProbeRoundCancelled ("已取消探测") when cancel_probe_round(task_id) stopped it

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/refusal.h"
#include "database/pool.h"
#include "platforms/catalog.h"
#include "probe/pacer.h"
#include "probe/progress.h"
#include "probe/registry.h"
#include "probe/round_lock.h"
#include "probe/runner.h"

namespace veltora::probe {

inline constexpr const char* kRoundCancelledText = "已取消探测";

class ProbeRoundCancelled : public Refusal {
 public:
  ProbeRoundCancelled() : Refusal(kRoundCancelledText) {}
};

struct ProbeRoundRequest {
  std::vector<std::string> questions;
  std::vector<const platforms::PlatformSpec*> platforms;
  uint32_t samples = 0;
};

struct PlatformKey {
  std::string api_key;
  std::string model;  // empty: the catalogue default
};
using PlatformKeyMap = std::map<std::string, PlatformKey>;

// Called with each payload, one at a time, on the thread that awaits the round.
using ProgressCallback = std::function<void(nlohmann::json payload)>;

// The process-wide services a round uses; tests substitute their own.
struct ProbeRuntime {
  ProbeTaskRegistry* registry = nullptr;
  PacerRegistry* pacers = nullptr;
  TaskTiming timing;
};

// The registry, pacers and timings of this process.
ProbeRuntime default_probe_runtime();

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: the pacer bounds and back-off of every later round of the process; forgets
// the pacers' state.
void set_probe_timing(const PacerConfig& pacer, Nanos backoff_unit);
}  // namespace test_hooks
#endif

// One round's life around its platform tasks, shared by new and resumed rounds: entered under
// the task id at construction; spawn() starts tasks; await() forwards progress until every task has
// ended, leaves the registry and collects the stats (throws ProbeRoundCancelled). The caller has
// joined the project's rounds (probe/round_lock.h) from before the round until after it.
class ProbeRoundScope {
 public:
  ProbeRoundScope(std::string task_id, ProbeRuntime runtime);
  ~ProbeRoundScope();
  ProbeRoundScope(const ProbeRoundScope&) = delete;
  ProbeRoundScope& operator=(const ProbeRoundScope&) = delete;

  // True once a cancel reached this round (checked between preparation steps).
  bool cancel_requested() const;
  void spawn(PlatformTaskInputs inputs);
  std::vector<PlatformRunStats> await(const ProgressCallback& on_progress);

 private:
  std::string task_id_;
  ProbeRuntime runtime_;
  std::shared_ptr<ProbeTaskEntry> entry_;
  std::optional<ProgressSender> sender_;
  std::optional<ProgressReceiver> receiver_;
  TaskHandles handles_;
  bool awaited_ = false;
};

// Base URL and model a platform is asked with: the stored custom base URL when there is one;
// for yuanbao without one, the endpoint that accepts the key (stored, with a corrected model,
// for later rounds); else the catalogue base URL. `log_tag` is "[Probe]" or "[Resume]".
struct SettledEndpoint {
  std::string base_url;
  std::string model;
};
SettledEndpoint settle_endpoint(db::DbPool& pool, const platforms::PlatformSpec& platform, const std::string& api_key,
                                std::string model, std::map<std::string, std::string>& base_urls,
                                std::string_view log_tag);

// The stored custom base URLs by platform id; none when they cannot be read (logged).
std::map<std::string, std::string> custom_base_urls(db::DbPool& pool);

// Every question once per sample, question by question.
std::vector<ProbeWorkItem> build_work_list(const std::vector<std::string>& questions, uint32_t samples);

// Runs a round and returns one stats entry per platform task that finished, in platform order.
// Platforms without a key are skipped with a warning. Throws ProbeRoundCancelled. Callers join the
// project's rounds first (join_project_round) and hold that until the round has returned.
std::vector<PlatformRunStats> run_probe_round(const std::string& task_id, db::DbPool& pool,
                                              const std::string& project_id, const ProbeRoundRequest& request,
                                              const PlatformKeyMap& keys, std::shared_ptr<ProbeAdapter> adapter,
                                              const ProgressCallback& on_progress,
                                              ProbeRuntime runtime = default_probe_runtime());

// The canceller: false when no round runs under the id. CancelReason::Abandoned when the process
// gives the round up on its way out (its runs close as interrupted).
bool cancel_probe_round(const std::string& task_id, ProbeRuntime runtime = default_probe_runtime(),
                        CancelReason reason = CancelReason::Cancelled);

// {"platform_id", "status", "ok_calls", "failed_calls", "prompt_tokens", "completion_tokens",
//  "est_cost" (null when not finite), "run_id"} per stats entry.
nlohmann::json run_stats_json(const std::vector<PlatformRunStats>& stats);

}  // namespace veltora::probe
