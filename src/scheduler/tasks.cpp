#include "scheduler/tasks.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_util.h"
#include "core/uuid.h"
#include "database/sqlite.h"
#include "scheduler/scheduler.h"

namespace veltora::scheduler {

namespace {

std::optional<db::AutomationTaskRow> first_of_kind(const std::vector<db::AutomationTaskRow>& tasks,
                                                   const std::string& kind) {
  auto found = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.kind == kind; });
  if (found == tasks.end()) return std::nullopt;
  return *found;
}

}  // namespace

Expected<SavedTask, std::string> save_automation_task(const std::shared_ptr<Scheduler>& scheduler, db::DbPool& pool,
                                                      const std::string& project_id, const std::string& kind,
                                                      const std::string& cron, bool enabled,
                                                      const std::optional<std::string>& url) {
  if (kind != "probe" && kind != "audit" && kind != "report") {
    return unexpected(fmt::format("不支持的任务类型：{}", kind));
  }
  auto runs = validate_cron(cron, true);
  if (!runs) return unexpected(runs.error());

  std::vector<db::AutomationTaskRow> tasks;
  try {
    tasks = db::list_automation_tasks(pool, project_id);
  } catch (const db::DbError& e) {
    return unexpected(std::string(e.what()));
  }
  const auto existing = first_of_kind(tasks, kind);
  const std::string id = existing ? existing->id : new_uuid_v4();

  nlohmann::json config = nlohmann::json::object();
  if (kind == "audit") {
    auto address = url ? url : task_config_url(parse_task_config(existing));
    config["url"] = address ? nlohmann::json(*address) : nlohmann::json(nullptr);
  }

  try {
    db::upsert_automation_task(pool, id, project_id, kind, cron, enabled, dump_compact(config));
  } catch (const db::DbError& e) {
    return unexpected(std::string(e.what()));
  }
  unregister_automation_task(*scheduler, id);
  if (enabled) register_automation_task(scheduler, pool, id, cron);
  return SavedTask{id, *runs};
}

std::optional<nlohmann::json> parse_task_config(const std::optional<db::AutomationTaskRow>& row) {
  if (!row) return std::nullopt;
  return parse_json(row->config_json);
}

std::optional<std::string> task_config_url(std::optional<nlohmann::json> config) {
  if (!config || !config->is_object()) return std::nullopt;
  const auto* url = json_member(*config, "url");
  if (!url || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace veltora::scheduler
