#pragma once
// Events to the front end: kebab-case names with JSON payloads, delivered to every open page in the
// order they were emitted. Callable from any thread; never blocks on a slow page.
//
//   #include "process/events.h"
//   emit_event("probe-progress", {{"runId", id}, {"done", n}});

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veltora {

void emit_event(std::string_view name, const nlohmann::json& payload);
// The same with the payload's members in the order they were written (a record with declared keys).
void emit_ordered_event(std::string_view name, const nlohmann::ordered_json& payload);

// One page's stream of events.
class EventSubscription {
 public:
  virtual ~EventSubscription() = default;
  // The next event as one Server-Sent-Events frame ("event: <name>\ndata: <json>\n\n"); nullopt when
  // nothing arrived within `wait`, or when the stream was closed (see closed()).
  virtual std::optional<std::string> next(std::chrono::milliseconds wait) = 0;
  virtual bool closed() const = 0;
  // Ends this stream; a waiting next() returns at once.
  virtual void close() = 0;
  // Called (from the emitting thread, so it must not block) whenever a frame arrives or the stream
  // closes; lets a server wait for frames without a thread of its own. Calls it once at once.
  virtual void set_waker(std::function<void()> wake) = 0;
};

class EventHub {
 public:
  // A page whose backlog grows past this many events is dropped; it reconnects and carries on.
  static constexpr std::size_t kMaxBacklog = 10000;

  EventHub();
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  void emit(std::string_view name, const nlohmann::json& payload);
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload);
  std::shared_ptr<EventSubscription> subscribe();
  // Ends every open stream (shutdown).
  void close_all();
  std::size_t subscriber_count() const;

 private:
  void send_frame(const std::string& frame);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide hub that emit_event feeds.
EventHub& event_hub();

}  // namespace veltora
