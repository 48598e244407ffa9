// Reading one card with the parser model, cached per project and card.

#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "analysis/metric_card.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/brand_knowledge.h"
#include "database/settings.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {
constexpr const char* kLogTarget = "veltora_lib::analysis::metric_card";
}  // namespace

// Tries the cache, then the model, and keeps the rule digest as the answer whenever neither
// delivers. Only model readings are stored, so a card answered by the digest asks the model again
// on the next call.
json analyze_metric_card(db::DbPool& pool, const MetricCardRequest& req) {
  const std::string key = metric_card_cache_key(req.project_id, req.metric_key);
  const std::string fingerprint = metric_card_fingerprint(req.metric_key, req.data_json);
  // A refresh skips only the lookup; a usable new reading still overwrites the stored entry under
  // the same key.
  if (!req.refresh) {
    try {
      if (auto stored = db::get_setting(pool, key)) {
        if (auto hit = metric_card_cache_hit(*stored, fingerprint)) return std::move(*hit);
      }
    } catch (const db::DbError& e) {
      // An unreadable entry is a miss: the card is read again.
      VLOG_WARN(kLogTarget, "[Analysis] 指标卡 {} 的解读缓存读取失败，重新生成: {}", req.metric_key, e.what());
    }
  }

  // Prepared before the model is asked, so a missing provider or an unusable reply needs no branch
  // of its own.
  MetricCardResult result{metric_card_digest(req.metric_label, req.data_json), "rule", std::nullopt, unix_now(),
                          fingerprint, false};
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (setup.provider) {
    std::string knowledge = db::load_brand_fact_block(pool, req.project_id, kMetricCardKnowledgeCap);
    constexpr float kTemperature = 0.4f;
    constexpr uint32_t kMaxTokens = 600;
    http::Client client;
    ai::ModelReply reply = ai::call_parser_model(pool, client, *setup.provider, setup.trimmed_key().value_or(""),
                                         metric_card_prompt(req.metric_label, req.data_json, knowledge),
                                         kTemperature, kMaxTokens);
    std::string_view text = reply.is_text() ? trim_ws(reply.value) : std::string_view();
    // Counts characters, not bytes, since a Chinese character takes three bytes in UTF-8. A reply
    // that is not text became an empty view with length 0 and fails here too.
    if (scalar_len(text) >= kMetricCardMinChars) {
      result = {std::string(text), "llm", *setup.provider, unix_now(), fingerprint, false};
      db::set_setting(pool, key, metric_card_cache_value(result));
    }
  }
  return metric_card_result_json(result);
}

}  // namespace veltora::analysis
