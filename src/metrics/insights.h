#pragma once
// Competitor statistics, the question-by-platform matrix and the brand portrait, all over the
// latest complete run sets.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::metrics {

// Appends to `matched` every configured name that `detected` denotes (equal ignoring ASCII case, or
// holding the configured name as a byte-exact substring) unless a name equal to it ignoring ASCII
// case is already there.
void match_configured_competitors(std::string_view detected, const std::vector<std::string>& configured,
                                  std::vector<std::string>& matched);

// The CompetitorStats document. Throws the database error.
nlohmann::json compute_competitor_stats(db::DbPool& pool, const std::string& project_id);

struct QuestionPlatformStat {
  std::string question_key;  // the question id, or the asked text when the question was deleted
  std::string question_text;
  std::string provider;
  int64_t samples = 0;
  int64_t mentioned = 0;
  std::optional<double> avg_rank;
};

// Per question text and platform over each platform's latest complete run set, in the order the
// first answer of each group was stored. Throws the database error.
std::vector<QuestionPlatformStat> latest_question_stats(db::DbPool& pool, const std::string& project_id);

// {providers, rows}. Throws the database error.
nlohmann::json build_question_matrix(db::DbPool& pool, const std::string& project_id);

// verdict_rank: 2 for 正面, 1 for 中性, 0 otherwise.
int verdict_rank(std::string_view verdict);

// The {dimension, verdict} pairs of a portrait's `tags`, in order, skipping malformed items.
std::vector<std::pair<std::string, std::string>> portrait_tag_pairs(const nlohmann::json& tags);

// The comparison with the previous portrait: {changes, misconceptionsDelta, hasPrevious}.
nlohmann::json portrait_trend(const nlohmann::json& current, const nlohmann::json& previous);

// The brand portrait: served from the settings table unless `force`, else a fresh parser-model
// reading stored for next time. Throws the text the user sees or the database error.
nlohmann::json build_brand_portrait(db::DbPool& pool, const std::string& project_id, bool force);

}  // namespace veltora::metrics
