/*
 * Keeps a mutex-guarded map from task id to round: LiveRound's constructor adds the entry and its
 * destructor removes it, so a listing lasts as long as the object. Events that name a platform are
 * folded into the round under the same lock, which leaves at most two payloads per platform. The
 * snapshot is built as JSON copies while the lock is held, so its caller holds nothing that points
 * into the map.
 */
#include "probe/live_rounds.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/process_singleton.h"

namespace veltora::probe {

namespace {

struct PlatformEvents {
  nlohmann::json start;
  nlohmann::json latest;
};

struct Round {
  std::string project_id;
  std::string kind;
  int64_t started_at = 0;
  std::map<std::string, PlatformEvents> platforms;
  std::vector<std::string> order;  // platforms in the order they reported, as the page lists them
};

struct LiveRounds {
  std::mutex mutex;
  std::map<std::string, Round> rounds;
};

LiveRounds& live_rounds() { return process_singleton<LiveRounds>(); }

}  // namespace

LiveRound::LiveRound(std::string task_id, std::string project_id, std::string_view kind)
    : task_id_(std::move(task_id)) {
  auto& live = live_rounds();
  std::lock_guard lock(live.mutex);
  // Assignment replaces an entry with the same id together with its events, and the destructor
  // erases by id alone, so two live objects must not share a task id.
  live.rounds[task_id_] = Round{std::move(project_id), std::string(kind), unix_now(), {}, {}};
}

LiveRound::~LiveRound() {
  auto& live = live_rounds();
  std::lock_guard lock(live.mutex);
  live.rounds.erase(task_id_);
}

void note_live_round_event(const std::string& task_id, const nlohmann::json& payload) {
  const auto platform = payload.find("platform");
  if (platform == payload.end() || !platform->is_string()) return;
  const std::string id = platform->get<std::string>();
  auto& live = live_rounds();
  std::lock_guard lock(live.mutex);
  auto round = live.rounds.find(task_id);
  // An event for a round that is not listed is dropped; creating an entry here would list a round
  // without project, kind or start time.
  if (round == live.rounds.end()) return;
  // added is true only for a platform's first event, so order holds each id once and each of those
  // ids has an entry in platforms, which the at() in live_rounds_json relies on.
  auto [entry, added] = round->second.platforms.try_emplace(id);
  if (added) round->second.order.push_back(id);
  if (payload.value("event", "") == "platform_start") {
    entry->second.start = payload;
    // A new start discards the previous latest event: after start, call_done, start only the
    // second start is listed.
    entry->second.latest = nullptr;
  } else {
    entry->second.latest = payload;
  }
}

nlohmann::json live_rounds_json() {
  nlohmann::json list = nlohmann::json::array();
  auto& live = live_rounds();
  std::lock_guard lock(live.mutex);
  for (const auto& [task_id, round] : live.rounds) {
    nlohmann::json events = nlohmann::json::array();
    for (const auto& id : round.order) {
      const PlatformEvents& e = round.platforms.at(id);
      // start is still null when a platform's first event was not a platform_start; such a gap is
      // left out, not sent as null.
      if (!e.start.is_null()) events.push_back(e.start);
      if (!e.latest.is_null()) events.push_back(e.latest);
    }
    list.push_back({{"taskId", task_id},
                    {"projectId", round.project_id},
                    {"kind", round.kind},
                    {"startedAt", round.started_at},
                    {"events", std::move(events)}});
  }
  return list;
}

}  // namespace veltora::probe
