/*
 * Turns a typed sentence into a task kind and a six-field cron and saves them as an enabled task.
 * Fixed keyword rules read the sentence first. When they miss the kind or the schedule, the parser
 * model gets the whole sentence and its JSON reply supplies both values, so the two sources are
 * not mixed. Either way the result is one TaskIntent, and nothing is stored before it is complete.
 */
#include "scheduler/nl_task.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdint>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "scheduler/tasks.h"

namespace veltora::scheduler {

namespace {

// Ends with the label for the sentence, so nl_task_prompt only has to append it. The JSON member
// names asked for here are the ones intent_from_model_reply looks up; change both together.
constexpr std::string_view kPromptHead =
    "从用户句子中提取一个自动化任务。类型只能选：probe(探测+解析+诊断)/audit(官网体检)/report(诊断周报)。时间转成 6 段 "
    "cron（秒 分 时 日 月 周），句中未提时间则每周一08点。只输出 JSON：{\"kind\":\"...\",\"cron\":\"...\"}。句子：";
// Kept low because this is extraction: the same sentence should tend to give the same answer.
constexpr float kTemperature = 0.2f;
constexpr std::uint32_t kMaxTokens = 200;
// Also the hour the prompt names for a sentence without a time; keep the two equal.
constexpr unsigned kDefaultHour = 8;

// Both views point at string literals, so the kind that kind_of returns stays valid after the
// call.
struct Keyword {
  std::string_view word;
  std::string_view kind;
};
// Tested in this order; the first that occurs decides.
constexpr std::array<Keyword, 7> kKindKeywords = {{{"体检", "audit"},
                                                   {"官网", "audit"},
                                                   {"报告", "report"},
                                                   {"周报", "report"},
                                                   {"探测", "probe"},
                                                   {"监测", "probe"},
                                                   {"诊断", "probe"}}};

// Numbered as the last cron field wants it, with Sunday as 0.
struct Weekday {
  std::string_view character;
  int day;
};
// The order decides, not the position in the sentence.
constexpr std::array<Weekday, 8> kWeekdays = {
    {{"一", 1}, {"二", 2}, {"三", 3}, {"四", 4}, {"五", 5}, {"六", 6}, {"天", 0}, {"日", 0}}};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The offset lets hour_of look only at the words written before the number.
struct NumberAt {
  std::uint32_t value = 0;
  std::size_t start = 0;  // byte offset of its first digit
};

// The ASCII digits directly before the first `suffix`, as an unsigned 32-bit number.
std::optional<NumberAt> number_at(std::string_view text, std::string_view suffix) {
  // Only the first occurrence counts; a later one with digits before it is not tried.
  const auto at = text.find(suffix);
  if (at == std::string_view::npos) return std::nullopt;
  // Walking back by bytes is fine in UTF-8, since no byte of a multi-byte character falls in '0'
  // to '9'. In "晚上9点" the suffix is at byte 7 and the digit at byte 6.
  std::size_t start = at;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == at) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + at, value);
  // A number too large for 32 bits ends here as no number instead of wrapping.
  if (ec != std::errc() || end != text.data() + at) return std::nullopt;
  return NumberAt{value, start};
}

std::optional<std::uint32_t> number_before(std::string_view text, std::string_view suffix) {
  const auto number = number_at(text, suffix);
  if (!number) return std::nullopt;
  return number->value;
}

// Table order settles sentences with several keywords: "诊断报告" gives report, because 报告 is listed
// before 诊断.
std::optional<std::string_view> kind_of(std::string_view sentence) {
  for (const auto& keyword : kKindKeywords) {
    if (contains(sentence, keyword.word)) return keyword.kind;
  }
  return std::nullopt;
}

// Words that put an hour of 1-11 written after them in the afternoon or evening ("晚上9点" is 21:00).
constexpr std::array<std::string_view, 4> kAfternoonWords = {"下午", "傍晚", "晚上", "夜里"};

unsigned hour_of(std::string_view sentence) {
  const auto hour = number_at(sentence, "点");
  // No digits before "点" and an hour above 23 both fall back to 8, so a caller cannot tell a
  // written hour from the default.
  if (!hour || hour->value > 23) return kDefaultHour;
  if (hour->value >= 1 && hour->value <= 11) {
    // An afternoon word after the hour must not shift it: "9点体检，下午看结果" stays at 9.
    const std::string_view before = sentence.substr(0, hour->start);
    for (std::string_view word : kAfternoonWords) {
      if (contains(before, word)) return hour->value + 12;
    }
  }
  return hour->value;
}

// Tries each day in both spellings, 周 and 星期. A sentence with 周三 and 周一 gives 1, whichever is
// written first.
std::optional<int> weekday_of(std::string_view sentence) {
  for (const auto& weekday : kWeekdays) {
    if (contains(sentence, fmt::format("周{}", weekday.character)) ||
        contains(sentence, fmt::format("星期{}", weekday.character))) {
      return weekday.day;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> month_day_of(std::string_view sentence) {
  for (std::string_view suffix : {std::string_view("号"), std::string_view("日")}) {
    const auto day = number_before(sentence, suffix);
    // Every month has days 1 to 28, so a monthly task never misses a month. A number out of range
    // after 号 still lets 日 be tried.
    if (day && *day >= 1 && *day <= 28) return day;
  }
  return std::nullopt;
}

}  // namespace

// Schedules are tried from daily through weekday and day of month to a bare 每周, which means
// Monday. "每月15号9点体检" gives audit with "0 0 9 15 * *". An hour alone is no schedule, so "9点体检"
// gives nullopt and is left to the model.
std::optional<TaskIntent> keyword_intent(std::string_view sentence) {
  const auto kind = kind_of(sentence);
  if (!kind) return std::nullopt;
  const unsigned hour = hour_of(sentence);
  std::string cron;
  // Must come before the other tests: a daily sentence that also names a weekday or a date stays
  // daily.
  if (contains(sentence, "每天") || contains(sentence, "每日")) {
    cron = fmt::format("0 0 {} * * *", hour);
  } else if (const auto weekday = weekday_of(sentence)) {
    cron = fmt::format("0 0 {} * * {}", hour, *weekday);
  } else if (const auto day = month_day_of(sentence)) {
    cron = fmt::format("0 0 {} {} * *", hour, *day);
  } else if (contains(sentence, "每周")) {
    cron = fmt::format("0 0 {} * * 1", hour);
  } else {
    return std::nullopt;
  }
  return TaskIntent{std::string(*kind), std::move(cron)};
}

std::string nl_task_prompt(std::string_view sentence) { return std::string(kPromptHead) + std::string(sentence); }

std::optional<TaskIntent> intent_from_model_reply(std::string_view reply) {
  // Models may wrap the object in other text; only the braced part is parsed.
  const auto span = ai::braced_span(reply);
  if (!span) return std::nullopt;
  const auto parsed = ai::parse_model_output(*span);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto* kind = json_member(*parsed, "kind");
  const auto* cron = json_member(*parsed, "cron");
  if (!kind || !cron || !kind->is_string() || !cron->is_string()) return std::nullopt;
  TaskIntent intent{kind->get<std::string>(), cron->get<std::string>()};
  // The cron is the model's own text, so it has to pass the schedule check before it can become an
  // intent.
  if (!check_task_schedule(intent.cron)) return std::nullopt;
  return intent;
}

// Settings that cannot be read count as no model: the failure is logged and the caller reports the
// sentence as not understood.
std::optional<TaskIntent> model_intent(db::DbPool& pool, std::string_view sentence) {
  ai::ParserSetup setup;
  try {
    setup = ai::load_parser_setup(pool);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::automation", "[Automation] 解析模型设置读取失败，只按关键词识别: {}", e.what());
    return std::nullopt;
  }
  const auto key = setup.trimmed_key();
  // Without a provider and a key no request is made.
  if (!setup.provider || !key) return std::nullopt;
  http::Client client;
  const ai::ModelReply reply =
      ai::call_parser_model(pool, client, *setup.provider, *key, nl_task_prompt(sentence), kTemperature, kMaxTokens);
  if (!reply.is_text()) return std::nullopt;
  return intent_from_model_reply(reply.value);
}

Expected<NlCreatedTask, std::string> nl_create_automation(const std::shared_ptr<Scheduler>& scheduler,
                                                          db::DbPool& pool, const std::string& project_id,
                                                          std::string_view sentence) {
  auto intent = keyword_intent(sentence);
  // The model is asked only after the rules fail, so a sentence they settle costs no call and
  // works without a key.
  if (!intent) intent = model_intent(pool, sentence);
  if (!intent) return unexpected(std::string(kNlTaskFailure));
  auto saved = save_automation_task(scheduler, pool, project_id, intent->kind, intent->cron, true, std::nullopt);
  if (!saved) return unexpected(saved.error());
  // Kind and cron are moved out only now, after the save has used them.
  return NlCreatedTask{saved->id, std::move(intent->kind), std::move(intent->cron), saved->runs_per_month,
                       std::move(saved->previous)};
}

}  // namespace veltora::scheduler
