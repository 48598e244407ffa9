#pragma once
// A task from one sentence typed on the automation page ("每周一体检官网"): fixed keyword rules first,
// the parser model only when they cannot settle both the kind and the schedule.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "scheduler/cron.h"
#include "scheduler/tasks.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::scheduler {

class Scheduler;

inline constexpr std::string_view kNlTaskFailure =
    "无法从这句话识别任务类型或时间——换个说法（如「每周一体检官网」），或手动配置";

struct TaskIntent {
  std::string kind;
  std::string cron;
};

// The keyword rules: a kind keyword and a daily, weekly or monthly schedule (08:00 unless an hour
// 0-23 is written in ASCII digits before "点"; an hour of 1-11 after 下午, 傍晚, 晚上 or 夜里 is
// taken 12 hours later); nullopt when either is missing.
std::optional<TaskIntent> keyword_intent(std::string_view sentence);

// The prompt sent to the parser model, the sentence at its end.
std::string nl_task_prompt(std::string_view sentence);

// Reads the model's reply: the JSON object between the first "{" and the last "}", with string
// members "kind" and "cron", the cron at most once a day. The kind is not checked here.
std::optional<TaskIntent> intent_from_model_reply(std::string_view reply);

// Asks the parser platform; nullopt on every failure (no key, failed call, unusable reply).
std::optional<TaskIntent> model_intent(db::DbPool& pool, std::string_view sentence);

struct NlCreatedTask {
  std::string id;
  std::string kind;
  std::string cron;
  RunsPerMonth runs_per_month = 0;
  // The project's task of this kind before the sentence replaced its schedule; nullopt for a new task.
  std::optional<PreviousSchedule> previous;
};

// Reads the sentence and saves the task enabled (an audit task keeps a stored address). The error
// is kNlTaskFailure or the save's own text.
Expected<NlCreatedTask, std::string> nl_create_automation(const std::shared_ptr<Scheduler>& scheduler,
                                                          db::DbPool& pool, const std::string& project_id,
                                                          std::string_view sentence);

}  // namespace veltora::scheduler
