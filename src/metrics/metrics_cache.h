#pragma once
// The process-wide cache of figures documents: one per project, served while the signature it was
// stored under is the project's current one (metrics_signature.h), and the command's path through
// it, one computation per project at a time.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// One document per project, valid while its signature matches. Documents are immutable once
// stored, so readers share them without copying under the lock.
class MetricsCache {
 public:
  using Document = std::shared_ptr<const nlohmann::json>;

  using Text = std::shared_ptr<const std::string>;
  struct Hit {
    Document document;  // null: missing or stale
    Text text;          // the document as JSON text once someone has written it out
  };

  // The stored document when its signature equals `signature` byte for byte.
  Document lookup(const std::string& project_id, const std::string& signature);
  Hit lookup_with_text(const std::string& project_id, const std::string& signature);
  void store(const std::string& project_id, const std::string& signature, Document document);
  // Keeps the JSON text of `document` beside it while that document is still the stored one.
  void store_text(const std::string& project_id, const Document& document, Text text);
  // Whether a document of the project is stored, current or not.
  bool holds(const std::string& project_id) const;
  // False once a failure struck while the lock was held: from then on lookups miss and stores
  // are skipped, so documents are always computed afresh.
  bool usable() const;

 private:
  struct Entry {
    std::string signature;
    Document document;
    Text text;
  };
  mutable std::mutex mutex_;
  bool broken_ = false;
  std::unordered_map<std::string, Entry> entries_;
};

// The cache of this process.
MetricsCache& metrics_cache();

// The command's path: the current cached document, or a new one that is then stored. One
// computation per project runs at a time: a caller that finds one under way waits for it and takes
// its document when that is current for the call, so the cache is filled once. A new document with
// a failed section is answered but never stored: the next call computes again.
nlohmann::json get_metrics(db::DbPool& pool, const std::string& project_id);

// The same as JSON text, written out once per stored document (by the computation itself) so a cache hit costs neither a copy
// nor an encoding; null when the document cannot be written as JSON (get_metrics then gives the
// value and the writer's error with it).
std::shared_ptr<const std::string> get_metrics_text(db::DbPool& pool, const std::string& project_id);

// Recomputes and stores the project's entry when missing or stale; a failure ends it, logged.
void refresh_metrics_cache(db::DbPool& pool, const std::string& project_id);

// Runs refresh_metrics_cache on the runtime, detached; returns at once.
void spawn_metrics_refresh(const db::DbPool& pool, const std::string& project_id);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: `on_compute` runs as a computation of a document for the cache begins,
// `on_wait` as a caller begins to wait for another caller's computation; each is given the
// project id. Empty functions remove them.
void set_metrics_computation_hooks(std::function<void(const std::string&)> on_compute,
                                   std::function<void(const std::string&)> on_wait);
}  // namespace test_hooks
#endif

}  // namespace veltora::metrics
