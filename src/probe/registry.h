#pragma once
// Running probe rounds by the task id their caller chose, so a canceller can stop them.
//
// Protocol (the round's side is in probe/round.cpp):
//   start:     start_round(id) puts a fresh entry under the id (replacing one already there, whose
//              tasks keep running but can no longer be cancelled through the registry);
//   register:  attach_tasks() stores the round's task handles in its own entry and aborts them at
//              once when a cancel arrived in the meantime;
//   cancel:    cancel(id) sets the entry's flag and aborts its handles; false when no round runs
//              under the id; cancel(id, CancelReason::Abandoned) (the process is ending) also has
//              its platform tasks close their runs as interrupted rather than cancelled;
//   end:       finish_round() removes the entry (only if it is still this round's) and reports
//              whether the round was cancelled.
// The lock is held only for these map and flag operations, never across a wait.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "probe/runner.h"

namespace veltora::probe {

// How a platform task ended.
struct TaskEnd {
  // Stopped: the task gave up at a stop it was asked for (a cancel, the end of the session or program).
  enum class Kind { Finished, Failed, Stopped, Abnormal };
  Kind kind = Kind::Abnormal;
  std::optional<PlatformRunStats> stats;  // Finished
  std::string error;                      // Failed: the error's text; Stopped, Abnormal: why it was cut short
};

// The join handle of one platform task running on a thread of its own.
class PlatformTaskHandle {
 public:
  // Starts `body` on a new thread named `thread_name`.
  PlatformTaskHandle(std::string thread_name, std::function<PlatformRunStats(std::stop_token)> body);
  ~PlatformTaskHandle();  // detaches a thread that was never joined
  PlatformTaskHandle(const PlatformTaskHandle&) = delete;
  PlatformTaskHandle& operator=(const PlatformTaskHandle&) = delete;

  // Asks the task to stop at its current wait; does not wait for it.
  void abort();
  // Waits until the task has ended and returns how (the same answer on every call).
  TaskEnd join();

 private:
  // Shared with the thread, which may outlive a handle that was dropped without joining.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    TaskEnd end;
  };
  std::stop_source stop_;
  std::shared_ptr<Outcome> outcome_;
  std::once_flag join_once_;
  std::thread thread_;
};

using TaskHandles = std::vector<std::shared_ptr<PlatformTaskHandle>>;

enum class CancelReason { Cancelled, Abandoned };

struct ProbeTaskEntry {
  TaskHandles handles;
  bool cancelled = false;
  // Shared with the round's platform tasks, which read it when they stop.
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

class ProbeTaskRegistry {
 public:
  // Fresh entry under `task_id`; returns it as the round's own.
  std::shared_ptr<ProbeTaskEntry> start_round(const std::string& task_id);
  // Stores the handles in the round's entry (dropping handles it held); aborts them when cancelled.
  void attach_tasks(const std::shared_ptr<ProbeTaskEntry>& entry, TaskHandles handles);
  // True when the round was cancelled. Removes the id's entry when it is still `entry`.
  bool finish_round(const std::string& task_id, const std::shared_ptr<ProbeTaskEntry>& entry);

  // The canceller: false when no round runs under the id.
  bool cancel(const std::string& task_id, CancelReason reason = CancelReason::Cancelled);

  bool is_cancelled(const std::shared_ptr<ProbeTaskEntry>& entry) const;
  bool contains(const std::string& task_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<ProbeTaskEntry>> entries_;
};

// The process-wide registry.
ProbeTaskRegistry& probe_task_registry();

}  // namespace veltora::probe
