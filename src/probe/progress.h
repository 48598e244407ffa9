#pragma once
// Progress of a probe round: the three payloads a platform task reports (start, one per finished
// call, done) and the unbounded channel that carries them from the platform tasks to the round.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace veltora::probe {

struct CallProgress {
  std::string_view platform_id;
  uint32_t ok_calls = 0;      // after this call was counted
  uint32_t failed_calls = 0;  // after this call was counted
  uint32_t total_calls = 0;
  uint32_t question_index = 0;  // 1-based position in the work list
  uint32_t sample = 0;          // 1-based
  uint32_t samples = 0;
  std::string_view question;    // cut to 24 characters here
  bool is_resume = false;
  std::string_view last_error;  // "" after a success
};

nlohmann::json platform_start_event(std::string_view platform_id, uint32_t total_calls, uint32_t samples,
                                    bool is_resume);
nlohmann::json call_done_event(const CallProgress& call);
nlohmann::json platform_done_event(std::string_view platform_id, std::string_view status, uint32_t ok_calls,
                                   uint32_t failed_calls, std::string_view last_error);

// Unbounded multi-producer, single-consumer channel of payloads. It closes when the last sender is
// gone; sending never waits, and a payload sent after the receiver is gone is dropped.
struct ProgressChannelState;
class ProgressReceiver;

class ProgressSender {
 public:
  ProgressSender(ProgressSender&&) noexcept;
  ProgressSender& operator=(ProgressSender&&) noexcept;
  ProgressSender(const ProgressSender&) = delete;
  ProgressSender& operator=(const ProgressSender&) = delete;
  ~ProgressSender();

  void send(nlohmann::json payload) const;
  // Another sending end of the same channel.
  ProgressSender clone() const;
  // Gives this end up now (as destruction would).
  void release();

 private:
  friend std::pair<ProgressSender, ProgressReceiver> make_progress_channel();
  explicit ProgressSender(std::shared_ptr<ProgressChannelState> state);
  std::shared_ptr<ProgressChannelState> state_;
};

class ProgressReceiver {
 public:
  ProgressReceiver(ProgressReceiver&&) noexcept;
  ProgressReceiver& operator=(ProgressReceiver&&) noexcept;
  ProgressReceiver(const ProgressReceiver&) = delete;
  ProgressReceiver& operator=(const ProgressReceiver&) = delete;
  ~ProgressReceiver();

  // The next payload in arrival order; nullopt once the channel is closed and drained.
  std::optional<nlohmann::json> recv();

 private:
  friend std::pair<ProgressSender, ProgressReceiver> make_progress_channel();
  explicit ProgressReceiver(std::shared_ptr<ProgressChannelState> state);
  std::shared_ptr<ProgressChannelState> state_;
};

std::pair<ProgressSender, ProgressReceiver> make_progress_channel();

}  // namespace veltora::probe
