/*
 * Writes the Chinese text of a report section from the metrics document, using fixed thresholds.
 * rule_report_section picks a builder by kind. A builder first returns a short notice if there is
 * too little data, then compares values with the previous round, between platforms or across days,
 * and appends advice that fits the result. The builders share no state and read through the
 * lenient readers, so a missing number counts as 0 and the sample and size checks must come before
 * any conclusion.
 */
#include "reports/rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "reports/blocks.h"
#include "reports/numbers.h"
#include "reports/read.h"

namespace veltora::reports {

namespace {

using nlohmann::json;

// A provider that is missing or not a string gives an empty name without asking
// platform_display_name.
std::string row_name(const json& row) {
  return is_text_at(row, {"provider"}) ? platform_display_name(read_text(row, {"provider"})) : std::string();
}

std::string overview_text(std::string_view brand, const json& metrics) {
  const double overall = read_number(metrics, {"score", "overall"});
  const int64_t samples = read_integer(metrics, {"score", "samples"});
  if (samples <= 0) {
    return "还没有探测数据——先到看板点「立即探测」，跑完一轮就能看到品牌可见性总分和五项核心指标。";
  }
  std::string comparison;
  // A missing previousScore reads as 0 samples, so a first round gets the baseline remark instead
  // of a rise from 0.
  if (read_integer(metrics, {"previousScore", "samples"}) > 0) {
    const double d = overall - read_number(metrics, {"previousScore", "overall"});
    // Differences strictly between -1 and 1 count as level: 61.6 then 62.4 is a change of 0.8 and
    // reads as 基本持平. A fall is printed without its sign because 回落 already states the direction.
    if (d >= 1) {
      comparison = "，较上轮提升 " + decimals(d, 1) + " 分，当前策略有效";
    } else if (d <= -1) {
      comparison = "，较上轮回落 " + decimals(std::fabs(d), 1) + " 分，建议关注竞品动作";
    } else {
      comparison = "，与上轮基本持平";
    }
  } else {
    comparison = "（首轮监测，先建立基线）";
  }
  std::string advice;
  if (overall >= 80) {
    advice = "AI 回答中主动提及「" + std::string(brand) + "」的比例已经很高，保持现有内容节奏即可";
  } else if (overall >= 50) {
    advice = "「" + std::string(brand) + "」已进入主流 AI 回答，但仍有提升空间，可优先补齐首提率与 Top3 占位";
  } else {
    advice = "AI 回答中较少主动提到「" + std::string(brand) + "」，优先充实与品类强相关的高质量内容";
  }
  return "品牌可见性总分 " + decimals(overall, 1) + " 分（本轮 " + std::to_string(samples) + " 条采样）" + comparison +
         "。" + advice + "。";
}

std::string platform_text(const json& metrics) {
  const json& rows = read_list(metrics, {"score", "byProvider"});
  if (rows.empty()) return "还没有平台数据——先运行一轮探测。";

  // Leader: highest score, the last of equals; laggard: lowest, the first of equals. A row without a
  // numeric score ranks below every scored row.
  const json* leader = nullptr;
  const json* laggard = nullptr;
  const json* first_unscored = nullptr;
  for (const json& row : rows) {
    if (!is_number_at(row, {"score"})) {
      if (!first_unscored) first_unscored = &row;
      continue;
    }
    const double score = read_number(row, {"score"});
    if (!leader || score >= read_number(*leader, {"score"})) leader = &row;
    if (!laggard || score < read_number(*laggard, {"score"})) laggard = &row;
  }
  // When no row has a numeric score, the last row leads and the next line makes the first one the
  // laggard. Both scores read as 0, so the gap is 0 and the text calls the platforms close.
  if (!leader) leader = &rows.back();
  // An unscored row displaces even the lowest scored one and counts as 0: beside a leader at 72 it
  // gives a gap of 72.
  if (first_unscored) laggard = first_unscored;

  const double leader_score = read_number(*leader, {"score"});
  const double laggard_score = read_number(*laggard, {"score"});
  const double gap = leader_score - laggard_score;
  std::string text;
  // Strictly more than 5: scores of 78 and 73 still count as close.
  if (gap > 5) {
    text = "「" + row_name(*leader) + "」领先明显（得分 " + decimals(leader_score, 0) + "，高出 " + decimals(gap, 0) +
           " 分），「" + row_name(*laggard) + "」是当前短板，可针对性补充其在问答里更容易引用的内容形式。";
  } else {
    text = "各平台表现较为接近（最高 " + decimals(leader_score, 0) + "、最低 " + decimals(laggard_score, 0) +
           " 分），建议保持全平台内容覆盖。";
  }

  const json& previous = read_list(metrics, {"previousScore", "byProvider"});
  std::vector<std::string> rises, falls;
  for (const json& row : rows) {
    const json* provider = read_at(row, {"provider"});
    const json* match = nullptr;
    for (const json& old : previous) {
      const json* old_provider = read_at(old, {"provider"});
      // Rows that both lack a provider match each other. The pointers are tested before the values
      // are compared, so a null is never dereferenced.
      if ((!provider && !old_provider) || (provider && old_provider && *provider == *old_provider)) {
        match = &old;
        break;
      }
    }
    if (!match) continue;
    // Rates are fractions, so the difference is scaled to percentage points: 0.35 then 0.42 is
    // listed as +7pp. Moves of half a point or less are left out of both lists.
    const double d = (read_number(row, {"mentionRate"}) - read_number(*match, {"mentionRate"})) * 100;
    if (d > 0.5) {
      rises.push_back(row_name(row) + "（+" + decimals(d, 0) + "pp）");
    } else if (d < -0.5) {
      falls.push_back(row_name(row) + "（" + decimals(d, 0) + "pp）");
    }
  }
  auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "、" : "") + parts[i];
    return out;
  };
  if (!rises.empty()) text += "提及率较上轮上升：" + joined(rises) + "。";
  if (!falls.empty()) text += "提及率较上轮下降：" + joined(falls) + "，建议排查对应平台近期的回答来源变化。";
  return text;
}

std::string trend_text(const json& metrics) {
  const std::vector<DayRow> days = day_rows(metrics);
  if (days.size() < 2) return "趋势数据积累中——跑满两轮以上探测后，这里会给出整体走势判断。";
  const DayRow& first = days.front();
  const DayRow& last = days.back();
  // The first and last day alone choose the branch. Swings in between show up in the text just in
  // the level case, as the range computed below.
  const double d = (last.rate - first.rate) * 100;
  std::string text;
  if (d >= 2) {
    text = "整体提及率从 " + first.date + " 的 " + decimals(first.rate * 100, 0) + "% 升至 " + last.date + " 的 " +
           decimals(last.rate * 100, 0) + "%（+" + decimals(d, 0) + "pp），上升势头良好。";
  } else if (d <= -2) {
    text = "整体提及率从 " + first.date + " 的 " + decimals(first.rate * 100, 0) + "% 降至 " + last.date + " 的 " +
           decimals(last.rate * 100, 0) + "%（" + decimals(d, 0) + "pp），建议检查近期是否有新的竞品内容进入 AI 回答。";
  } else {
    double low = first.rate, high = first.rate;
    for (const DayRow& day : days) {
      low = std::min(low, day.rate);
      high = std::max(high, day.rate);
    }
    text = "整体提及率区间 " + decimals(low * 100, 0) + "%~" + decimals(high * 100, 0) + "%，走势平稳，可持续监测。";
  }

  // Platforms in order of first appearance, each with its (date, rate) points.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> platforms;
  for (const json& item : read_list(metrics, {"byDay"})) {
    const std::string provider = read_text(item, {"provider"});
    auto it = std::find_if(platforms.begin(), platforms.end(), [&](const auto& p) { return p.first == provider; });
    // insert returns an iterator to the new pair, which keeps `it` usable even if the vector had
    // to reallocate.
    if (it == platforms.end()) it = platforms.insert(platforms.end(), {provider, {}});
    it->second.emplace_back(read_text(item, {"date"}), read_number(item, {"mentionRate"}));
  }
  // Points into platforms, so that vector must not grow or be reordered from here until the name
  // has been used.
  const std::string* widest = nullptr;
  double widest_spread = 0;
  for (auto& [provider, points] : platforms) {
    if (points.size() < 2) continue;
    // Dates are compared as text, which matches time order for zero-padded year-month-day strings.
    // Points with equal dates keep their document order.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Measures first against last, not highest against lowest: rates of 0.2, 0.6 and 0.3 give
    // about 10, not 40.
    const double spread = std::fabs(points.back().second - points.front().second) * 100;
    if (!widest || spread > widest_spread) {
      widest = &provider;
      widest_spread = spread;
    }
  }
  if (widest && widest_spread > 5) {
    text += "「" + platform_display_name(*widest) + "」波动最大（首末差 " + decimals(widest_spread, 0) +
            "pp），值得重点跟进。";
  }
  return text;
}

std::string sentiment_text(const json& metrics) {
  const int64_t pos = read_integer(metrics, {"sentimentDist", "positive"});
  const int64_t neu = read_integer(metrics, {"sentimentDist", "neutral"});
  const int64_t neg = read_integer(metrics, {"sentimentDist", "negative"});
  const int64_t total = pos + neu + neg;
  // Also keeps the divisions below from dividing by zero.
  if (total < 1) return "还没有情绪数据——先运行一轮探测。";
  // Integer division drops the fraction: 3 of 7 shows as 42%. The same holds for the negative
  // share, so 2 of 21 becomes 9 and does not pass the check for naming a platform below.
  const int64_t pos_pct = pos * 100 / total;
  const int64_t neg_pct = neg * 100 / total;
  // Neutral answers have no say here, and a tie between positive and negative takes the positive
  // wording.
  const std::string_view tone = pos < neg ? "负面/中性" : "正面/中性";
  std::string text = "回答情绪以";
  text.append(tone);
  text += "为主（正面 " + std::to_string(pos_pct) + "%、负面 " + std::to_string(neg_pct) + "%）。";
  if (neg_pct > 9) {
    std::vector<std::pair<std::string, int64_t>> negatives;
    for (const json& item : read_list(metrics, {"sentimentDist", "perProvider"})) {
      if (!item.is_object()) continue;
      const int64_t count = read_integer(item, {"negative"});
      if (count > 0) negatives.emplace_back(read_text(item, {"provider"}), count);
    }
    if (!negatives.empty()) {
      // Largest count first. The sort is stable, so among equal counts the platform listed first
      // in the metrics is the one named.
      std::stable_sort(negatives.begin(), negatives.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      text += "负面集中在「" + platform_display_name(negatives.front().first) + "」（" +
              std::to_string(negatives.front().second) + " 条），建议排查相关回答的引用来源与措辞。";
    }
  }
  const std::vector<AspectRow> aspects = sentiment_aspect_rows(metrics);
  // With fewer than three aspects no lowest one is named. On equal scores the strict comparison
  // below keeps the earlier row.
  if (aspects.size() >= 3) {
    const AspectRow* lowest = &aspects.front();
    for (const AspectRow& row : aspects) {
      if (row.score < lowest->score) lowest = &row;
    }
    text += "口碑维度中「" + lowest->label + "」得分最低（" + decimals(lowest->score, 0) + "/100），可作为内容优化的切入点。";
  }
  return text;
}

}  // namespace

// An unknown kind gives an empty string, not an error; `brand` matters for the overview alone.
std::string rule_report_section(std::string_view kind, std::string_view brand, const json& metrics) {
  if (kind == "overview") return overview_text(brand, metrics);
  if (kind == "platform") return platform_text(metrics);
  if (kind == "trend") return trend_text(metrics);
  if (kind == "sentiment") return sentiment_text(metrics);
  return "";
}

}  // namespace veltora::reports
