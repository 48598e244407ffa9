#pragma once
// The MCP probe tools: start a round in the background, follow it, cancel it. A task is known only
// to the process that started it (the table `mcp_probe_tasks` below); its answers, analyses and
// automation run row stay in the database.
//
//   auto answer = cli::start_probe_task(context, project, {platform_ids, samples});
//   ... cli::probe_status(context, task_id) ... cli::cancel_probe_task(task_id) ...
//
// Threads: the bodies run on the message loop's thread; the round runs detached on the runtime.
// The task table and the probe registry each have their own mutex; no code holds both at once
// or either across a wait.

#include <nlohmann/json_fwd.hpp>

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

}  // namespace veltora::cli
