#include "metrics/metrics_cache.h"

#include <nlohmann/json.hpp>

#include "core/process_singleton.h"

namespace veltora::metrics {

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

}  // namespace veltora::metrics
