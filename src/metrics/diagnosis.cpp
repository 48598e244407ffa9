/*
 * Turns a project's computed metrics and competitor statistics into a written diagnosis and keeps
 * it as a setting of that project. run_diagnosis first builds a rule-based text from the raw
 * numbers, then, if a parser model is set up, sends a humanized copy of the same numbers in a
 * prompt and lets a long enough reply replace the rule text. The resulting record is stored as
 * compact JSON, which get_diagnosis reads back under the same key without computing anything. The
 * small JSON readers at the top substitute a default for a missing or mistyped value, so the text
 * builders need few checks of their own.
 */
#include "metrics/diagnosis.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <vector>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/numfmt.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/brand_knowledge.h"
#include "database/settings.h"
#include "metrics/insights.h"
#include "metrics/project_metrics.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;

// Static storage lets at() hand out a reference to null that stays valid after the call returns.
const json& null_json() {
  static const json value = nullptr;
  return value;
}

// A missing key yields the shared null instead of throwing, so lookups are nested freely and the
// readers below turn the result into 0 or "?". The reference otherwise points into `object`, which
// must outlive it.
const json& at(const json& object, std::string_view key) {
  const json* value = json_member(object, key);
  return value ? *value : null_json();
}

double number(const json& value) { return json_f64(value).value_or(0.0); }
int64_t count(const json& value) { return json_i64(value).value_or(0); }
std::string text(const json& value) {
  auto s = json_str(value);
  return s ? std::string(*s) : std::string("?");
}

int64_t clamp_i64(__int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Mean of the rows' whole percents of `key`, unweighted, cut toward zero.
int64_t average_percent(const json& rows, std::string_view key) {
  // `rows` must not be empty, since its size is the divisor; add_total_lines checks that first.
  // Each row is turned into a whole percent before summing, so rows of 10 and 15 give 25 / 2 = 12.
  // The wide sum cannot overflow on extreme values, and the result is clamped back to 64 bits.
  __int128 sum = 0;
  for (const json& row : rows) sum += whole_percent(number(at(row, key)));
  return clamp_i64(sum / static_cast<__int128>(rows.size()));
}

std::string no_decimals(double v) { return format_fixed(v, 0); }

// Without platform rows nothing is added, not even the overall score, because the averages would
// have nothing to divide by.
void add_total_lines(const json& metrics, std::vector<std::string>& lines) {
  const json& score = at(metrics, "score");
  const json& rows = at(score, "byProvider");
  if (!rows.is_array() || rows.empty()) return;
  lines.push_back(fmt::format("- 总体：品牌可见性总分 {}/100（样本 {}），平均提及率 {}%、首提率 {}%、Top3 占位 {}%。",
                              no_decimals(number(at(score, "overall"))), count(at(score, "samples")),
                              average_percent(rows, "mentionRate"), average_percent(rows, "firstRate"),
                              average_percent(rows, "top3Rate")));
  // With a single platform the strongest and the weakest would be the same row, so the comparison
  // is left out.
  if (rows.size() < 2) return;
  std::vector<const json*> sorted;
  for (const json& row : rows) sorted.push_back(&row);
  // Pointers are sorted, not rows, which leaves the caller's JSON untouched. Equal scores keep
  // their input order, so if all tie, the first row is named strongest and the last one weakest.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const json* x, const json* y) { return number(at(*x, "score")) > number(at(*y, "score")); });
  auto describe = [](const json& row) {
    const json& provider = at(row, "provider");
    std::string name = provider.is_string() ? platform_display_name(provider.get<std::string>()) : "?";
    return std::make_tuple(name, plain_number(number(at(row, "score"))), whole_percent(number(at(row, "mentionRate"))));
  };
  auto [best_name, best_score, best_mention] = describe(*sorted.front());
  auto [worst_name, worst_score, worst_mention] = describe(*sorted.back());
  lines.push_back(fmt::format("- 平台分化：最强「{}」{} 分（提及 {}%），最弱「{}」{} 分（提及 {}%），优先补弱平台的内容覆盖。",
                              best_name, best_score, best_mention, worst_name, worst_score, worst_mention));
}

void add_sentiment_line(const json& metrics, std::vector<std::string>& lines) {
  const json& dist = at(metrics, "sentimentDist");
  int64_t positive = count(at(dist, "positive"));
  int64_t negative = count(at(dist, "negative"));
  // Only positive and negative counts matter here: a project with nothing but neutral answers gets
  // no sentiment line. The sum is widened so that two huge counts cannot overflow.
  if (static_cast<__int128>(positive) + negative <= 0) return;
  lines.push_back(fmt::format("- 情绪：正面 {} 条、负面 {} 条{}。负面样本可在明细中按「情绪=负面」筛选逐条复核。", positive,
                              negative, negative > 0 ? "，存在口碑风险" : "，暂无口碑风险"));
}

void add_competitor_lines(const json& competitors, std::vector<std::string>& lines) {
  const json& configured = at(competitors, "configured");
  if (!configured.is_boolean() || !configured.get<bool>() || count(at(competitors, "samples")) < 1) return;
  std::vector<std::string> clauses;
  // The share and the win rate are fractions, so 0.25 is printed as 25%. A value that is not a
  // number drops its whole clause, which keeps "unknown" from reading as 0%.
  const json& sov = at(competitors, "sov");
  if (sov.is_number()) clauses.push_back(fmt::format("SOV 声量份额 {}%", no_decimals(number(sov) * 100.0)));
  const json& win_rate = at(competitors, "winRate");
  if (win_rate.is_number()) {
    clauses.push_back(fmt::format("同题胜率 {}%（胜 {} / 负 {} / 被截流 {}）", no_decimals(number(win_rate) * 100.0),
                                count(at(competitors, "wins")), count(at(competitors, "losses")),
                                count(at(competitors, "hijacks"))));
  }
  const json& list = at(competitors, "competitors");
  // The first entry is presented as the strongest competitor without sorting here, so the list has
  // to arrive in that order. Zero mentions suppress the clause.
  if (list.is_array() && !list.empty() && count(at(list.front(), "mentions")) > 0) {
    clauses.push_back(fmt::format("最强竞品「{}」提及率 {}%", text(at(list.front(), "name")),
                                whole_percent(number(at(list.front(), "mentionRate")))));
  }
  if (!clauses.empty()) {
    std::string joined;
    for (size_t i = 0; i < clauses.size(); ++i) joined += (i ? "，" : "") + clauses[i];
    lines.push_back("- 竞品格局：" + joined + "。");
  }
  // Independent of the clauses above: this line can appear even when none of them did. As with the
  // competitors, the first question is taken as the worst one.
  const json& hijacked = at(competitors, "hijackedQuestions");
  if (hijacked.is_array() && !hijacked.empty()) {
    lines.push_back(fmt::format("- 被截流问题：{} 个问题存在截流，「{}」最严重（{} 次竞品在场而本品牌缺席），建议优先补充该场景内容。",
                                hijacked.size(), text(at(hijacked.front(), "question")),
                                count(at(hijacked.front(), "hijacks"))));
  }
}

json humanized_or_empty(const json& rows) { return rows.is_array() ? humanize_provider_rows(rows) : json::array(); }

json rule_record(const std::string& material, int64_t samples) {
  return {{"text", material}, {"source", "rule"}, {"generatedAt", unix_now()}, {"samples", samples}};
}

}  // namespace

std::string platform_display_name(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"deepseek", "DeepSeek"}, {"ark", "豆包"}, {"qwen", "通义"},   {"kimi", "Kimi"},
      {"zhipu", "智谱"},        {"yuanbao", "元宝"}, {"wenxin", "文心"}};
  for (const auto& [key, name] : kNames) {
    if (key == id) return std::string(name);
  }
  // An unknown id is shown as it is, so a new platform still appears in the text, under its raw
  // id.
  return std::string(id);
}

std::string diagnosis_material(const json& metrics, const json& competitors) {
  std::vector<std::string> lines;
  add_total_lines(metrics, lines);
  add_sentiment_line(metrics, lines);
  add_competitor_lines(competitors, lines);
  if (lines.empty()) return "- 数据不足，暂无法生成结论；请先完成一轮探测。";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Works on copies and replaces numeric ratios with strings, for example 0.0357 becomes "3.6%".
// Since the rates are no longer numbers afterwards, diagnosis_material has to be given the raw
// metrics, not this output. Absent or non-numeric rates stay as they are, and rows that are not
// objects pass through unchanged.
json humanize_provider_rows(const json& rows) {
  json out = json::array();
  if (!rows.is_array()) return out;
  for (const json& row : rows) {
    if (!row.is_object()) {
      out.push_back(row);
      continue;
    }
    json copy = row;
    if (const json* provider = json_member(row, "provider"); provider && provider->is_string()) {
      copy["provider"] = platform_display_name(provider->get<std::string>());
    }
    for (const char* key : {"mentionRate", "firstRate", "top3Rate", "positiveRate"}) {
      const json* rate = json_member(row, key);
      if (rate && rate->is_number()) copy[key] = format_fixed(rate->get<double>() * 100.0, 1) + "%";
    }
    out.push_back(std::move(copy));
  }
  return out;
}

json diagnosis_model_input(const json& metrics, const json& competitors) {
  const json& score = at(metrics, "score");
  return {{"score",
           {{"overall", at(score, "overall")},
            {"samples", at(score, "samples")},
            {"byProvider", humanized_or_empty(at(score, "byProvider"))}}},
          {"latest", humanized_or_empty(at(metrics, "latest"))},
          {"sentimentDist", at(metrics, "sentimentDist")},
          {"competitor", competitors}};
}

// The rules in the prompt ask for display names and percentages, which is why the platform rows
// are humanized before they get here. The knowledge section is added only when something remains
// after trimming, and the metrics JSON comes last, directly after its heading.
std::string diagnosis_prompt(std::string_view knowledge, const json& model_input) {
  std::string prompt =
      "你是资深的 GEO（生成引擎优化）增长顾问。以下JSON是本地监测工具聚合好的品牌可见性指标（总分/平台/情绪/竞品），"
      "其中所有数字均已算好且绝对正确。\n"
      "【硬性约束】\n"
      "1. 只能引用 JSON 中出现的数字与名称，禁止推算或编造 JSON 里没有的数字、平台、问题。\n"
      "2. 平台一律用 JSON 里的中文名（豆包/通义/Kimi/智谱/元宝/DeepSeek/文心），禁止出现 ark、qwen 等技术代号。\n"
      "3. 比率一律用百分比表述（如 3.6%），禁止出现 0.0357 这类 0.xx 小数形式的比率。\n"
      "4. 读者是「看不懂监测数据的老板」——所有表述必须口语化、直白，禁止专业黑话（如“可见性口径”“C 位展示率”）。\n"
      "5. 按以下分节结构输出（节名用【】括起；每节 1-3 行；不要开场白和总结陈词）：\n"
      "【总览】一两句：整体怎么样，用大白话说（例如“100 条回答里只有 12 条提到你”）。\n"
      "【提及率】先一句解释这个数字是什么意思，再点评当前值与环比变化。下降时优先说明样本构成变化、AI 回答随机性等常见原因，不制造恐慌。\n"
      "【首提率】同上：先解释含义，再点评。\n"
      "【Top3 占位】同上：先解释含义，再点评。\n"
      "【平均名次】同上：先解释含义（名次越小越好），再点评。\n"
      "【正面率】同上：先解释含义，再点评。\n"
      "【情绪与竞品】一句点评品牌情绪维度与竞品对比。\n"
      "【建议关注】最多三条具体、可执行的下一步动作（具体到平台/问题/竞品）。\n"
      "\n";
  std::string_view facts = trim_ws(knowledge);
  if (!facts.empty()) {
    prompt += "\n品牌知识库（建议涉及品牌卖点/竞品差异时以此为准，禁止编造其中没有的事实）：\n";
    prompt += facts;
    prompt += "\n";
  }
  prompt += "指标 JSON：\n";
  prompt += dump_compact(model_input);
  return prompt;
}

json run_diagnosis(db::DbPool& pool, const std::string& project_id) {
  json metrics = compute_project_metrics(pool, project_id);
  json competitors = compute_competitor_stats(pool, project_id);
  int64_t samples = count(at(at(metrics, "score"), "samples"));
  // Thrown before anything is written, so a diagnosis stored earlier survives. A missing sample
  // count reads as 0 and ends here too.
  if (samples == 0) throw Refusal("还没有探测数据——先到看板点「立即探测」");

  // The rule text is the fallback: it stays in place when no model is configured, when the reply
  // is not text, or when the reply is too short.
  json record = rule_record(diagnosis_material(metrics, competitors), samples);
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (setup.provider) {
    std::string knowledge = db::load_brand_fact_block(pool, project_id, 2000);
    std::string prompt = diagnosis_prompt(knowledge, diagnosis_model_input(metrics, competitors));
    http::Client client;
    ai::ModelReply reply = ai::call_parser_model(pool, client, *setup.provider,
                                                             setup.trimmed_key().value_or(""), prompt, 0.4f, 1500);
    if (reply.is_text()) {
      std::string_view trimmed = trim_ws(reply.value);
      // Length is counted in Unicode scalars after trimming, not in bytes, which matters for
      // Chinese text: 30 characters are discarded, 31 are accepted. Only a model record carries
      // "provider"; readers can tell the two kinds apart by "source".
      if (scalar_len(trimmed) >= 31) {
        record = {{"text", std::string(trimmed)},
                  {"source", "llm"},
                  {"provider", *setup.provider},
                  {"generatedAt", unix_now()},
                  {"samples", samples}};
      }
    }
  }
  // Each run overwrites the project's previous record. An exception from any step above leaves the
  // old one in place.
  db::set_setting(pool, db::setting_keys::diagnosis_key(project_id), dump_compact(record));
  return record;
}

// Null stands both for "never diagnosed" and for stored text that does not parse, so callers
// cannot tell these cases apart.
json get_diagnosis(db::DbPool& pool, const std::string& project_id) {
  std::optional<std::string> stored = db::get_setting(pool, db::setting_keys::diagnosis_key(project_id));
  if (!stored) return nullptr;
  std::optional<json> parsed = parse_json(*stored);
  return parsed ? std::move(*parsed) : json(nullptr);
}

}  // namespace veltora::metrics
