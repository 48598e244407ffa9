#pragma once
// What to write next, from what the monitoring found: questions where no answer mentions the brand
// (feature articles) and questions where the brand is named but, on average, not first (comparison
// articles); adding chosen questions to the pool, and the mention rate of a question run by run.

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::content_factory {

struct TopicSuggestion {
  std::string question;
  std::string reason;
  std::string suggested_form;
};

// From each platform's latest complete run: the missing questions by text (at most 20), then the
// taken ones (mean of the platforms' average ranks strictly above 1.01) by mean rank. Throws DbError.
std::vector<TopicSuggestion> project_topic_suggestions(db::DbPool& pool, const std::string& project_id);

// One topic per given question, missing ones first; nothing merged or dropped.
std::vector<TopicSuggestion> given_topic_suggestions(const std::vector<std::string>& missing,
                                                     const std::vector<std::string>& taken);

// The texts of the project's questions whose analysed answers never mention the brand (answers of
// deleted questions form one group), by text. Throws DbError.
std::vector<std::string> list_gap_questions(db::DbPool& pool, const std::string& project_id);
std::vector<TopicSuggestion> gap_topics(db::DbPool& pool, const std::string& project_id);

struct PoolAddition {
  int64_t added = 0;
  int64_t total = 0;
};
// Each question, exactly as given, inserted unless the pool holds that text; one transaction per
// question, so rows added before a failure stay. Throws DbError.
PoolAddition add_topics_to_pool(db::DbPool& pool, const std::string& project_id,
                                const std::vector<std::string>& questions);

struct MentionPoint {
  int64_t run_date = 0;  // the probe run's created_at
  double mention_rate = 0;
};
struct QuestionRounds {
  std::string question;
  std::vector<MentionPoint> rounds;  // oldest run first
};
// Per question, one point per probe run from its analysed answers (stored verdicts). Throws DbError.
std::vector<QuestionRounds> before_after_compare(db::DbPool& pool, const std::string& project_id,
                                                 const std::vector<std::string>& questions);

// The statements behind list_gap_questions and before_after_compare (benchmarks print their plans).
extern const char* const kGapQuestionsSql;
extern const char* const kBeforeAfterSql;

}  // namespace veltora::content_factory
