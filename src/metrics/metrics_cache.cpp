#include "metrics/metrics_cache.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <unordered_map>

#include "core/log.h"
#include "core/process_singleton.h"
#include "database/pool.h"
#include "metrics/metrics_signature.h"
#include "metrics/project_metrics.h"
#include "process/runtime.h"

namespace veltora::metrics {
namespace {
constexpr const char* kLogTarget = "veltora_lib::metrics";
using nlohmann::json;
}  // namespace

MetricsCache::Document MetricsCache::lookup(const std::string& project_id, const std::string& signature) {
  std::lock_guard lock(mutex_);
  if (broken_) return nullptr;
  try {
    auto it = entries_.find(project_id);
    if (it == entries_.end() || it->second.signature != signature) return nullptr;
    return it->second.document;
  } catch (...) {
    broken_ = true;
    throw;
  }
}

MetricsCache::Hit MetricsCache::lookup_with_text(const std::string& project_id, const std::string& signature) {
  std::lock_guard lock(mutex_);
  if (broken_) return {};
  try {
    auto it = entries_.find(project_id);
    if (it == entries_.end() || it->second.signature != signature) return {};
    return {it->second.document, it->second.text};
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void MetricsCache::store(const std::string& project_id, const std::string& signature, Document document) {
  std::lock_guard lock(mutex_);
  if (broken_) return;
  try {
    entries_[project_id] = Entry{signature, std::move(document), nullptr};
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void MetricsCache::store_text(const std::string& project_id, const Document& document, Text text) {
  std::lock_guard lock(mutex_);
  if (broken_) return;
  auto it = entries_.find(project_id);
  if (it != entries_.end() && it->second.document == document) it->second.text = std::move(text);
}

bool MetricsCache::holds(const std::string& project_id) const {
  std::lock_guard lock(mutex_);
  return !broken_ && entries_.count(project_id) > 0;
}

bool MetricsCache::usable() const {
  std::lock_guard lock(mutex_);
  return !broken_;
}

MetricsCache& metrics_cache() {
  return process_singleton<MetricsCache>();
}

#ifdef VELTORA_TEST_HOOKS
namespace {
struct ComputationHooks {
  std::mutex mutex;
  std::function<void(const std::string&)> on_compute;
  std::function<void(const std::string&)> on_wait;
};
ComputationHooks& computation_hooks() { return process_singleton<ComputationHooks>(); }
void run_hook(std::function<void(const std::string&)> ComputationHooks::*which, const std::string& project_id) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(computation_hooks().mutex);
    hook = computation_hooks().*which;
  }
  if (hook) hook(project_id);
}
}  // namespace

namespace test_hooks {
void set_metrics_computation_hooks(std::function<void(const std::string&)> on_compute,
                                   std::function<void(const std::string&)> on_wait) {
  std::lock_guard lock(computation_hooks().mutex);
  computation_hooks().on_compute = std::move(on_compute);
  computation_hooks().on_wait = std::move(on_wait);
}
}  // namespace test_hooks
#endif

namespace {

// One computation of a project's document at a time. The start-up refresh, the home page's refresh,
// an analysis pass and the page may all ask for the same document at once; each computation takes
// several connections of the pool, so side by side they would only slow each other down.
std::mutex& computation_gate(const std::string& project_id) {
  struct Gates {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> by_project;  // never removed: few projects
  };
  Gates& gates = process_singleton<Gates>();
  std::lock_guard lock(gates.mutex);
  std::unique_ptr<std::mutex>& gate = gates.by_project[project_id];
  if (!gate) gate = std::make_unique<std::mutex>();
  return *gate;
}

// A new document stored under `signature` with its JSON text, written while the gate is held so
// the callers that waited find the text too.
MetricsCache::Hit store_computed(const std::string& project_id, const std::string& signature,
                                 MetricsCache::Document document) {
  metrics_cache().store(project_id, signature, document);
  MetricsCache::Text text;
  try {
    text = std::make_shared<const std::string>(document->dump());
  } catch (const json::exception&) {
    return {std::move(document), nullptr};  // get_metrics_text reports it
  }
  metrics_cache().store_text(project_id, document, text);
  return {std::move(document), std::move(text)};
}

// The project's current document: the cached one while its signature holds, else computed and
// stored, or taken from the computation another caller had under way.
MetricsCache::Hit current_entry(db::DbPool& pool, const std::string& project_id) {
  std::optional<std::string> signature;
  if (metrics_cache().holds(project_id)) {
    signature = metrics_signature(pool, project_id);
    if (MetricsCache::Hit hit = metrics_cache().lookup_with_text(project_id, *signature); hit.document) return hit;
  }
  std::unique_lock gate(computation_gate(project_id), std::try_to_lock);
  if (!gate.owns_lock()) {
    // Without a stored document, every caller counts after the wait, leaving the pool's connections
    // to the computation meanwhile: what it stores then serves the call when its signature is the
    // one counted after it (which its connections remember when nothing was written meanwhile).
#ifdef VELTORA_TEST_HOOKS
    run_hook(&ComputationHooks::on_wait, project_id);
#endif
    gate.lock();
  }
  if (!signature && metrics_cache().holds(project_id)) {
    signature = metrics_signature(pool, project_id);  // stored since the first look
  }
  if (signature) {
    if (MetricsCache::Hit hit = metrics_cache().lookup_with_text(project_id, *signature); hit.document) return hit;
  }
#ifdef VELTORA_TEST_HOOKS
  run_hook(&ComputationHooks::on_compute, project_id);
#endif
  CacheComputation computed = compute_for_cache(pool, project_id, signature);
  if (!computed.failed_sections.empty()) {
    // Served as it is, but a passing fault must not stay in the dashboard until the next write.
    VLOG_WARN(kLogTarget, "[Metrics] 项目 {} 的看板缺少 {} 个部分，本次结果不缓存", project_id,
              computed.failed_sections.size());
    return {std::move(computed.document), nullptr};
  }
  return store_computed(project_id, computed.signature, std::move(computed.document));
}

}  // namespace

json get_metrics(db::DbPool& pool, const std::string& project_id) { return *current_entry(pool, project_id).document; }

std::shared_ptr<const std::string> get_metrics_text(db::DbPool& pool, const std::string& project_id) {
  MetricsCache::Hit hit = current_entry(pool, project_id);
  if (hit.text) return hit.text;
  MetricsCache::Text text;
  try {
    text = std::make_shared<const std::string>(hit.document->dump());
  } catch (const json::exception&) {
    return nullptr;
  }
  metrics_cache().store_text(project_id, hit.document, text);
  return text;
}

void refresh_metrics_cache(db::DbPool& pool, const std::string& project_id) {
  try {
    current_entry(pool, project_id);
  } catch (const std::exception& e) {
    // Nobody waits for the refresh; the next reader computes again.
    VLOG_WARN(kLogTarget, "[Metrics] 后台刷新项目 {} 的看板缓存失败: {}", project_id, e.what());
  }
}

void spawn_metrics_refresh(const db::DbPool& pool, const std::string& project_id) {
  db::DbPool handle = pool;
  spawn_detached([handle, project_id]() mutable { refresh_metrics_cache(handle, project_id); });
}

}  // namespace veltora::metrics
