/*
 * Builds the texts around one dashboard card and converts its results to and from their cached
 * form. The card data arrives as JSON text: the digest and the prompt parse it, while the
 * fingerprint keeps it verbatim. A result is serialised once for the caller and, minus one field,
 * for the cache; a later lookup returns the stored object only if its fingerprint equals the one
 * of the current data.
 */
#include "analysis/metric_card.h"

#include <nlohmann/json.hpp>

#include "analysis/texts.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

// The card data: unparsable text counts as an empty object; other values stay as they are.
json card_data(std::string_view data_json) {
  auto parsed = parse_json(data_json);
  return parsed ? std::move(*parsed) : json::object();
}

// A missing member and one that json_str gives no text for both end in the fallback, so callers
// need no check of their own.
std::string text_or(const json& data, std::string_view key, std::string_view fallback) {
  const json* v = json_member(data, key);
  auto s = v ? json_str(*v) : std::nullopt;
  return std::string(s ? *s : fallback);
}

std::string provider_items(const json& data) {
  const json* list = json_member(data, "byProvider");
  std::string out;
  if (!list || !list->is_array()) return out;
  bool first = true;
  for (const auto& el : *list) {
    if (!first) out.append(texts::kNameSeparator);
    first = false;
    out += text_or(el, "name", texts::kCardUnknownItem);
    out += ' ';
    out += text_or(el, "value", texts::kCardUnknownItem);
  }
  return out;
}

}  // namespace

std::string metric_card_cache_key(std::string_view project_id, std::string_view metric_key) {
  std::string key(texts::kCardCacheKeyPrefix);
  key.append(project_id).append(":").append(metric_key);
  return key;
}

// The comparison is textual: the same data with other spacing or member order gives another
// fingerprint and so a cache miss.
std::string metric_card_fingerprint(std::string_view metric_key, std::string_view data_json) {
  std::string f(metric_key);
  f.append("|").append(data_json);
  return f;
}

std::string metric_card_digest(std::string_view metric_label, std::string_view data_json) {
  json data = card_data(data_json);
  std::string out(metric_label);
  // A card that brings its own lines is digested from these alone; value, delta, providers and
  // samples are then left out. An empty array still takes this branch and yields just the title
  // and the tail.
  if (const json* lines = json_member(data, "lines"); lines && lines->is_array()) {
    out.append(texts::kCardDigestTitle).append("\n");
    for (const auto& line : *lines) {
      if (auto s = json_str(line)) out.append(*s).append("\n");
    }
    out.append(texts::kCardDigestLinesTail);
    return out;
  }
  const json* samples = json_member(data, "samples");
  auto sample_count = samples ? json_i64(*samples) : std::nullopt;
  out.append(texts::kCardNow)
      .append(text_or(data, "valueText", texts::kCardDefaultValue))
      .append(texts::kCardComma)
      .append(text_or(data, "deltaText", texts::kCardDefaultDelta))
      .append(texts::kCardByProvider)
      .append(provider_items(data))
      .append(texts::kCardSamples)
      .append(std::to_string(sample_count.value_or(0)))
      .append(texts::kCardSamplesTail);
  return out;
}

std::string metric_card_prompt(std::string_view metric_label, std::string_view data_json,
                               std::string_view knowledge) {
  json data = card_data(data_json);
  std::string p;
  p.append(texts::kCardPromptLine1).append(texts::kCardPromptLine2);
  p.append(texts::kCardPromptLine3).append(texts::kCardPromptLine4);
  std::string focus = text_or(data, "focus", "");
  // The focus decides the length rule as well: with a focus the prompt asks by the long rule and
  // quotes it, without one by the short rule.
  if (!focus.empty()) {
    p.append(texts::kCardPromptLongRule).append(texts::kCardPromptFocus).append(focus).append("\n\n");
  } else {
    p.append(texts::kCardPromptShortRule);
  }
  std::string_view facts = trim_ws(knowledge);
  if (!facts.empty()) p.append(texts::kCardPromptKnowledge).append(facts).append("\n\n");
  // The prompt carries the parsed data written out again, not the received text, so unparsable
  // input reaches the model as an empty object.
  p.append(texts::kCardPromptJson).append(dump_compact(data)).append("\n");
  p.append(texts::kCardPromptTitle).append(metric_label).append(texts::kCardPromptTitleEnd);
  return p;
}

std::string metric_card_cache_value(const MetricCardResult& r) {
  json v = metric_card_result_json(r);
  // Whether a reading came from the cache is known only when it is read; metric_card_cache_hit
  // sets the member on the way out.
  v.erase("cached");
  return dump_compact(v);
}

std::optional<json> metric_card_cache_hit(std::string_view stored, std::string_view fingerprint) {
  auto parsed = parse_json(stored);
  if (!parsed) return std::nullopt;
  const json* f = json_member(*parsed, "fingerprint");
  auto text = f ? json_str(*f) : std::nullopt;
  // An entry without a readable fingerprint counts as a miss, just like one written for other card
  // data.
  if (!text || *text != fingerprint) return std::nullopt;
  (*parsed)["cached"] = true;
  return std::move(*parsed);
}

json metric_card_result_json(const MetricCardResult& r) {
  json v = json::object();
  v["text"] = r.text;
  v["source"] = r.source;
  if (r.provider) v["provider"] = *r.provider;
  v["generatedAt"] = r.generated_at;
  v["fingerprint"] = r.fingerprint;
  v["cached"] = r.cached;
  return v;
}

}  // namespace veltora::analysis
