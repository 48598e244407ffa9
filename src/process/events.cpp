/*
 * Turns each event into one text frame and copies it into the queue of every live subscriber.
 * Emitting threads serialise first, then hold the hub's lock through the fan-out; a page's reader
 * takes frames with next(), prompted by its waker if it set one. The hub holds weak pointers, so
 * releasing a subscription is enough to leave. Locks nest hub first, subscription second, and
 * wakers run under the hub's lock during a send or close_all, so they must not call back into the
 * hub.
 */
#include "process/events.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/log.h"
#include "core/process_singleton.h"

namespace veltora {

namespace {

class Subscription final : public EventSubscription {
 public:
  std::optional<std::string> next(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
    // Tests the queue, not closed_, so frames queued before close() are still handed out; closed()
    // turns true once they are gone.
    if (queue_.empty()) return std::nullopt;
    std::string frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
  }

  bool closed() const override {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
  }

  // False when the page fell too far behind and the stream was closed.
  bool push(const std::string& frame) {
    bool open = true;
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      // With 10000 frames waiting, the next push closes the stream and drops them all, so the
      // reader sees closed() at once rather than a stream with a gap.
      if (queue_.size() >= EventHub::kMaxBacklog) {
        closed_ = true;
        open = false;
        queue_.clear();
      } else {
        queue_.push_back(frame);
      }
      wake = waker_;
    }
    cv_.notify_all();
    // Runs after mutex_ is released, so the waker may call next() or closed() itself.
    if (wake) wake();
    return open;
  }

  void close() override {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake = waker_;
    }
    cv_.notify_all();
    if (wake) wake();
  }

  void set_waker(std::function<void()> wake) override {
    {
      std::lock_guard lock(mutex_);
      waker_ = wake;
    }
    // Covers frames or a close that came before the waker was stored, which would otherwise go
    // unnoticed until the next event.
    if (wake) wake();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::function<void()> waker_;
  bool closed_ = false;
};

// Invalid UTF-8 in the payload becomes the replacement character; the strict default would throw
// and lose the event.
template <class Json>
std::string sse_frame(std::string_view name, const Json& payload) {
  // Names are code constants; strip line breaks anyway so a name can never split the frame.
  std::string clean_name;
  for (char c : name) {
    if (c != '\n' && c != '\r') clean_name.push_back(c);
  }
  // Compact JSON has no raw line breaks, so one data line carries the whole payload.
  return fmt::format("event: {}\ndata: {}\n\n", clean_name,
                     payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

struct EventHub::Impl {
  mutable std::mutex mutex;
  std::vector<std::weak_ptr<Subscription>> subscribers;
};

EventHub::EventHub() : impl_(std::make_unique<Impl>()) {}
EventHub::~EventHub() = default;

void EventHub::emit(std::string_view name, const nlohmann::json& payload) { send_frame(sse_frame(name, payload)); }

void EventHub::emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
  send_frame(sse_frame(name, payload));
}

void EventHub::send_frame(const std::string& frame) {
  // One lock around the fan-out gives every page the same global order of events.
  std::lock_guard lock(impl_->mutex);
  auto& subs = impl_->subscribers;
  for (auto it = subs.begin(); it != subs.end();) {
    auto sub = it->lock();
    if (!sub) {
      it = subs.erase(it);
      continue;
    }
    if (!sub->push(frame)) {
      VLOG_WARN("veltora_lib::shell::events", "[App] 页面事件积压过多，已断开事件流");
      it = subs.erase(it);
      continue;
    }
    ++it;
  }
}

std::shared_ptr<EventSubscription> EventHub::subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(impl_->mutex);
  impl_->subscribers.push_back(sub);
  return sub;
}

void EventHub::close_all() {
  std::lock_guard lock(impl_->mutex);
  for (auto& weak : impl_->subscribers) {
    if (auto sub = weak.lock()) sub->close();
  }
  impl_->subscribers.clear();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  // A stream closed by its own page still counts while the page holds it, until a send or
  // close_all removes it.
  for (const auto& weak : impl_->subscribers) n += weak.expired() ? 0 : 1;
  return n;
}

EventHub& event_hub() {
  return process_singleton<EventHub>();
}

void emit_event(std::string_view name, const nlohmann::json& payload) { event_hub().emit(name, payload); }

void emit_ordered_event(std::string_view name, const nlohmann::ordered_json& payload) {
  event_hub().emit_ordered(name, payload);
}

}  // namespace veltora
