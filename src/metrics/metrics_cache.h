#pragma once
// The process-wide cache of figures documents: one per project, served while the signature it was
// stored under is the project's current one (metrics_signature.h).

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

}  // namespace veltora::metrics
