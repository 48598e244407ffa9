/*
 * Builds the JSON payloads for a platform's progress and passes them through a queue shared by
 * sending and receiving ends. Both ends hold the same state by shared_ptr; a count of senders
 * tells the receiver when nothing more can come, and a flag tells senders when nobody reads.
 * Payloads queued before the last sender left are still delivered, and only then does receiving
 * report the end.
 */
#include "probe/progress.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "core/unicode.h"

namespace veltora::probe {

// "questions" and "totalCalls" carry the same number: calls are counted here, so a question asked
// several times counts once per sample.
nlohmann::json platform_start_event(std::string_view platform_id, uint32_t total_calls, uint32_t samples,
                                    bool is_resume) {
  return {{"event", "platform_start"}, {"platform", platform_id}, {"questions", total_calls},
          {"samples", samples},        {"totalCalls", total_calls}, {"isResume", is_resume}};
}

nlohmann::json call_done_event(const CallProgress& call) {
  return {{"event", "call_done"},
          {"platform", call.platform_id},
          {"okCalls", call.ok_calls},
          {"failedCalls", call.failed_calls},
          {"totalCalls", call.total_calls},
          {"questionIndex", call.question_index},
          {"questionTotal", call.total_calls},
          {"sample", call.sample},
          {"samples", call.samples},
          {"question", take_scalars(call.question, 24)},
          {"isResume", call.is_resume},
          {"lastError", call.last_error}};
}

nlohmann::json platform_done_event(std::string_view platform_id, std::string_view status, uint32_t ok_calls,
                                   uint32_t failed_calls, std::string_view last_error) {
  return {{"event", "platform_done"}, {"platform", platform_id},        {"status", status},
          {"okCalls", ok_calls},      {"failedCalls", failed_calls}, {"lastError", last_error}};
}

// All fields are guarded by mutex; cv signals both a new payload and a departing sender, the two
// things recv waits for.
struct ProgressChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<nlohmann::json> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};

// Counts itself in, so each sender holding the state stands for one in senders. The move
// constructor skips this: it takes over the pointer and with it the count, leaving the source
// empty.
ProgressSender::ProgressSender(std::shared_ptr<ProgressChannelState> state) : state_(std::move(state)) {
  std::lock_guard guard(state_->mutex);
  ++state_->senders;
}

ProgressSender::ProgressSender(ProgressSender&& other) noexcept : state_(std::move(other.state_)) {}

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    // The old channel must be left first; overwriting state_ would keep its count above zero, and
    // its receiver would wait forever.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressSender::~ProgressSender() { release(); }

void ProgressSender::release() {
  // Makes a second release, or the destruction of a moved-from sender, harmless to the count.
  if (!state_) return;
  {
    std::lock_guard guard(state_->mutex);
    // Lowered under the mutex, so recv cannot test the count and fall asleep between the change
    // and the notification.
    --state_->senders;
  }
  state_->cv.notify_all();
  state_.reset();
}

void ProgressSender::send(nlohmann::json payload) const {
  if (!state_) return;
  {
    std::lock_guard guard(state_->mutex);
    if (!state_->receiver_alive) return;
    state_->queue.push_back(std::move(payload));
  }
  state_->cv.notify_all();
}

// Needs a sender that still holds its channel, as the constructor locks the state at once.
ProgressSender ProgressSender::clone() const { return ProgressSender(state_); }

ProgressReceiver::ProgressReceiver(std::shared_ptr<ProgressChannelState> state) : state_(std::move(state)) {}

ProgressReceiver::ProgressReceiver(ProgressReceiver&& other) noexcept : state_(std::move(other.state_)) {}

ProgressReceiver& ProgressReceiver::operator=(ProgressReceiver&& other) noexcept {
  if (this != &other) state_ = std::move(other.state_);
  return *this;
}

ProgressReceiver::~ProgressReceiver() {
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  state_->receiver_alive = false;
  // Senders may keep the state alive for long, so unread payloads are freed here.
  state_->queue.clear();
}

std::optional<nlohmann::json> ProgressReceiver::recv() {
  std::unique_lock guard(state_->mutex);
  // The queue is tested again after the wait: a closed channel with two payloads left returns
  // both, then nullopt.
  state_->cv.wait(guard, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  nlohmann::json payload = std::move(state_->queue.front());
  state_->queue.pop_front();
  return payload;
}

// The channel starts with one sender. Besides every clone, this first one must be released or
// destroyed too, or recv never reports the end.
std::pair<ProgressSender, ProgressReceiver> make_progress_channel() {
  auto state = std::make_shared<ProgressChannelState>();
  return {ProgressSender(state), ProgressReceiver(state)};
}

}  // namespace veltora::probe
