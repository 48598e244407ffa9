#pragma once
// Plain-language reading of one dashboard card: the rule digest, the model prompt and the cache
// entry that keeps a model reading while the card data is unchanged.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::analysis {

struct MetricCardRequest {
  std::string project_id;
  std::string metric_key;
  std::string metric_label;
  std::string data_json;
  bool refresh = false;
};

// "ai_source_analysis:metric:" + project id + ":" + metric key.
std::string metric_card_cache_key(std::string_view project_id, std::string_view metric_key);

// metric key + "|" + the card data text exactly as received.
std::string metric_card_fingerprint(std::string_view metric_key, std::string_view data_json);

// The deterministic digest of the card's numbers.
std::string metric_card_digest(std::string_view metric_label, std::string_view data_json);

// The model prompt; `knowledge` is the brand knowledge block (may be empty).
std::string metric_card_prompt(std::string_view metric_label, std::string_view data_json,
                               std::string_view knowledge);

// A result as the front end receives it (`provider` only on model readings).
struct MetricCardResult {
  std::string text;
  std::string source;  // "llm" or "rule"
  std::optional<std::string> provider;
  int64_t generated_at = 0;
  std::string fingerprint;
  bool cached = false;
};

// The stored cache value: compact JSON of the result without `cached`.
std::string metric_card_cache_value(const MetricCardResult& r);

// The stored entry with `cached` true when it parses and its fingerprint matches; else nothing.
// The stored object is handed back as it was stored, whatever else it holds.
std::optional<nlohmann::json> metric_card_cache_hit(std::string_view stored, std::string_view fingerprint);

// The result as the front end receives it.
nlohmann::json metric_card_result_json(const MetricCardResult& r);

inline constexpr std::size_t kMetricCardKnowledgeCap = 600;

// The reading of one card: the stored model reading while the card data is unchanged, a new model
// reading (stored), or the digest when no model reading can be had. Throws the database error when
// the credentials, the parser setting or the cache write fail.
nlohmann::json analyze_metric_card(db::DbPool& pool, const MetricCardRequest& request);

// A model reply is used when, trimmed, it has at least this many characters.
inline constexpr std::size_t kMetricCardMinChars = 51;

}  // namespace veltora::analysis
