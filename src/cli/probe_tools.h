#pragma once
// The MCP probe tools: start a round in the background, follow it, cancel it. A task is known only
// to the process that started it (the table `mcp_probe_tasks` below); its answers, analyses and
// automation run row stay in the database. A task holds its project's round lock (probe/round_lock.h)
// until it has closed its automation run, so no other agent's round of the project starts anywhere
// meanwhile and another process tells it from rows a dead one left "running"; when the process ends,
// abandon_probe_tasks closes what it started.
//
//   auto answer = cli::start_probe_task(context, project, {platform_ids, samples});
//   ... cli::probe_status(context, task_id) ... cli::cancel_probe_task(task_id) ...
//
// Threads: the bodies run on the message loop's thread; the round runs detached on the runtime.
// The task table and the probe registry each have their own mutex; no code holds both at once
// or either across a wait.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace veltora::cli {

struct DatabaseContext;
struct ProjectRef;

struct StartProbeArgs {
  std::optional<std::vector<std::string>> platform_ids;  // catalogue ids, duplicates kept
  std::optional<std::uint32_t> samples;                   // already within 1..10
};

// `sampleCount` as the tool reads it: an unsigned JSON integer, 0 raised to 1, above 10 lowered to
// 10; nullopt for anything else.
std::optional<std::uint32_t> read_sample_count(const nlohmann::json& arguments);

// Whole percent of the expected answers stored, halves away from zero, not capped (rounds started
// elsewhere count too); 0 when nothing is expected.
std::int64_t progress_pct(std::int64_t captured, std::int64_t expected);

Expected<nlohmann::json, std::string> start_probe_task(DatabaseContext& context, const ProjectRef& project,
                                                       const StartProbeArgs& args);

Expected<nlohmann::json, std::string> probe_status(DatabaseContext& context, const std::string& task_id);

Expected<nlohmann::json, std::string> cancel_probe_task(const std::string& task_id);

// On the way out of the process (its input ended, or a stop signal): no round begins any more; every
// round still running is cancelled with its runs closed as interrupted, and its task closes its
// automation run as interrupted without analysing. Waits for the tasks up to `bound`; the automation
// runs of tasks still going then are closed here (their probe runs read as abandoned once the process,
// and with it the round lock, is gone). Returns the number of tasks that were still going.
std::size_t abandon_probe_tasks(std::chrono::milliseconds bound);

}  // namespace veltora::cli
