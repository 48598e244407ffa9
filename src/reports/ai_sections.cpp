/*
 * Produces one commentary paragraph for a report section, from the cache, the parser model or the
 * fixed rules. ai_report_section prepares the rule text, looks for a cached paragraph, then builds
 * a prompt from the section's figures and the brand facts and waits a limited time for the model
 * on a separate thread. An accepted answer is cached under project, kind and fingerprint; the
 * other outcomes fall back to the rule text. The time limits are process-wide atomics, read
 * through report_limits.
 */
#include "reports/ai_sections.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/unicode.h"
#include "database/repos/brand_knowledge.h"
#include "database/settings.h"
#include "reports/blocks.h"
#include "reports/generate.h"
#include "reports/read.h"
#include "reports/rules.h"

namespace veltora::reports {

namespace {

using nlohmann::json;

constexpr size_t kFactsCap = 1200;
constexpr float kTemperature = 0.4f;
constexpr uint32_t kMaxTokens = 600;
constexpr size_t kMinAnswerChars = 40;

std::atomic<int64_t> g_model_limit_ms{30000};
std::atomic<int64_t> g_sources_limit_ms{40000};

// A missing value becomes null instead of a missing key, so the material for a kind has the same
// members whatever the metrics hold.
json copied(const json& doc, Path path) {
  const json* value = read_at(doc, path);
  return value ? *value : json(nullptr);
}

// JSON has no form for NaN or infinity, so a figure that could not be computed is written as null.
json finite_or_null(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

std::string_view section_label(std::string_view kind) {
  if (kind == "overview") return "品牌可见性总览";
  if (kind == "platform") return "各 AI 平台对比";
  if (kind == "trend") return "按日趋势";
  if (kind == "sentiment") return "情绪与口碑";
  return "综合";
}

// The stored paragraph of a cache entry, when it is usable.
std::optional<std::string> cached_text(db::DbPool& pool, const std::string& key) {
  std::optional<std::string> value;
  try {
    value = db::get_setting(pool, key);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::reports", "[Report] 报告段落缓存 {} 读取失败，重新生成: {}", key, e.what());
    return std::nullopt;  // an unreadable cache is a missing one
  }
  if (!value) return std::nullopt;
  std::optional<json> entry = parse_json(*value);
  // A damaged entry counts as a miss here and in the tests below: no object, no string under
  // "text", or only blanks. The section is then generated again, and an accepted answer replaces
  // the entry.
  if (!entry || !entry->is_object()) return std::nullopt;
  auto text = entry->find("text");
  if (text == entry->end() || !text->is_string()) return std::nullopt;
  std::string stored = text->get<std::string>();
  if (trim_ws(stored).empty()) return std::nullopt;
  return stored;
}

}  // namespace

ReportLimits report_limits() {
  return {std::chrono::milliseconds(g_model_limit_ms.load()), std::chrono::milliseconds(g_sources_limit_ms.load())};
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Changes the limits for the whole process; a commentary already waiting keeps the limits it read
// before.
void set_report_limits(std::chrono::milliseconds model_call, std::chrono::milliseconds source_analysis) {
  g_model_limit_ms = model_call.count();
  g_sources_limit_ms = source_analysis.count();
}
}  // namespace test_hooks
#endif

json slim_provider_rows(const json& rows) {
  json out = json::array();
  if (!rows.is_array()) return out;
  for (const json& row : rows) {
    json slim = json::object();
    for (const char* member : {"avgRank", "firstRate", "mentionRate", "provider", "samples", "score", "top3Rate"}) {
      // A row holding just provider and score comes out with those two and five nulls.
      slim[member] = copied(row, {member});
    }
    out.push_back(std::move(slim));
  }
  return out;
}

std::string report_section_material(std::string_view kind, const json& metrics) {
  json material = json::object();
  if (kind == "overview") {
    const json* rows = read_at(metrics, {"score", "byProvider"});
    // Absent rows are passed on as a JSON null, which slim_provider_rows turns into an empty
    // array.
    material = {{"byProvider", slim_provider_rows(rows ? *rows : json())},
                {"overall", copied(metrics, {"score", "overall"})},
                {"previousOverall", copied(metrics, {"previousScore", "overall"})},
                {"samples", copied(metrics, {"score", "samples"})}};
  } else if (kind == "platform") {
    const json* current = read_at(metrics, {"score", "byProvider"});
    const json* previous = read_at(metrics, {"previousScore", "byProvider"});
    material = {{"current", slim_provider_rows(current ? *current : json())},
                {"previous", slim_provider_rows(previous ? *previous : json())}};
  } else if (kind == "trend") {
    json overall = json::array();
    // The trend carries two views of the same days: one overall rate per day from day_rows, and
    // the stored per-provider rows cut down to four members.
    for (const DayRow& day : day_rows(metrics)) {
      overall.push_back({{"date", day.date}, {"mentionRate", finite_or_null(day.rate)}});
    }
    json per_provider = json::array();
    for (const json& item : read_list(metrics, {"byDay"})) {
      per_provider.push_back({{"date", copied(item, {"date"})},
                              {"mentionRate", copied(item, {"mentionRate"})},
                              {"provider", copied(item, {"provider"})},
                              {"samples", copied(item, {"samples"})}});
    }
    material = {{"overallByDay", std::move(overall)}, {"perProviderByDay", std::move(per_provider)}};
  } else if (kind == "sentiment") {
    json aspects = json::array();
    for (const AspectRow& row : sentiment_aspect_rows(metrics)) {
      // Each aspect is a two-element array, label first and score second, rather than an object.
      aspects.push_back(json::array({row.label, finite_or_null(row.score)}));
    }
    material = {{"aspects", std::move(aspects)},
                {"dist",
                 {{"negative", copied(metrics, {"sentimentDist", "negative"})},
                  {"neutral", copied(metrics, {"sentimentDist", "neutral"})},
                  {"perProvider", copied(metrics, {"sentimentDist", "perProvider"})},
                  {"positive", copied(metrics, {"sentimentDist", "positive"})}}}};
  }
  return dump_compact(material);
}

std::string report_section_prompt(std::string_view brand, std::string_view kind, std::string_view material,
                                  std::string_view facts) {
  std::string facts_block;
  // Blank facts leave the whole background line out, so the model is not shown a heading with
  // nothing under it.
  if (!trim_ws(facts).empty()) facts_block = "\n品牌背景资料：" + std::string(facts);
  return "你是 GEO（生成式引擎优化）分析助手。品牌：" + std::string(brand) + "。以下是「" +
         std::string(section_label(kind)) + "」的结构化探测数据（JSON）：\n" + std::string(material) + "\n" +
         facts_block +
         "\n请用不超过 120 字的中文写一段面向客户的解读：先用一句话概括现状，再给 1-2 "
         "条具体可执行的建议。直接输出正文，不要标题、不要列表符号、不要罗列数据。";
}

ReportNote ai_report_section(db::DbPool pool, std::string project_id, std::string brand, std::string kind,
                             std::string fingerprint, json metrics) {
  // Made first, so each early return below has a finished text to give back.
  ReportNote rule{rule_report_section(kind, brand, metrics), "rule"};
  const std::string key = db::setting_keys::ai_report_key(project_id, kind, fingerprint);
  // The cache is consulted before the model settings, so a stored paragraph is still used when no
  // key is configured now. It keeps the "llm" label because only model answers are cached.
  if (std::optional<std::string> hit = cached_text(pool, key)) return {std::move(*hit), "llm"};

  std::string provider, api_key, prompt;
  try {
    ai::ParserSetup setup = ai::load_parser_setup(pool);
    std::optional<std::string> key_text = setup.trimmed_key();
    // Having no provider or key is a normal setup, so the rule text is returned without a warning.
    if (!setup.provider || !key_text) return rule;
    provider = *setup.provider;
    api_key = *key_text;
    const std::string facts = db::load_brand_fact_block(pool, project_id, kFactsCap);
    // The prompt is built inside the try as well, so an exception while the figures are collected
    // or written as JSON also ends in the rule text.
    prompt = report_section_prompt(brand, kind, report_section_material(kind, metrics), facts);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::reports", "[Report] 解析模型设置或品牌资料读取失败，用规则文字: {}", e.what());
    return rule;  // credentials that cannot be read leave the rule text
  }

  // The call runs on a thread of its own that owns its inputs, so the limit can stop the wait
  // without stopping the call; a late answer is dropped.
  const ReportLimits limits = report_limits();
  // The thread shares ownership of the promise, so it can still deliver after this function has
  // returned. A future taken from a promise does not block when destroyed, as one from std::async
  // would, so giving up at the limit returns at once.
  auto promise = std::make_shared<std::promise<ai::ModelReply>>();
  std::future<ai::ModelReply> reply_future = promise->get_future();
  // Rounded up to whole seconds so that the call's own timeout is not shorter than the wait below:
  // 1500 ms gives 2 s, and 0 is raised to 1 s inside the thread.
  const auto call_limit = std::chrono::ceil<std::chrono::seconds>(limits.model_call);
  std::thread([promise, pool, provider, api_key, prompt, call_limit]() mutable {
    try {
      db::DbPool own = pool;
      http::Client client;
      ai::CallOptions options;
      options.timeout = std::max(call_limit, std::chrono::seconds(1));
      promise->set_value(ai::call_parser_model(own, client, provider, api_key, prompt, kTemperature, kMaxTokens,
                                               options));
    } catch (const std::exception& e) {
      // An exception leaving a thread function would terminate the process, so it is handed over
      // as an error reply, and the waiting side falls back to the rule text.
      promise->set_value(ai::ModelReply::error(e.what()));
    }
  }).detach();
  // An answer that arrives after this point is not cached either, so the next report asks the
  // model again.
  if (reply_future.wait_for(limits.model_call) != std::future_status::ready) return rule;
  const ai::ModelReply reply = reply_future.get();
  if (!reply.is_text()) return rule;
  const std::string answer(trim_ws(reply.value));
  // The length is taken after trimming: 40 is still rejected, 41 is the first accepted.
  if (scalar_len(answer) <= kMinAnswerChars) return rule;
  try {
    // cached_text reads back only "text"; the trimmed answer is stored, so a later hit returns the
    // same wording as this call.
    db::set_setting(pool, key, dump_compact(json{{"at", unix_now()}, {"provider", provider}, {"text", answer}}));
  } catch (const std::exception& e) {
    // an unwritten cache only costs the next report a model call
    VLOG_WARN("veltora_lib::reports", "[Report] 报告段落缓存未能写入: {}", e.what());
  }
  return {answer, "llm"};
}

}  // namespace veltora::reports
