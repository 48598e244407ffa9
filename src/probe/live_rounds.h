#pragma once
// The rounds running in this process and the progress they reported so far, so a page that was
// reloaded (or a second tab) can show a running round and knows not to start another one unasked.
// Only what rebuilds the progress is kept: per platform its start and its latest event.
//
//   LiveRound live(task_id, project_id, "manual");   // listed until destroyed
//   note_live_round_event(task_id, payload);          // every "probe-progress" payload
//   live_rounds_json();                               // [{taskId, projectId, kind, startedAt, events}]

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltora::probe {

class LiveRound {
 public:
  LiveRound(std::string task_id, std::string project_id, std::string_view kind);
  ~LiveRound();
  LiveRound(const LiveRound&) = delete;
  LiveRound& operator=(const LiveRound&) = delete;

 private:
  std::string task_id_;
};

void note_live_round_event(const std::string& task_id, const nlohmann::json& payload);

nlohmann::json live_rounds_json();

}  // namespace veltora::probe
