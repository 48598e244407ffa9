/*
 * Runs platform tasks on their own threads and keeps running rounds reachable by task id. What a
 * task returns or throws becomes a TaskEnd in an Outcome shared by thread and handle, and join()
 * reads it from there. The registry's mutex guards the map and also the cancelled flag and handles
 * inside the entries, so a cancel and the attaching of handles cannot miss each other. Aborting is
 * a mere stop request, so it can be made under that lock.
 */
#include "probe/registry.h"

#include <new>

#include "core/process_singleton.h"
#include "core/thread_name.h"
#include "process/panic_log.h"

namespace veltora::probe {

namespace {

// Turns what the body throws into a TaskEnd, because an exception leaving the thread function
// would end the process. Handlers are tried from the top, so std::logic_error and std::bad_alloc
// must stand before their base std::exception, or they would count as Failed instead of Abnormal.
TaskEnd run_task(const std::function<PlatformRunStats(std::stop_token)>& body, std::stop_token stop) {
  try {
    return {TaskEnd::Kind::Finished, body(std::move(stop)), {}};
  } catch (const ProbeTaskAborted&) {
    // A stopped task ends as stopped; the round reports it.
    return {TaskEnd::Kind::Stopped, std::nullopt, "task aborted"};
  } catch (const Panic& e) {
    record_fault(e.what(), e.where());
    return {TaskEnd::Kind::Abnormal, std::nullopt, std::string("task panicked: ") + e.what()};
  } catch (const std::logic_error& e) {
    record_fault(e.what());
    return {TaskEnd::Kind::Abnormal, std::nullopt, std::string("task panicked: ") + e.what()};
  } catch (const std::bad_alloc& e) {
    record_fault(e.what());
    return {TaskEnd::Kind::Abnormal, std::nullopt, std::string("task panicked: ") + e.what()};
  } catch (const std::exception& e) {
    // Database failures and the like: the task's own error.
    return {TaskEnd::Kind::Failed, std::nullopt, e.what()};
  } catch (...) {
    record_fault(kUnknownPanicMessage);
    return {TaskEnd::Kind::Abnormal, std::nullopt, std::string("task panicked: ") + kUnknownPanicMessage};
  }
}

}  // namespace

PlatformTaskHandle::PlatformTaskHandle(std::string thread_name,
                                       std::function<PlatformRunStats(std::stop_token)> body)
    : outcome_(std::make_shared<Outcome>()) {
  // Captures the shared outcome and a stop token but not this, since the thread may outlive the
  // handle.
  thread_ = std::thread([outcome = outcome_, name = std::move(thread_name), body = std::move(body),
                         stop = stop_.get_token()]() mutable {
    set_current_thread_name(name);
    TaskEnd end = run_task(body, std::move(stop));
    // Whatever the task captured (pool handle, adapter, progress sender) goes before the end is
    // announced, so a round that has seen every end holds no task resources any more.
    body = nullptr;
    {
      // Setting done under the mutex keeps a waiter from missing the wake-up between its check and
      // its sleep.
      std::lock_guard guard(outcome->mutex);
      outcome->end = std::move(end);
      outcome->done = true;
    }
    outcome->cv.notify_all();
  });
}

PlatformTaskHandle::~PlatformTaskHandle() {
  // Destroying a std::thread that is still joinable would call std::terminate.
  if (thread_.joinable()) thread_.detach();
}

void PlatformTaskHandle::abort() { stop_.request_stop(); }

TaskEnd PlatformTaskHandle::join() {
  // A std::thread can be joined once, so concurrent callers wait here for the first; afterwards
  // done is already set.
  std::call_once(join_once_, [this] {
    if (thread_.joinable()) thread_.join();
  });
  std::unique_lock guard(outcome_->mutex);
  outcome_->cv.wait(guard, [&] { return outcome_->done; });
  return outcome_->end;
}

std::shared_ptr<ProbeTaskEntry> ProbeTaskRegistry::start_round(const std::string& task_id) {
  auto entry = std::make_shared<ProbeTaskEntry>();
  std::lock_guard guard(mutex_);
  entries_[task_id] = entry;
  return entry;
}

void ProbeTaskRegistry::attach_tasks(const std::shared_ptr<ProbeTaskEntry>& entry, TaskHandles handles) {
  std::lock_guard guard(mutex_);
  entry->handles = std::move(handles);
  if (entry->cancelled) {
    for (auto& handle : entry->handles) handle->abort();
  }
}

bool ProbeTaskRegistry::finish_round(const std::string& task_id, const std::shared_ptr<ProbeTaskEntry>& entry) {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(task_id);
  // Compares the entry itself, so a round that was replaced under its id leaves its successor
  // registered.
  if (it != entries_.end() && it->second == entry) entries_.erase(it);
  entry->handles.clear();
  return entry->cancelled;
}

bool ProbeTaskRegistry::cancel(const std::string& task_id, CancelReason reason) {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return false;
  it->second->cancelled = true;
  // Stored before the aborts, so a task woken by its stop already finds the reason.
  if (reason == CancelReason::Abandoned) it->second->abandoned->store(true);
  for (auto& handle : it->second->handles) handle->abort();
  return true;
}

bool ProbeTaskRegistry::is_cancelled(const std::shared_ptr<ProbeTaskEntry>& entry) const {
  std::lock_guard guard(mutex_);
  return entry->cancelled;
}

bool ProbeTaskRegistry::contains(const std::string& task_id) const {
  std::lock_guard guard(mutex_);
  return entries_.contains(task_id);
}

ProbeTaskRegistry& probe_task_registry() {
  return process_singleton<ProbeTaskRegistry>();
}

}  // namespace veltora::probe
