/*
 * Reduces the metrics document to merged figures and builds small HTML blocks from them. Rows from
 * several platforms or days are averaged by their sample counts, so a platform with many answers
 * weighs more than one with few. The metric cards format what overall_rates returns, and
 * question_type_rows calls type_row_values once for each period. Values are read by path through
 * the read helpers, and no state is kept between calls.
 */
#include "reports/blocks.h"

#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "platforms/catalog.h"
#include "reports/numbers.h"
#include "reports/read.h"

namespace veltora::reports {

using nlohmann::json;

namespace {

// Addition overflows only when both operands have the same sign, so the sign of `b` tells which
// limit to return: INT64_MAX plus 1 stays INT64_MAX.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The content is written as it is because it may hold nested markup, as the cards do, so callers
// escape raw text first.
void append_div(std::string& out, std::string_view cls, std::string_view escaped_content) {
  out += "<div class=\"";
  out += cls;
  out += "\">";
  out += escaped_content;
  out += "</div>";
}

}  // namespace

std::map<std::string, std::string> provider_colors(const json& metrics) {
  std::map<std::string, std::string> colors;
  size_t j = 0;
  for (const json& row : read_list(metrics, {"score", "byProvider"})) {
    // The colour follows the row's position, so the ninth row takes the first colour again. The
    // palette needs at least eight entries.
    colors[read_text(row, {"provider"})] = std::string(SERIES_COLORS[j % 8]);
    ++j;
  }
  return colors;
}

std::string platform_display_name(std::string_view id) {
  const platforms::PlatformSpec* entry = platforms::platform_by_id(id);
  return std::string(entry ? entry->name : id);
}

std::vector<DayRow> day_rows(const json& metrics) {
  // The map also sorts: rows come out in ascending text order of their dates.
  std::map<std::string, std::pair<double, double>> by_date;  // date -> (R, S)
  for (const json& item : read_list(metrics, {"byDay"})) {
    // An entry without a date or rate is left out whole, so its samples do not dilute the day's
    // average.
    if (!is_text_at(item, {"date"}) || !is_number_at(item, {"mentionRate"})) continue;
    double w = read_number(item, {"samples"});
    auto& [r, s] = by_date[read_text(item, {"date"})];
    // Rates 0.5 over 10 samples and 0.2 over 30 sum to 11, and 11 / 40 gives 0.275 for the day.
    r += read_number(item, {"mentionRate"}) * w;
    s += w;
  }
  std::vector<DayRow> rows;
  for (const auto& [date, sums] : by_date) {
    if (sums.second > 0) rows.push_back({date, sums.first / sums.second});
  }
  return rows;
}

OverallRates overall_rates(const json& metrics) {
  OverallRates out;
  // Set first, so both the early return and a document without ranks keep this text.
  out.avg_rank_text = std::string(texts::kAvgRankNone);
  const json& rows = read_list(metrics, {"score", "byProvider"});
  if (rows.empty()) return out;

  double samples = 0;
  for (const json& row : rows) {
    if (is_number_at(row, {"samples"})) samples += read_number(row, {"samples"});
  }
  // The divisor covers all rows with samples, so a row lacking the rate counts as zero: 0.4 over
  // 10 samples beside 30 without a rate gives 0.1.
  auto rate = [&](std::string_view member) {
    double weighted = 0;
    for (const json& row : rows) {
      if (is_number_at(row, {member}) && is_number_at(row, {"samples"})) {
        weighted += read_number(row, {member}) * read_number(row, {"samples"});
      }
    }
    return samples > 0 ? weighted / samples : 0.0;
  };
  out.mention_rate = rate("mentionRate");
  out.first_rate = rate("firstRate");
  out.top3_rate = rate("top3Rate");
  out.positive_rate = rate("positiveRate");

  // Unlike the rates, the rank is divided by the samples of ranked rows alone: rank 2 over 10
  // samples beside 30 unranked stays 2.
  double rank_sum = 0, ranked = 0;
  for (const json& row : rows) {
    if (is_number_at(row, {"avgRank"}) && is_number_at(row, {"samples"})) {
      rank_sum += read_number(row, {"avgRank"}) * read_number(row, {"samples"});
      ranked += read_number(row, {"samples"});
    }
  }
  if (ranked > 0) out.avg_rank_text = decimals(rank_sum / ranked, 1);
  return out;
}

std::string metric_cards_html(const json& metrics) {
  const OverallRates rates = overall_rates(metrics);
  const std::pair<std::string, std::string_view> cards[] = {
      {percent(rates.mention_rate), texts::kCardMention},   {percent(rates.first_rate), texts::kCardFirst},
      {percent(rates.top3_rate), texts::kCardTop3},         {rates.avg_rank_text, texts::kCardAvgRank},
      {percent(rates.positive_rate), texts::kCardPositive},
  };
  std::string out;
  for (const auto& [value, label] : cards) {
    std::string inner;
    append_div(inner, "num", xml_escape(value));
    append_div(inner, "lbl", label);
    append_div(out, "card", inner);
  }
  return out;
}

std::string ai_note_html(const ReportNote& note) {
  std::string_view trimmed = trim_ws(note.text);
  if (trimmed.empty()) return {};
  std::string kept;
  for (char c : trimmed) {
    // Drops Markdown marks byte by byte. These are ASCII, which never occurs inside a multi-byte
    // UTF-8 character, so Chinese text stays whole.
    if (c != '#' && c != '*' && c != '`') kept += c;
  }
  std::string out = "<div class=\"ai-note\"><span class=\"tag\">";
  out += texts::kNoteTag;
  out += "</span>";
  // Trimmed again because removing marks can expose a space: "## Good" leaves " Good".
  append_xml_escaped(out, trim_ws(kept));
  out += "<span class=\"src\">";
  out += texts::kNoteSourcePrefix;
  out += note.source == "llm" ? texts::kNoteSourceLlm : texts::kNoteSourceRule;
  out += "</span></div>";
  return out;
}

std::vector<AspectRow> sentiment_aspect_rows(const json& metrics) {
  const json& items = read_list(metrics, {"sentimentAspects"});
  if (items.empty()) return {};
  const double n = static_cast<double>(items.size());
  std::vector<AspectRow> rows;
  for (const auto& [member, label] : ASPECTS) {
    double sum = 0;
    for (const json& item : items) {
      if (!is_text_at(item, {member})) {
        sum += 0.5;
        continue;
      }
      const std::string verdict = read_text(item, {member});
      // Positive counts 1, unknown or missing 0.5, and other text 0, so one positive, one unknown
      // and one negative item give 1.5 / 3 * 100 = 50.
      sum += verdict == "positive" ? 1.0 : verdict == "unknown" ? 0.5 : 0.0;
    }
    rows.push_back({std::string(label), sum / n * 100});
  }
  return rows;
}

TypeValues type_row_values(const json& rows, std::string_view type) {
  int64_t total = 0;
  double weighted = 0;
  for (const json& row : read_list(rows)) {
    if (!is_text_at(row, {"questionType"}) || read_text(row, {"questionType"}) != type) continue;
    const int64_t n = read_integer(row, {"samples"});
    total = saturating_add(total, n);
    // Summed as a double, so large sample counts cannot overflow the product.
    weighted += static_cast<double>(n) * read_number(row, {"mentionRate"});
  }
  return {total, total >= 1 ? weighted / static_cast<double>(total) : 0.0};
}

std::vector<QuestionTypeRow> question_type_rows(const json& current, const json& previous) {
  std::vector<QuestionTypeRow> rows;
  for (const auto& [key, label] : QUESTION_TYPES) {
    const TypeValues now = type_row_values(current, key);
    // Current samples alone decide whether a type is listed; one with no earlier samples gets a
    // previous rate of 0.
    if (now.samples < 1) continue;
    rows.push_back({std::string(label), now.share, type_row_values(previous, key).share, now.samples});
  }
  return rows;
}

std::string domain_share_row_html(std::string_view label, const json& stat) {
  const std::string domain = is_text_at(stat, {"domain"}) ? read_text(stat, {"domain"}) : std::string(texts::kMissingDomain);
  std::string out = "<tr><td>";
  append_xml_escaped(out, label);
  out += "</td><td>";
  append_xml_escaped(out, domain);
  out += "</td><td>";
  out += std::to_string(read_integer(stat, {"citations"}));
  out += "</td><td>";
  // The share is stored as a fraction, so 0.125 is shown as "12.5%".
  out += decimals(read_number(stat, {"share"}) * 100, 1);
  out += "%</td></tr>";
  return out;
}

}  // namespace veltora::reports
