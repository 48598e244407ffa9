// Probe rounds from the page: start, cancel, and the gaps of the latest round with their resume.

#include <nlohmann/json.hpp>

#include <limits>

#include "auth/vault.h"
#include "commands/groups.h"
#include "core/http_client.h"
#include "database/repos/projects.h"
#include "probe/live_rounds.h"
#include "probe/resume.h"
#include "probe/round.h"
#include "probe/round_inputs.h"
#include "probe/round_lock.h"
#include "process/events.h"

namespace veltora {

namespace {

constexpr uint32_t kDefaultSamples = 3;
constexpr uint32_t kMaxSamples = 5;

// Forwards a round's payloads to the page as "probe-progress", tagged with the round's task id.
class ProbeProgressEmitter {
 public:
  explicit ProbeProgressEmitter(std::string task_id) : task_id_(std::move(task_id)) {}
  // The payload is taken by value, so tagging it leaves the caller's copy alone; it must be an
  // object or null, as the JSON library throws on a string key for other kinds. The tag is set
  // first because both receivers get the tagged form, and the live record is updated before the
  // page hears of the event.
  void operator()(nlohmann::json payload) const {
    payload["taskId"] = task_id_;
    probe::note_live_round_event(task_id_, payload);
    emit_event("probe-progress", payload);
  }

 private:
  std::string task_id_;
};

// A missing count gives 3, 0 is raised to 1, 4 stays 4 and 9 is lowered to 5. Negative numbers and
// those beyond 32 bits are errors and are not clamped.
uint32_t sample_count(const std::optional<int64_t>& requested) {
  if (!requested) return kDefaultSamples;
  // Has to come before the cast: 4294967297 would otherwise wrap to 1 and pass as a valid count.
  if (*requested < 0 || *requested > std::numeric_limits<uint32_t>::max()) {
    throw CommandError(fmt::format(
        "invalid args `sampleCount` for command `start_probe_run`: invalid value: integer `{}`, expected u32",
        *requested));
  }
  return std::clamp<uint32_t>(static_cast<uint32_t>(*requested), 1, kMaxSamples);
}

// Reads the keys anew on each call, so a caller sees the configuration as it is at that moment.
probe::PlatformKeyMap usable_keys(db::DbPool& pool) {
  return probe::load_probe_platform_keys(pool, auth::existing_master_key());
}

// Each call builds a new HTTP client and adapter. The function is called directly for a new round
// and handed over uncalled as a factory for a resumed one.
std::shared_ptr<probe::ProbeAdapter> production_adapter() {
  return std::make_shared<probe::HttpProbeAdapter>(http::build_http_client());
}

// Runs the round to its end before answering, with progress going out through the emitter
// meanwhile. The checks go from cheap argument tests to key and project lookups, and the round is
// joined once they have passed.
nlohmann::json start_probe_run(CommandContext& ctx, const CommandArgs& args) {
  db::DbPool pool = ctx.pool();
  const std::string project_id = args.text("projectId");
  const std::vector<std::string> platform_ids = args.texts("platformIds");
  probe::ProbeRoundRequest request;
  request.questions = args.texts("questions");
  // An out-of-range count is an argument error, refused before anything else is looked at.
  request.samples = sample_count(args.opt_integer("sampleCount"));
  const std::string task_id = args.text("taskId");

  if (request.questions.empty()) throw CommandError("问题池为空");
  // Unknown ids are dropped without an error; the request fails only when none is left. The order
  // is kept, and an id given twice is added twice.
  for (const auto& id : platform_ids) {
    if (const platforms::PlatformSpec* platform = platforms::platform_by_id(id)) request.platforms.push_back(platform);
  }
  if (request.platforms.empty()) throw CommandError("无有效平台");
  const probe::PlatformKeyMap keys = usable_keys(pool);
  // One platform with a key is enough to start. Platforms without a key stay in the request, and
  // the round gets the same key map that was checked here.
  const bool any_key = std::any_of(request.platforms.begin(), request.platforms.end(),
                                   [&](const platforms::PlatformSpec* p) { return keys.contains(std::string(p->id)); });
  if (!any_key) throw CommandError("所选平台均未配置 API key——请先到「设置」配置后重试");

  // Its runs would name no project: refused before any is written.
  db::require_project(pool, project_id);
  // Held until the round has returned, so an agent's start sees it from before its first row.
  const probe::RoundLock joined = probe::join_project_round(pool, project_id, probe::RoundStarter::Page, task_id);
  // Created before the round runs, so the emitter's events have a live round to be noted on.
  // Locals are destroyed in reverse order, so this object goes before the project's round lock,
  // also when the round throws.
  probe::LiveRound live(task_id, project_id, "manual");
  ProbeProgressEmitter emitter(task_id);
  auto stats = probe::run_probe_round(task_id, pool, project_id, request, keys, production_adapter(), emitter);
  return probe::run_stats_json(stats);
}

// A false result means no running round has this task id, and the page gets that as an error
// instead of a silent success.
nlohmann::json cancel_probe_run(CommandContext&, const CommandArgs& args) {
  if (!probe::cancel_probe_round(args.text("taskId"))) throw CommandError("任务不存在或已结束");
  return nullptr;
}

nlohmann::json get_resumable_round(CommandContext& ctx, const CommandArgs& args) {
  db::DbPool pool = ctx.pool();
  auto runs = probe::find_resumable_round(pool, args.text("projectId"));
  // Null tells the page there is nothing to resume; the keys are loaded only past this point.
  if (runs.empty()) return nullptr;
  return probe::resumable_round_json(runs, usable_keys(pool));
}

nlohmann::json resume_probe_round(CommandContext& ctx, const CommandArgs& args) {
  db::DbPool pool = ctx.pool();
  // Keys and adapter are passed as callables, so the resume code decides when to obtain them. The
  // lambda holds a reference to the local pool, so it must not be kept beyond this call.
  probe::ResumeRequest request{args.text("projectId"), args.text("taskId"), [&] { return usable_keys(pool); },
                               production_adapter};
  probe::LiveRound live(request.task_id, request.project_id, "resume");
  ProbeProgressEmitter emitter(request.task_id);
  return probe::run_stats_json(probe::resume_probe_round(pool, request, emitter));
}

nlohmann::json list_running_probes(CommandContext&, const CommandArgs&) { return probe::live_rounds_json(); }

// sampleCount is declared as a plain optional integer, so its range check and error text come from
// sample_count.
const CommandEntry kProbeRoundCommands[] = {
    {"cancel_probe_run", RunMode::Task, Managed::None, cancel_probe_run, {{"taskId", ArgKind::Text}}},
    {"get_resumable_round", RunMode::Task, Managed::State, get_resumable_round, {{"projectId", ArgKind::Text}}},
    {"list_running_probes", RunMode::Task, Managed::None, list_running_probes, {}},
    {"resume_probe_round",
     RunMode::Task,
     Managed::State,
     resume_probe_round,
     {{"projectId", ArgKind::Text}, {"taskId", ArgKind::Text}}},
    {"start_probe_run",
     RunMode::Task,
     Managed::State,
     start_probe_run,
     {{"projectId", ArgKind::Text},
      {"platformIds", ArgKind::Texts},
      {"questions", ArgKind::Texts},
      {"sampleCount", ArgKind::OptInteger},
      {"taskId", ArgKind::Text}}},
};

}  // namespace

std::span<const CommandEntry> probe_round_commands() { return kProbeRoundCommands; }

}  // namespace veltora
