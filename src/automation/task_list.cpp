/*
 * Turns the stored automation tasks into the JSON object the page reads, one entry per task in the
 * order the database gives them. A probe task is priced from its project's enabled questions and
 * the usable keys, while other kinds keep a cost of 0. Keys and prices are held in locals of the
 * one call, so each call reads them afresh.
 */
#include "automation/task_list.h"

#include <nlohmann/json.hpp>

#include <map>

#include "automation/probe_chain.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "database/repos/automation.h"
#include "probe/round_inputs.h"
#include "scheduler/cron.h"
#include "scheduler/tasks.h"

namespace veltora::automation {

namespace {

using nlohmann::json;

constexpr const char* kTarget = "veltora_lib::automation";

// Three decimals are kept, so 1.23456 becomes 1.235; a result that is not finite becomes JSON
// null.
json rounded_cost(double yuan) { return finite_or_null(round_half_away(yuan, 3)); }

// Null when the text does not parse or has no "url" member; otherwise the member is copied with
// whatever JSON type it has.
json config_url(const std::string& config_json) {
  const auto config = parse_json(config_json);
  const json* url = config ? json_member(*config, "url") : nullptr;
  return url ? *url : json(nullptr);
}

}  // namespace

json list_automation(db::DbPool& pool, const std::optional<std::string>& project_id) {
  const auto tasks = db::list_automation_tasks(pool, project_id);
  std::optional<std::optional<probe::PlatformKeyMap>> keys;  // read at the first probe task; inside, nothing when unreadable
  std::map<std::string, json> estimates;       // by project
  json entries = json::array();
  for (const auto& task : tasks) {
    json est_per_run = 0;
    if (task.kind == "probe") {
      auto found = estimates.find(task.project_id);
      if (found == estimates.end()) {
        // The outer optional is filled even when the read yields nothing, so unreadable keys are
        // not read again for the next project.
        if (!keys) keys = read_usable_probe_keys(pool);
        json estimate = nullptr;  // a count or keys that cannot be read are no estimate of 0
        try {
          const std::uint64_t questions = probe::load_enabled_questions(pool, task.project_id).size();
          if (*keys) estimate = rounded_cost(estimate_for(questions, **keys).estimate);
        } catch (const std::exception& e) {
          VLOG_WARN(kTarget, "[Automation] 项目 {} 问题读取失败，无法估算探测费用: {}", task.project_id, e.what());
        }
        // A null estimate is stored too: three probe tasks of a project whose questions fail to
        // load cause one attempt and one log line.
        found = estimates.emplace(task.project_id, std::move(estimate)).first;
      }
      // Copied, not moved, because later tasks of the project take the same map entry.
      est_per_run = found->second;
    }
    const auto runs = scheduler::check_task_schedule(task.cron);
    entries.push_back(json::object({{"id", task.id},
                                    {"projectId", task.project_id},
                                    {"kind", task.kind},
                                    {"cron", task.cron},
                                    {"enabled", task.enabled},
                                    {"lastRunAt", task.last_run_at ? json(*task.last_run_at) : json(nullptr)},
                                    {"lastStatus", task.last_status},
                                    {"estPerRun", std::move(est_per_run)},
                                    {"runsPerMonth", runs ? *runs : 0u},
                                    {"url", config_url(task.config_json)}}));
  }
  return json::object({{"tasks", std::move(entries)}});
}

}  // namespace veltora::automation
