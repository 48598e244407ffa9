#pragma once
// One platform's share of a probe round: asks its work list one call at a time through the
// adapter, paced by the platform's pacer, backs off after rate limits, stops early through two
// circuit breakers, stores every answer and reports progress.
//
// Cancellation: the task stops at its current wait (pacer slot, back-off sleep, the request in
// flight, the next database call) once `stop` is requested, throwing ProbeTaskAborted; nothing
// more is written then.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "database/pool.h"
#include "database/repos/probe_runs.h"
#include "platforms/catalog.h"
#include "probe/adapter.h"
#include "probe/pacer.h"
#include "probe/progress.h"

namespace veltora::probe {

// One (question, 0-based sample number) pair of a platform's work list.
struct ProbeWorkItem {
  std::string question;
  uint32_t sample = 0;
  bool operator==(const ProbeWorkItem&) const = default;
};

// Run status words: their life is described in database/repos/probe_runs.h.
using db::kRunCancelled;
using db::kRunCompleted;
using db::kRunFailed;
using db::kRunInterrupted;
using db::kRunPaused429;
using db::kRunPausedFail;
using db::kRunRunning;

// The outcome of one platform task.
struct PlatformRunStats {
  std::string platform_id;
  std::string status;
  uint32_t ok_calls = 0;
  uint32_t failed_calls = 0;
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  double est_cost = 0.0;  // yuan
  std::string run_id;
};

struct PlatformTaskInputs {
  db::DbPool pool;
  std::string project_id;
  const platforms::PlatformSpec* platform = nullptr;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::vector<ProbeWorkItem> work;
  uint32_t samples = 0;
  std::shared_ptr<ProbeAdapter> adapter;
  std::optional<std::string> resume_run_id;  // continue this run instead of opening one
  // Set when the round is given up because its process is ending: a stopped run is then closed as
  // interrupted, not cancelled. Filled in by the round (ProbeRoundScope::spawn).
  std::shared_ptr<const std::atomic<bool>> abandoned;
};

// The waits of a task; tests shorten them.
struct TaskTiming {
  Nanos backoff_unit = std::chrono::seconds(1);  // 1x before the first retry of an item, 2x before the second
};

// Thrown when the task stopped at a wait because its round was cancelled.
class ProbeTaskAborted : public std::runtime_error {
 public:
  ProbeTaskAborted() : std::runtime_error("aborted") {}
};

// Runs the task. Returns its stats; throws the database error that ended it, or ProbeTaskAborted.
PlatformRunStats probe_platform(const PlatformTaskInputs& inputs, const ProgressSender& progress, Pacer& pacer,
                                const TaskTiming& timing, std::stop_token stop);

// The refusal text when `model` is an embedding/retrieval model that cannot chat; nullopt otherwise.
std::optional<std::string> non_chat_model_refusal(const platforms::PlatformSpec& platform, std::string_view model);

// Yuan charged for a finished task: from its tokens at catalogue prices (three decimals), or, when
// the platform reported no usage, the estimate of its successful calls.
double run_cost(const platforms::PlatformSpec& platform, uint64_t prompt_tokens, uint64_t completion_tokens, uint32_t ok_calls);

}  // namespace veltora::probe
