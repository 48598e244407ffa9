/*
 * Turns a question and a model's rewrites of it into a list of texts to probe, and per-platform
 * verdicts into a JSON report. The first half builds the rewrite prompt, reads the reply and
 * merges the rewrites with the question; the second half words a budget refusal and measures
 * agreement. No state is kept between calls. The link between the halves is position: entry i of a
 * platform's verdicts belongs to entry i of the texts.
 */
#include "analysis/variant_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "analysis/texts.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {
// JSON has no NaN or infinity, so such a value becomes an explicit null.
json finite_json(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }
}  // namespace

int64_t variant_count(std::optional<int64_t> requested) {
  if (!requested) return 3;
  // An out-of-range request is pulled in, not refused: 0 gives 1 and 9 gives 5.
  return std::clamp<int64_t>(*requested, 1, 5);
}

std::string variant_prompt(int64_t n, std::string_view question) {
  std::string p(texts::kVariantPrompt0);
  p.append(std::to_string(n)).append(texts::kVariantPrompt1).append(question);
  return p;
}

Expected<std::vector<std::string>, std::string> variants_from_reply(std::string_view reply) {
  auto span = ai::braced_span(reply);
  if (!span) return unexpected(std::string(texts::kVariantErrNotJson));
  auto doc = ai::parse_model_output(*span);
  if (!doc) return unexpected(doc.error());
  std::vector<std::string> out;
  const json* list = json_member(*doc, "variants");
  // A missing or non-array "variants" leaves the list empty and ends in the same error as a list
  // without usable strings. Other elements are skipped one by one, so one bad entry does not spoil
  // the rest.
  if (list && list->is_array()) {
    for (const auto& v : *list) {
      if (auto s = json_str(v); s && !s->empty()) out.emplace_back(*s);
    }
  }
  if (out.empty()) return unexpected(std::string(texts::kVariantErrNoVariants));
  return out;
}

std::vector<std::string> variant_texts(std::string_view question, const std::vector<std::string>& variants) {
  std::vector<std::string> out;
  out.emplace_back(trim_ws(question));
  for (const auto& v : variants) {
    std::string_view t = trim_ws(v);
    // The question is already in the list, so back() has an element even for the first variant.
    if (t.empty() || t == out.back()) continue;
    out.emplace_back(t);
  }
  return out;
}

std::optional<std::string> variant_budget_refusal(const scheduler::BudgetCheck& budget) {
  if (!budget.over()) return std::nullopt;
  return fmt::format("{}{:.3f}{}{:.3f}{}{:.2f}", texts::kVariantBudget0, budget.estimate, texts::kVariantBudget1,
                     budget.spent, texts::kVariantBudget2, budget.budget);
}

json variant_report(std::string_view question, const std::vector<std::string>& texts,
                    const std::vector<VariantPlatformVerdicts>& platforms, double cost) {
  std::string original(trim_ws(question));
  json results = json::array();
  int64_t agreed_count = 0;
  for (const auto& p : platforms) {
    bool complete = std::all_of(p.mentioned.begin(), p.mentioned.end(), [](const auto& m) { return m.has_value(); });
    // With three texts, the verdicts yes, no, nullopt drop the platform from both the results and
    // the percentage.
    if (!complete || p.mentioned.size() != texts.size()) continue;
    bool agreed = std::all_of(p.mentioned.begin(), p.mentioned.end(),
                              [&](const auto& m) { return *m == *p.mentioned.front(); });
    json details = json::array();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      json d = json::object();
      // The parameter does not hide the namespace here, because lookup before :: ignores
      // variables. The comparison uses the trimmed question because variant_texts stores it
      // trimmed.
      d["question"] = texts[i] == original ? std::string(texts::kVariantOriginal) : texts[i];
      d["mentioned"] = *p.mentioned[i];
      details.push_back(std::move(d));
    }
    json r = json::object();
    r["platform"] = p.name;
    r["agreed"] = agreed;
    r["details"] = std::move(details);
    results.push_back(std::move(r));
    if (agreed) ++agreed_count;
  }
  // Must be read before results is moved into the report.
  auto total = static_cast<int64_t>(results.size());
  // Scaling by 1000 and dividing by 10 keeps one decimal: 2 of 3 gives 666.67, then 667, then
  // 66.7. With no complete platform the result is 0, not a division by zero.
  double pct = total == 0 ? 0.0 : std::round(static_cast<double>(agreed_count) / static_cast<double>(total) * 1000.0) / 10.0;
  json report = json::object();
  report["results"] = std::move(results);
  report["agreementPct"] = finite_json(pct);
  report["agreedCount"] = agreed_count;
  report["totalPlatforms"] = total;
  report["totalQuestions"] = static_cast<int64_t>(texts.size());
  report["cost"] = rounded_yuan(cost);
  return report;
}

json rounded_yuan(double x) { return finite_json(std::round(x * 1000.0) / 1000.0); }

}  // namespace veltora::analysis
