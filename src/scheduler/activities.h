#pragma once
// Live records of the automation runs of this process, pushed to the page as `automation-activity`
// and read back whole by a page opened late. Not stored: the run history is the durable record.
//
// One mutex guards the registry, held only for a lookup or an update and the copy taken for the
// event; no event is sent while it is held.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veltora::scheduler {

struct PlatformProgress {
  std::string status = "running";
  std::uint32_t ok = 0;
  std::uint32_t failed = 0;
  std::uint32_t total = 0;
  std::string question;
};

struct AutomationActivity {
  std::string activity_id;
  std::string task_id;
  std::string project_id;
  std::string project_name;
  std::string kind;
  std::string phase;
  std::string note;
  std::int64_t started_at = 0;
  bool finished = false;
  std::vector<std::pair<std::string, PlatformProgress>> platforms;  // in order of first report
};

// Sends one event to the page, its members in the order written (`activity_to_json`); the process's own
// sends through emit_ordered_event.
using ActivityEmitter = std::function<void(std::string_view name, const nlohmann::ordered_json& payload)>;

// A mutex that knows which thread holds it, so a check can tell that no event leaves under it.
class RegistryMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id());
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id());
    mutex_.unlock();
  }
  bool held_by_this_thread() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_;
};

struct ActivityRegistry {
  ActivityRegistry();
  explicit ActivityRegistry(ActivityEmitter emit);

  ActivityEmitter emit;
  RegistryMutex mutex;
  std::vector<AutomationActivity> activities;  // insertion order; ids unique
};

// Once this many are held, a registration first drops the oldest finished one.
inline constexpr std::size_t kActivitiesKept = 8;

// The process's registry, sending through emit_event.
ActivityRegistry& automation_activities();

nlohmann::ordered_json activity_to_json(const AutomationActivity& activity);

void register_activity(ActivityRegistry& registry, AutomationActivity activity);
// Unknown ids are ignored; an empty note keeps the previous one.
void set_activity_phase(ActivityRegistry& registry, const std::string& activity_id, std::string phase,
                        std::string note);
void finish_activity(ActivityRegistry& registry, const std::string& activity_id, std::string status,
                     std::string summary);

// The sink for one probe round's progress payloads; callable from several threads at once. Payloads
// from an automation round carry the task id as `taskId`, so the page can tell them from a manual
// round's; every payload is forwarded as `probe-progress`.
std::function<void(const nlohmann::json& payload)> track_probe_progress(ActivityRegistry& registry,
                                                                        std::string activity_id,
                                                                        std::string task_id);

// Every held activity, newest `startedAt` first (equal times in registry order).
std::vector<AutomationActivity> get_automation_activity(ActivityRegistry& registry);

}  // namespace veltora::scheduler
