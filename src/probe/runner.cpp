/*
 * Runs one platform's part of a probe round: it asks the work items in order, stores each answer
 * as a snapshot and sends progress events. probe_platform builds a PlatformTask and calls run()
 * once; open_run settles the run row, ask_item handles one item with its retries, and close_run
 * stores status, tokens and cost. Counters and status_ carry over from item to item and decide
 * when a breaker trips and how the run ends. A stop request surfaces as ProbeTaskAborted; once the
 * work loop has begun, run() records the cancellation before rethrowing.
 */
#include "probe/runner.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <set>

#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/question_type.h"
#include "database/repos/answer_snapshots.h"
#include "database/repos/probe_runs.h"
#include "database/repos/question_pool.h"
#include "probe/cost.h"

namespace veltora::probe {

namespace {

constexpr const char* kLog = "veltora_lib::probe::runner";
constexpr uint32_t kRateLimitBreaker = 3;
constexpr uint32_t kFailureBreaker = 5;
constexpr size_t kLastErrorChars = 200;

void stop_point(const std::stop_token& stop) {
  if (stop.stop_requested()) throw ProbeTaskAborted();
}

std::string usage_json(const ProbeAnswer& answer) {
  // Fixed member order: completion first, prompt second.
  nlohmann::ordered_json usage;
  usage["completion_tokens"] = answer.completion_tokens;
  usage["prompt_tokens"] = answer.prompt_tokens;
  return dump_compact(usage);
}

// The type copied into a snapshot: the pool row's, "brand" when it cannot be read.
std::string snapshot_question_type(db::DbPool& pool, const std::string& question_id) {
  std::optional<std::string> stored;
  // A failed lookup must not cost an answer already received, so the exception ends here and the
  // fallback type is stored.
  try {
    stored = db::question_type_of(pool, question_id);
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[Probe] 读取问题类型失败，按 brand 处理: {}", e.what());
  }
  return db::normalize_question_type(stored.value_or("brand"));
}

// Good for one run() call, since the totals are not reset. The inputs, progress sender, pacer and
// timing are held by reference and must outlive that call.
class PlatformTask {
 public:
  PlatformTask(const PlatformTaskInputs& in, const ProgressSender& progress, Pacer& pacer, const TaskTiming& timing,
               std::stop_token stop)
      : in_(in), platform_(*in.platform), progress_(progress), pacer_(pacer), timing_(timing), stop_(std::move(stop)),
        pool_(in.pool) {}

  PlatformRunStats run() {
    open_run();
    // Checked after open_run, so that a new run already has a row to mark as failed.
    if (auto refusal = non_chat_model_refusal(platform_, in_.model)) return refuse(*refusal);
    progress_.send(platform_start_event(platform_.id, total_, in_.samples, resuming()));
    try {
      for (size_t i = 0; i < in_.work.size(); ++i) {
        // A tripped breaker ends the loop, not the run: close_run still stores the paused status
        // and the usage so far.
        if (!ask_item(i)) break;
      }
      return close_run();
    } catch (const ProbeTaskAborted&) {
      record_cancelled();
      throw;
    }
  }

 private:
  bool resuming() const { return in_.resume_run_id.has_value(); }

  void open_run() {
    total_ = static_cast<uint32_t>(in_.work.size());
    if (resuming()) {
      run_id_ = *in_.resume_run_id;
      return;
    }
    run_id_ = new_uuid_v4();
    // The row stores distinct questions while total_ counts work items: three questions asked
    // twice each give 3 and 6. The views point into in_.work.
    std::set<std::string_view> distinct;
    for (const auto& item : in_.work) distinct.insert(item.question);
    // A stop here leaves before the row exists, so there is nothing to mark as cancelled.
    stop_point(stop_);
    db::insert_probe_run(pool_, {run_id_, in_.project_id, std::string(platform_.id), in_.model,
                                 std::string(platform_.web_variant), static_cast<int64_t>(in_.samples),
                                 static_cast<int64_t>(distinct.size())});
  }

  PlatformRunStats refuse(const std::string& message) {
    VLOG_ERROR(kLog, "[Probe] {}", message);
    // Only a new row is closed as failed; a resumed run's row is left as it stands.
    if (!resuming()) {
      stop_point(stop_);
      db::finish_probe_run(pool_, run_id_, kRunFailed, 0, 0, 0.0);
    }
    // run() returns before its own start event on this path, so it is sent here to pair with the
    // done event. The whole work list is reported as failed.
    progress_.send(platform_start_event(platform_.id, total_, in_.samples, resuming()));
    progress_.send(platform_done_event(platform_.id, kRunFailed, 0, total_, message));
    return {std::string(platform_.id), kRunFailed, 0, total_, 0, 0, 0.0, run_id_};
  }

  // Asks one item, retrying it after rate limits. False when a breaker ended the loop.
  bool ask_item(size_t index) {
    const ProbeWorkItem& item = in_.work[index];
    stop_point(stop_);
    const std::string question_id = db::find_or_insert_question(pool_, in_.project_id, item.question);
    for (uint32_t attempt = 0;; ++attempt) {
      // Every attempt waits its turn, so a retry has this wait on top of its back-off sleep.
      if (!pacer_wait(pacer_, stop_)) throw ProbeTaskAborted();
      AskResult result = in_.adapter->ask(platform_, in_.base_url, in_.api_key, in_.model, item.question, stop_);
      // An error that arrives after a stop request counts as the cancellation, not as a failed
      // call. An answer that arrives then is still stored, and the next stop_point ends the run.
      if (!result.ok() && stop_.stop_requested()) throw ProbeTaskAborted();
      if (result.ok()) {
        on_success(index, question_id, result.value());
        return true;
      }
      const AdapterError& error = result.error();
      if (error.kind == AdapterError::Kind::RateLimited) {
        if (!on_rate_limited(attempt)) return false;
        continue;
      }
      return on_failure(index, error.text());
    }
  }

  void on_success(size_t index, const std::string& question_id, const ProbeAnswer& answer) {
    const ProbeWorkItem& item = in_.work[index];
    // An answer clears both streaks, so scattered errors between answers do not add up to a pause.
    consecutive_rate_limits_ = 0;
    consecutive_failures_ = 0;
    ++ok_calls_;
    send_call_done(index, "");
    prompt_tokens_ += answer.prompt_tokens;
    completion_tokens_ += answer.completion_tokens;
    db::insert_answer_snapshot(pool_, {run_id_, question_id, item.question, snapshot_question_type(pool_, question_id),
                                       static_cast<int64_t>(item.sample), answer.content,
                                       dump_compact(nlohmann::json(answer.citations)), usage_json(answer)});
  }

  // False when the rate-limit breaker trips; otherwise after the back-off sleep.
  bool on_rate_limited(uint32_t attempt) {
    ++consecutive_rate_limits_;
    PacerBounds bounds = pacer_.relax();
    VLOG_INFO(kLog, "[Probe] {} 拟人节奏放宽：调用间隔 → {} ~ {}", platform_.id, seconds_text(bounds.min_delay),
              seconds_text(bounds.max_delay));
    if (consecutive_rate_limits_ >= kRateLimitBreaker) {
      status_ = kRunPaused429;
      VLOG_WARN(kLog, "[Probe] {} 连续 429，暂停本轮", platform_.id);
      return false;
    }
    // The first 429 on an item waits one backoff_unit, the second two; the third in a row has
    // already tripped the breaker above. These attempts do not count in failed_calls_.
    const uint32_t seconds = attempt + 1;
    VLOG_INFO(kLog, "[Probe] {} 429，退避 {}s 重试", platform_.id, seconds);
    if (!sleep_unless_stopped(timing_.backoff_unit * seconds, stop_)) throw ProbeTaskAborted();
    return true;
  }

  // False when the failure breaker trips.
  bool on_failure(size_t index, const std::string& text) {
    VLOG_WARN(kLog, "[Probe] {} 调用失败: {}", platform_.id, text);
    // Another kind of error ends the 429 streak, but a 429 does not end the failure streak: four
    // failures, a 429 and one more failure reach the limit of five.
    consecutive_rate_limits_ = 0;
    ++failed_calls_;
    ++consecutive_failures_;
    // Later answers do not clear this text, so the done event of a completed run can still carry
    // it.
    last_error_ = std::string(take_scalars(text, kLastErrorChars));
    send_call_done(index, last_error_);
    if (consecutive_failures_ >= kFailureBreaker) {
      status_ = kRunPausedFail;
      VLOG_WARN(kLog, "[Probe] {} 连续 {} 次失败，熔断暂停本轮：{}", platform_.id, consecutive_failures_, last_error_);
      return false;
    }
    return true;
  }

  void send_call_done(size_t index, std::string_view last_error) {
    const ProbeWorkItem& item = in_.work[index];
    progress_.send(call_done_event({platform_.id, ok_calls_, failed_calls_, total_, static_cast<uint32_t>(index + 1),
                                    item.sample + 1, in_.samples, item.question, resuming(), last_error}));
  }

  // A cancelled run ends like any other: its state, what it used and when it ended are stored.
  void record_cancelled() noexcept {
    // This runs inside run()'s catch block and is noexcept: an escaping exception would terminate
    // the program, so a failed write is only logged and the abort is still rethrown.
    try {
      const double cost = run_cost(platform_, prompt_tokens_, completion_tokens_, ok_calls_);
      const char* status = in_.abandoned && in_.abandoned->load() ? kRunInterrupted : kRunCancelled;
      if (resuming()) {
        db::add_to_resumed_run(pool_, run_id_, status, prompt_tokens_, completion_tokens_, cost);
      } else {
        db::finish_probe_run(pool_, run_id_, status, prompt_tokens_, completion_tokens_, cost);
      }
    } catch (const std::exception& e) {
      VLOG_WARN(kLog, "[Probe] {} 记录取消状态失败: {}", platform_.id, e.what());
    }
  }

  PlatformRunStats close_run() {
    // Applies when no breaker tripped: three items that all fail give a failed run, one answer
    // among them keeps it completed, and so does an empty work list.
    if (status_ == kRunCompleted && ok_calls_ == 0 && failed_calls_ > 0) status_ = kRunFailed;
    const double cost = run_cost(platform_, prompt_tokens_, completion_tokens_, ok_calls_);
    // A stop noticed here is caught in run(), so even a fully worked list is then recorded as
    // cancelled or interrupted.
    stop_point(stop_);
    // The counters started at zero in this task, so for a resumed run they hold only this
    // session's usage, to be added to the row.
    if (resuming()) {
      db::add_to_resumed_run(pool_, run_id_, status_, prompt_tokens_, completion_tokens_, cost);
    } else {
      db::finish_probe_run(pool_, run_id_, status_, prompt_tokens_, completion_tokens_, cost);
    }
    progress_.send(platform_done_event(platform_.id, status_, ok_calls_, failed_calls_, last_error_));
    return {std::string(platform_.id), status_, ok_calls_,  failed_calls_, prompt_tokens_,
            completion_tokens_,    cost,    run_id_};
  }

  const PlatformTaskInputs& in_;
  const platforms::PlatformSpec& platform_;
  const ProgressSender& progress_;
  Pacer& pacer_;
  const TaskTiming& timing_;
  std::stop_token stop_;
  db::DbPool pool_;

  std::string run_id_;
  uint32_t total_ = 0;
  uint32_t consecutive_rate_limits_ = 0;
  uint32_t consecutive_failures_ = 0;
  uint32_t ok_calls_ = 0;
  uint32_t failed_calls_ = 0;
  std::string last_error_;
  uint64_t prompt_tokens_ = 0;
  uint64_t completion_tokens_ = 0;
  std::string status_ = kRunCompleted;
};

}  // namespace

std::optional<std::string> non_chat_model_refusal(const platforms::PlatformSpec& platform, std::string_view model) {
  static constexpr std::array<std::string_view, 5> kNonChat = {"bge", "embedding", "embed-", "m2v", "rerank"};
  const std::string lowered = ascii_lower(model);
  for (std::string_view word : kNonChat) {
    // Matches anywhere in the lowercased name, so "BGE-Large" is refused through "bge".
    if (lowered.find(word) != std::string::npos) {
      return fmt::format(
          "{} 配置的模型「{}」是向量化/检索类模型，不能用于对话探测——请到「设置」页把 {} 的模型换成对话模型（如 ernie-5.1）",
          platform.name, model, platform.name);
    }
  }
  return std::nullopt;
}

double run_cost(const platforms::PlatformSpec& platform, uint64_t prompt_tokens, uint64_t completion_tokens, uint32_t ok_calls) {
  if (prompt_tokens + completion_tokens != 0) {
    // Prices are per million tokens: 200,000 prompt tokens at 2 and 50,000 completion tokens at 8
    // cost 0.4 + 0.4 = 0.8.
    const double yuan = static_cast<double>(prompt_tokens) * platform.in_price / 1'000'000.0 +
                        static_cast<double>(completion_tokens) * platform.out_price / 1'000'000.0;
    return round_half_away(yuan, 3);
  }
  // No usage reported: charge what the calls that were answered would cost, not the whole work list.
  return estimate_platform_cost(platform, ok_calls, 1).est_cost;
}

PlatformRunStats probe_platform(const PlatformTaskInputs& inputs, const ProgressSender& progress, Pacer& pacer,
                                const TaskTiming& timing, std::stop_token stop) {
  return PlatformTask(inputs, progress, pacer, timing, std::move(stop)).run();
}

}  // namespace veltora::probe
