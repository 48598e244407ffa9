/*
 * Keeps the automation runs of this process in memory and reports each change of a run to the
 * page. A run is registered first, then moved on by phase changes and probe payloads, and at last
 * finished; updates find it by its id. An update changes the record under the registry mutex,
 * copies it there and sends the copy after unlocking, so a slow emitter, or one that reads the
 * registry back, does not block on the mutex. Probe payloads take the same path and are then
 * forwarded as events of their own. Readers get copies too, so no reference into the list leaves
 * the lock.
 */
#include "scheduler/activities.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "core/json_util.h"
#include "core/process_singleton.h"
#include "process/events.h"

namespace veltora::scheduler {

namespace {

constexpr std::string_view kActivityEvent = "automation-activity";
constexpr std::string_view kProbeProgressEvent = "probe-progress";

// Call it without the registry mutex: that mutex is not recursive, so an emitter that reads the
// registry on the same thread would wait for itself.
void send(ActivityRegistry& registry, const AutomationActivity& activity) {
  try {
    registry.emit(kActivityEvent, activity_to_json(activity));
  } catch (...) {
    // A page that cannot take the event changes nothing about the run.
  }
}

// The caller holds the lock. The pointer leads into the vector, so it holds only until the next
// insertion or erasure and must not be used after unlocking; callers copy the record instead.
AutomationActivity* find(ActivityRegistry& registry, const std::string& id) {
  auto it = std::find_if(registry.activities.begin(), registry.activities.end(),
                         [&](const AutomationActivity& a) { return a.activity_id == id; });
  return it == registry.activities.end() ? nullptr : &*it;
}

// Finds the platform's entry or appends one, which keeps names unique and in order of first
// report. `total` counts only for a new entry; an existing one keeps its own. The reference is
// good until another platform is appended.
PlatformProgress& progress_of(AutomationActivity& activity, const std::string& platform, std::uint32_t total) {
  for (auto& [id, progress] : activity.platforms) {
    if (id == platform) return progress;
  }
  PlatformProgress fresh;
  fresh.total = total;
  return activity.platforms.emplace_back(platform, std::move(fresh)).second;
}

// A non-negative integer member, stored in 32 bits.
std::optional<std::uint32_t> count_member(const nlohmann::json& payload, std::string_view key) {
  const auto* member = json_member(payload, key);
  if (!member) return std::nullopt;
  const auto value = json_u64(*member);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> text_member(const nlohmann::json& payload, std::string_view key) {
  const auto* member = json_member(payload, key);
  if (!member) return std::nullopt;
  const auto text = json_str(*member);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Applies one payload to the activity; the caller holds the lock.
void apply_progress(AutomationActivity& activity, const std::string& platform, const nlohmann::json& payload) {
  // The total is read before the event is looked at, because an entry created by a late first
  // report, say a `call_done`, has no other source for it. A payload without an event still
  // creates the entry but changes nothing else.
  const auto total = count_member(payload, "totalCalls");
  auto& progress = progress_of(activity, platform, total.value_or(0));
  const auto event = text_member(payload, "event");
  if (!event) return;
  // Counts replace the stored ones rather than add to them, so payloads carry running sums. A
  // count left out keeps its last value.
  auto take_counts = [&] {
    if (const auto ok = count_member(payload, "okCalls")) progress.ok = *ok;
    if (const auto failed = count_member(payload, "failedCalls")) progress.failed = *failed;
  };
  if (*event == "platform_start") {
    progress.status = "running";
    // A start sets the total anew even for a known platform, to 0 when the payload has none; the
    // ok and failed counts stay as they are.
    progress.total = total.value_or(0);
  } else if (*event == "call_done") {
    take_counts();
    // A call without a question clears the former one, so the page does not show a stale text.
    progress.question = text_member(payload, "question").value_or("");
    // With 2 ok, 1 failed and a total of 10 the note ends in "3/10". The sum is taken in 64 bits,
    // since two 32-bit counts can exceed 32 bits together.
    activity.note = fmt::format("{} · {}/{}", platform, static_cast<std::uint64_t>(progress.ok) + progress.failed,
                                progress.total);
  } else if (*event == "platform_done") {
    progress.status = text_member(payload, "status").value_or("completed");
    take_counts();
  }
}

}  // namespace

ActivityRegistry::ActivityRegistry() : emit([](std::string_view name, const nlohmann::ordered_json& payload) {
  emit_ordered_event(name, payload);
}) {}

ActivityRegistry::ActivityRegistry(ActivityEmitter e) : emit(std::move(e)) {}

ActivityRegistry& automation_activities() { return process_singleton<ActivityRegistry>(); }

nlohmann::ordered_json activity_to_json(const AutomationActivity& activity) {
  // An ordered object keeps insertion order, so platforms appear as they first reported. Their
  // names are unique in the activity, so no entry overwrites another.
  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  for (const auto& [id, p] : activity.platforms) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["status"] = p.status;
    entry["ok"] = p.ok;
    entry["failed"] = p.failed;
    entry["total"] = p.total;
    entry["question"] = p.question;
    platforms[id] = std::move(entry);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["activityId"] = activity.activity_id;
  out["taskId"] = activity.task_id;
  out["projectId"] = activity.project_id;
  out["projectName"] = activity.project_name;
  out["kind"] = activity.kind;
  out["phase"] = activity.phase;
  out["startedAt"] = activity.started_at;
  out["note"] = activity.note;
  out["finished"] = activity.finished;
  out["platforms"] = std::move(platforms);
  return out;
}

void register_activity(ActivityRegistry& registry, AutomationActivity activity) {
  // Sent before the lock is taken and before the activity is moved away below.
  send(registry, activity);
  std::lock_guard lock(registry.mutex);
  auto& held = registry.activities;
  // Only finished runs may be dropped, and at most one per registration. With eight held and all
  // of them running, nothing goes and the list grows to nine.
  if (held.size() >= kActivitiesKept) {
    auto oldest = held.end();
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (it->finished && (oldest == held.end() || it->started_at < oldest->started_at)) oldest = it;
    }
    if (oldest != held.end()) held.erase(oldest);
  }
  // Looked up after the erasure, which shifts elements and would spoil a pointer taken earlier. A
  // known id is replaced in place, which keeps ids unique.
  if (auto* same = find(registry, activity.activity_id)) {
    *same = std::move(activity);
  } else {
    held.push_back(std::move(activity));
  }
}

void set_activity_phase(ActivityRegistry& registry, const std::string& activity_id, std::string phase,
                        std::string note) {
  std::optional<AutomationActivity> copy;
  {
    std::lock_guard lock(registry.mutex);
    auto* activity = find(registry, activity_id);
    if (!activity) return;
    activity->phase = std::move(phase);
    if (!note.empty()) activity->note = std::move(note);
    // Copied while still locked, so the event shows this update whole even if another thread
    // changes the record right after.
    copy = *activity;
  }
  send(registry, *copy);
}

void finish_activity(ActivityRegistry& registry, const std::string& activity_id, std::string status,
                     std::string summary) {
  std::optional<AutomationActivity> copy;
  {
    std::lock_guard lock(registry.mutex);
    auto* activity = find(registry, activity_id);
    if (!activity) return;
    activity->phase = std::move(status);
    // Unlike in a phase change, an empty summary does replace the note. The final status takes the
    // place of the phase.
    activity->note = std::move(summary);
    // From here on a later registration may drop this record.
    activity->finished = true;
    copy = *activity;
  }
  send(registry, *copy);
}

std::function<void(const nlohmann::json& payload)> track_probe_progress(ActivityRegistry& registry,
                                                                        std::string activity_id,
                                                                        std::string task_id) {
  // The sink keeps a reference to the registry, which must outlive it, but owns both ids. It can
  // therefore be called long after this function has returned.
  return [&registry, activity_id = std::move(activity_id), task_id = std::move(task_id)](const nlohmann::json& payload) {
    if (const auto platform = text_member(payload, "platform")) {
      std::optional<AutomationActivity> copy;
      {
        std::lock_guard lock(registry.mutex);
        // A run that is no longer held leaves `copy` empty: no activity event goes out, yet the
        // payload is still forwarded below.
        if (auto* activity = find(registry, activity_id)) {
          apply_progress(*activity, *platform, payload);
          copy = *activity;
        }
      }
      if (copy) send(registry, *copy);
    }
    try {
      // A probe payload's members go out sorted, as every other probe-progress event's do.
      nlohmann::json tagged = payload;
      // Only an object can take the tag; any other payload is forwarded unchanged. The tag goes on
      // a copy, as the caller's payload is const.
      if (tagged.is_object()) tagged["taskId"] = task_id;
      registry.emit(kProbeProgressEvent, nlohmann::ordered_json(tagged));
    } catch (...) {
      // As for activity events: the round goes on whatever the page does.
    }
  };
}

std::vector<AutomationActivity> get_automation_activity(ActivityRegistry& registry) {
  std::vector<AutomationActivity> copies;
  {
    std::lock_guard lock(registry.mutex);
    copies = registry.activities;
  }
  // Sorting works on the copies, so the lock is held only for copying. The stable sort keeps
  // registry order for equal start times.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const AutomationActivity& a, const AutomationActivity& b) { return a.started_at > b.started_at; });
  return copies;
}

}  // namespace veltora::scheduler
