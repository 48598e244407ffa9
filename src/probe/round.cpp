/*
 * Carries a round from its task id to its collected stats. ProbeRoundScope registers the round,
 * starts one thread per spawn() and, in await(), forwards progress until the channel has no sender
 * left, then leaves the registry and joins the tasks. New rounds and resumed ones both go through
 * it, settling endpoint and model for a platform just before its task starts. The order is fixed:
 * construct, spawn, then await once; a scope left without await() stops its tasks itself.
 */
#include "probe/round.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

#include "core/json_util.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "database/repos/provider_keys.h"
#include "probe/endpoints.h"

namespace veltora::probe {

namespace {

constexpr const char* kLog = "veltora_lib::probe::round";

struct ProcessTiming {
  std::mutex mutex;
  TaskTiming timing;
};

ProcessTiming& process_timing() {
  return process_singleton<ProcessTiming>();
}

std::shared_ptr<PlatformTaskHandle> spawn_platform_task(PlatformTaskInputs inputs, ProgressSender sender,
                                                        const ProbeRuntime& runtime) {
  auto pacer = runtime.pacers->pacer_for(inputs.platform->id);
  // std::function needs a copyable callable, and the shared pointer lets the lambda be copied
  // without copying the sender.
  auto shared_sender = std::make_shared<ProgressSender>(std::move(sender));
  // Built before the call because inputs is moved into the lambda there, and the order in which
  // arguments are evaluated is unspecified.
  std::string name = "probe-" + std::string(inputs.platform->id);
  return std::make_shared<PlatformTaskHandle>(
      std::move(name), [inputs = std::move(inputs), shared_sender, pacer, timing = runtime.timing](std::stop_token stop) {
        return probe_platform(inputs, *shared_sender, *pacer, timing, std::move(stop));
      });
}

}  // namespace

ProbeRuntime default_probe_runtime() {
  ProbeRuntime runtime;
  runtime.registry = &probe_task_registry();
  runtime.pacers = &pacer_registry();
  std::lock_guard guard(process_timing().mutex);
  // The runtime gets a copy, so a later change of the process timing does not reach a round
  // already set up.
  runtime.timing = process_timing().timing;
  return runtime;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
void set_probe_timing(const PacerConfig& pacer, Nanos backoff_unit) {
  pacer_registry().reset(pacer);
  std::lock_guard guard(process_timing().mutex);
  process_timing().timing.backoff_unit = backoff_unit;
}
}  // namespace test_hooks
#endif

ProbeRoundScope::ProbeRoundScope(std::string task_id, ProbeRuntime runtime)
    : task_id_(std::move(task_id)), runtime_(runtime) {
  // Registered before any task exists, so a cancel during preparation is recorded in the entry and
  // takes effect once the handles are attached.
  entry_ = runtime_.registry->start_round(task_id_);
  auto [sender, receiver] = make_progress_channel();
  sender_.emplace(std::move(sender));
  receiver_.emplace(std::move(receiver));
}

ProbeRoundScope::~ProbeRoundScope() {
  // await() sets the flag on entry, so leaving it with ProbeRoundCancelled does not repeat the
  // cleanup.
  if (awaited_) return;
  // Left by an exception during preparation: stop what was started and leave the registry.
  runtime_.registry->attach_tasks(entry_, handles_);
  // Every task is told to stop before the first join, so they wind down side by side. The joins
  // keep the scope from ending while one of its tasks still runs.
  for (auto& handle : handles_) handle->abort();
  runtime_.registry->finish_round(task_id_, entry_);
  for (auto& handle : handles_) handle->join();
}

bool ProbeRoundScope::cancel_requested() const { return runtime_.registry->is_cancelled(entry_); }

void ProbeRoundScope::spawn(PlatformTaskInputs inputs) {
  inputs.abandoned = entry_->abandoned;
  // Needs the scope's own sender, which await() drops, so spawn() must come before await().
  handles_.push_back(spawn_platform_task(std::move(inputs), sender_->clone(), runtime_));
}

std::vector<PlatformRunStats> ProbeRoundScope::await(const ProgressCallback& on_progress) {
  awaited_ = true;
  // Passes a copy: finish_round() clears the entry's handles, while handles_ is still needed for
  // the joins below. If a cancel came during preparation, the tasks are aborted here.
  runtime_.registry->attach_tasks(entry_, handles_);
  // The scope's sender would keep the channel open for ever. With three tasks there are four
  // senders, and recv() can report the end once the tasks have dropped theirs too. With no task at
  // all this was the last one, so the loop ends at once and the result is empty.
  sender_.reset();
  // Drained even without a callback: the round stays registered, and so cancellable, until its
  // last task has ended.
  while (auto payload = receiver_->recv()) {
    if (!on_progress) continue;
    try {
      // The registry lock is not held here, so a callback may itself cancel the round.
      on_progress(std::move(*payload));
    } catch (const std::exception& e) {
      VLOG_WARN(kLog, "[Probe] 进度回调失败: {}", e.what());
    } catch (...) {
      // The round must still reach its end and leave the registry.
      VLOG_WARN(kLog, "[Probe] 进度回调失败: 未知错误");
    }
  }
  // Removal and the reading of the flag share one lock: a cancel that reached this entry makes the
  // round throw below, and a later one no longer finds it.
  const bool cancelled = runtime_.registry->finish_round(task_id_, entry_);
  std::vector<PlatformRunStats> results;
  // Joined in spawn order, which gives the results their platform order whichever task ends first.
  // Tasks that did not finish are logged and add no entry.
  for (auto& handle : handles_) {
    TaskEnd end = handle->join();
    switch (end.kind) {
      case TaskEnd::Kind::Finished:
        results.push_back(std::move(*end.stats));
        break;
      case TaskEnd::Kind::Failed:
        VLOG_ERROR(kLog, "[Probe] 平台任务失败: {}", end.error);
        break;
      case TaskEnd::Kind::Stopped:
        // A stop that was asked for (a cancel, the session or program ending) is no failure.
        VLOG_INFO(kLog, "[Probe] 平台任务已按要求停止: {}", end.error);
        break;
      case TaskEnd::Kind::Abnormal:
        VLOG_ERROR(kLog, "[Probe] 平台任务异常退出: {}", end.error);
        break;
    }
  }
  // Thrown after the joins, so no task of the round is running when the caller sees it; stats of
  // tasks that did finish are dropped.
  if (cancelled) throw ProbeRoundCancelled();
  return results;
}

SettledEndpoint settle_endpoint(db::DbPool& pool, const platforms::PlatformSpec& platform, const std::string& api_key,
                                std::string model, std::map<std::string, std::string>& base_urls,
                                std::string_view log_tag) {
  const std::string id(platform.id);
  // A known base URL wins over detection, and the model is then taken as given, without a check
  // against the endpoint's list.
  if (auto it = base_urls.find(id); it != base_urls.end()) return {it->second, std::move(model)};
  if (platform.id != "yuanbao") return {std::string(platform.base_url), std::move(model)};

  std::optional<EndpointModels> detected = list_endpoint_models(platform, api_key);
  if (!detected) return {std::string(platform.base_url), std::move(model)};
  const auto& ids = detected->ids;
  // An empty list says nothing about the model, so it is kept, as it is when no replacement can be
  // picked.
  if (!ids.empty() && std::find(ids.begin(), ids.end(), model) == ids.end()) {
    if (auto picked = pick_chat_model(platform, detected->base_url, ids)) {
      VLOG_INFO(kLog, "{} {} 模型 {} 不在新端点目录，校正为 {}", log_tag, platform.name, model, *picked);
      model = *picked;
    }
  }
  VLOG_INFO(kLog, "{} {} 端点自动识别为 {}", log_tag, platform.name, detected->base_url);
  // Written to the caller's map before the save, so another run of this platform in the same round
  // skips detection even if saving fails.
  base_urls[id] = detected->base_url;
  try {
    db::save_provider_config(pool, id, model, detected->base_url, std::nullopt);
  } catch (const std::exception& e) {
    // This round still uses the detected endpoint; the next one detects again.
    VLOG_WARN(kLog, "{} {} 端点保存失败: {}", log_tag, platform.name, e.what());
  }
  return {detected->base_url, std::move(model)};
}

std::map<std::string, std::string> custom_base_urls(db::DbPool& pool) {
  try {
    return db::list_provider_base_urls(pool);
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[Probe] 读取自定义 base URL 失败，按默认地址探测: {}", e.what());
    // An empty map sends each platform on to its catalogue address or, for yuanbao, to detection.
    return {};
  }
}

// Questions a and b with 3 samples give a0, a1, a2, b0, b1, b2; zero samples give an empty list.
std::vector<ProbeWorkItem> build_work_list(const std::vector<std::string>& questions, uint32_t samples) {
  std::vector<ProbeWorkItem> work;
  work.reserve(questions.size() * samples);
  for (const auto& question : questions) {
    for (uint32_t sample = 0; sample < samples; ++sample) work.push_back({question, sample});
  }
  return work;
}

std::vector<PlatformRunStats> run_probe_round(const std::string& task_id, db::DbPool& pool,
                                              const std::string& project_id, const ProbeRoundRequest& request,
                                              const PlatformKeyMap& keys, std::shared_ptr<ProbeAdapter> adapter,
                                              const ProgressCallback& on_progress, ProbeRuntime runtime) {
  // Opened before the endpoints are settled, so the round can already be cancelled while a
  // detection is under way.
  ProbeRoundScope round(task_id, runtime);
  std::map<std::string, std::string> base_urls = custom_base_urls(pool);
  const std::vector<ProbeWorkItem> work = build_work_list(request.questions, request.samples);
  for (const platforms::PlatformSpec* platform : request.platforms) {
    if (round.cancel_requested()) break;  // whatever was started is aborted when registered
    auto key = keys.find(std::string(platform->id));
    if (key == keys.end()) {
      VLOG_WARN(kLog, "[Probe] 平台 {} 未配置 key，跳过", platform->id);
      continue;
    }
    std::string model = key->second.model.empty() ? std::string(platform->default_model) : key->second.model;
    SettledEndpoint endpoint = settle_endpoint(pool, *platform, key->second.api_key, std::move(model), base_urls,
                                               "[Probe]");
    round.spawn({pool, project_id, platform, endpoint.base_url, key->second.api_key, endpoint.model, work,
                 request.samples, adapter, std::nullopt});
  }
  return round.await(on_progress);
}

// Returns once the stop is requested; the round itself ends later, when await() has seen its tasks
// out.
bool cancel_probe_round(const std::string& task_id, ProbeRuntime runtime, CancelReason reason) {
  return runtime.registry->cancel(task_id, reason);
}

nlohmann::json run_stats_json(const std::vector<PlatformRunStats>& stats) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : stats) {
    list.push_back({{"platform_id", s.platform_id},
                    {"status", s.status},
                    {"ok_calls", s.ok_calls},
                    {"failed_calls", s.failed_calls},
                    {"prompt_tokens", s.prompt_tokens},
                    {"completion_tokens", s.completion_tokens},
                    {"est_cost", finite_or_null(s.est_cost)},
                    {"run_id", s.run_id}});
  }
  return list;
}

}  // namespace veltora::probe
