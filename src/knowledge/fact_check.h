#pragma once
// The fact check: the parser model writes fact questions whose answers the brand's fact source holds,
// every keyed probing platform answers them once (an ordinary probe round), and the parser model
// judges all answers against the fact source in one call. Also the helpers the GEO asset generator
// shares: one parser-model call and reading the model's JSON object.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/round.h"
#include "scheduler/runs.h"

namespace veltora::knowledge {

inline constexpr std::size_t kFactBlockCap = 3000;
inline constexpr std::size_t kMaxFactQuestions = 8;
inline constexpr std::size_t kAnswerChars = 1200;

// The trimmed description, the trimmed knowledge block under "品牌知识库：", or both.
std::string build_fact_source(std::string_view description, std::string_view knowledge_block);

// The catalogue platforms among the keys, in catalogue order.
std::vector<const platforms::PlatformSpec*> keyed_platforms(const probe::PlatformKeyMap& keys);

// One sample per question on every platform, in yuan (not rounded).
double estimate_fact_check_cost(const std::vector<const platforms::PlatformSpec*>& platforms, uint64_t questions);

struct ParserPromptOptions {
  uint32_t max_tokens = 0;
  float temperature = 0;
  std::string_view no_parser;  // the text when no parser platform can be chosen
};
struct ParserAnswer {
  std::string provider;
  std::string text;
};
// One call of the chosen parser platform with a client of its own. Throws Refusal: the no-parser
// text, "解析平台配置异常", "解析模型无响应" or the call's own failure text; the database error.
ParserAnswer run_parser_prompt(db::DbPool& pool, std::string_view prompt, const ParserPromptOptions& options);

// The JSON value from the first "{" through the last "}". Throws Refusal "解析输出异常（非 JSON）" or
// "解析输出异常：" + the reader's message.
nlohmann::json parse_model_json(std::string_view answer);

// The first 8 strings of `questions`; nullopt when that is missing or no array.
std::optional<std::vector<std::string>> read_fact_questions(const nlohmann::json& value);

std::string fact_question_prompt(std::string_view brand_name, std::string_view fact_source);

struct FactAnswerRow {
  std::string provider;
  std::string question;
  std::string content;
};
// One block per row: "【" platform name (the id when unknown) "｜" question "】", a line break, the
// first 1200 characters of the answer and two line breaks.
std::string fact_answers_text(const std::vector<FactAnswerRow>& rows);

std::string judging_prompt(std::string_view brand_name, std::string_view fact_source, std::string_view answers_text);

// "已跳过：本次预估 ¥…" when the run does not fit the budget; nothing when it fits.
std::optional<std::string> fact_budget_refusal(const scheduler::BudgetCheck& budget);

// {questions, estCost, platforms}. Throws Refusal with the user's text, or the database error.
nlohmann::json prepare_fact_check(db::DbPool& pool, const std::string& project_id);

// {discrepancies, correctCount, totalAnswers, cost}, in this order; discrepancies is always a list of objects with
// text fields (a claim or an evidence each), whatever the model wrote. Throws Refusal with the user's text, or the
// database error; a failure after the round keeps its rows.
nlohmann::ordered_json run_fact_check(db::DbPool& pool, const std::string& project_id,
                                      const std::vector<std::string>& questions);

}  // namespace veltora::knowledge
