// The cited-source analysis: rule text, model analysis and its stored entry.

#include "sources/source_analysis.h"

#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "analysis/source_material.h"
#include "analysis/texts.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/brand_knowledge.h"
#include "database/settings.h"
#include "metrics/answers.h"
#include "sources/source_map.h"

namespace veltora::sources {

namespace {

using nlohmann::json;
namespace atexts = analysis::texts;

// Produces a text about a project's cited sources, by rule or by model. analyze_cited_sources
// builds the source map and the top cited URLs, derives a fingerprint from their totals and looks
// for a stored entry that carries the same one. On a miss or a refresh it prepares the rule text
// first and replaces it when the parser model gives a long enough answer. Only the model's answer
// is stored, so after a rule text the next call tries the model again.
constexpr std::string_view kSources = "sources";
constexpr std::string_view kTopCited = "topcited";
constexpr int64_t kTopCitedLimit = 20;
constexpr size_t kKnowledgeCap = 1500;
constexpr float kTemperature = 0.4f;
constexpr uint32_t kMaxTokens = 1100;
// A model answer is used only above this many characters after trimming.
constexpr size_t kMinAnswerChars = 80;

// A missing key, null or a fraction counts as 0, so a fingerprint can be formed from an incomplete
// document.
int64_t whole(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
}

json member_or_null(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? json(nullptr) : *it;
}

// The stored entry as a cache hit when it parses and carries this fingerprint.
std::optional<json> stored_hit(db::DbPool& pool, const std::string& key, const std::string& fingerprint) {
  std::optional<std::string> stored;
  try {
    stored = db::get_setting(pool, key);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::sources", "[Sources] 信源解读缓存 {} 读取失败，重新生成: {}", key, e.what());
    return std::nullopt;  // an unreadable entry is a miss
  }
  if (!stored) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends as a miss in the next check.
  json entry = json::parse(*stored, nullptr, false);
  if (!entry.is_object()) return std::nullopt;
  auto fp = entry.find("fingerprint");
  // The type is tested before the read because get throws on a value that is not a string.
  if (fp == entry.end() || !fp->is_string() || fp->get<std::string>() != fingerprint) return std::nullopt;
  return json{{"text", member_or_null(entry, "text")},
              {"source", member_or_null(entry, "source")},
              {"generatedAt", member_or_null(entry, "generatedAt")},
              {"cached", true},
              {"fingerprint", fingerprint}};
}

}  // namespace

// 42 citations and 17 unique URLs give "42:17". A stored entry stays valid as long as both totals
// are unchanged.
std::string cited_sources_fingerprint(const json& source_map, const json& top_cited) {
  const int64_t total = source_map.is_object() ? whole(source_map, "totalCitations") : 0;
  const int64_t unique = top_cited.is_object() ? whole(top_cited, "uniqueUrls") : 0;
  return std::to_string(total) + ":" + std::to_string(unique);
}

json analyze_cited_sources(db::DbPool pool, std::string project_id, std::string kind, bool refresh) {
  if (kind != kSources && kind != kTopCited) throw Refusal(atexts::kSrcErrUnknownKind);
  const json map = build_source_map(pool, project_id, true);
  auto empty = map.find("empty");
  // A map without a boolean "empty" flag is treated as empty, so it is refused before any model
  // call.
  if (empty == map.end() || !empty->is_boolean() || empty->get<bool>()) throw Refusal(atexts::kSrcErrNoData);
  const json top = metrics::collect_top_cited_urls(pool, project_id, kTopCitedLimit, std::nullopt, std::nullopt);

  const std::string fingerprint = cited_sources_fingerprint(map, top);
  const std::string key = db::setting_keys::ai_source_analysis_key(project_id, kind);
  // A refresh skips only the lookup: a new model answer still replaces the entry under the same
  // key, and without one the old entry stays.
  if (!refresh) {
    if (auto hit = stored_hit(pool, key, fingerprint)) return std::move(*hit);
  }

  const bool sources = kind == kSources;
  json result = {{"text", sources ? analysis::citation_summary_markdown(map) : analysis::top_cited_summary_markdown(top)},
                 {"source", "rule"},
                 {"generatedAt", unix_now()},
                 {"fingerprint", fingerprint}};

  // Unlike in ask_parser_model, a missing provider or key is no refusal here; the rule text is
  // returned instead.
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  std::optional<std::string> api_key = setup.trimmed_key();
  if (setup.provider && api_key) {
    const std::string knowledge = db::load_brand_fact_block(pool, project_id, kKnowledgeCap);
    const std::string prompt = sources ? analysis::source_analysis_material(map, knowledge)
                                       : analysis::top_cited_analysis_material(top, knowledge);
    http::Client client;
    ai::ModelReply reply =
        ai::call_parser_model(pool, client, *setup.provider, *api_key, prompt, kTemperature, kMaxTokens);
    // An error or a reply without text becomes an empty view and fails the length test below. The
    // view points into reply, which must outlive it.
    const std::string_view text = reply.is_text() ? trim_ws(reply.value) : std::string_view();
    // The bound is exclusive: 80 characters keep the rule text, 81 replace it.
    if (scalar_len(text) > kMinAnswerChars) {
      result = {{"text", std::string(text)},
                {"source", "llm"},
                {"provider", *setup.provider},
                {"generatedAt", unix_now()},
                {"fingerprint", fingerprint}};
      db::set_setting(pool, key, dump_compact(result));
    }
  }
  // Set after the store, so the saved entry carries no such flag; stored_hit adds its own with
  // true.
  result["cached"] = false;
  return result;
}

}  // namespace veltora::sources
