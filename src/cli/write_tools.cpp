/*
 * Carries out the MCP write tools: each body checks what is left to check, hands the work to the
 * database, projects, scheduler, siteaudit or traffic code, and shapes the JSON answer. A refusal
 * found here returns through the error side of ToolAnswer, while domain checks and database errors
 * leave as exceptions. The project and question bodies are handed a pool; those taking a
 * DatabaseContext open the read-write pool themselves, and two of them test the write switch on it
 * before anything else.
 */
#include "cli/write_tools.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/bootstrap.h"
#include "cli/readapi.h"
#include "cli/writeapi.h"
#include "core/clock.h"
#include "core/json_util.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/automation.h"
#include "database/repos/projects.h"
#include "database/repos/question_pool.h"
#include "projects/question_pool.h"
#include "projects/text_limits.h"
#include "scheduler/cron.h"
#include "scheduler/tasks.h"
#include "siteaudit/audit_run.h"
#include "traffic/traffic_store.h"

namespace veltora::cli {

using nlohmann::json;

ToolAnswer create_project_tool(db::DbPool& pool, std::string_view name, const std::optional<std::string>& brand_name) {
  const std::string trimmed(trim_ws(name));
  // The name is tested after trimming, so a name of blanks alone is refused like an empty one.
  if (trimmed.empty()) return unexpected(std::string("项目名不能为空"));
  std::string brand = brand_name ? std::string(trim_ws(*brand_name)) : std::string();
  // A missing brand and a blank one end the same way: name " Shop " with brand "  " stores "Shop"
  // in both columns.
  if (brand.empty()) brand = trimmed;
  // These checks refuse by throwing, so they must stand before the insert; they see the trimmed
  // forms, the same ones that are stored.
  projects::check_project_name(trimmed);
  projects::check_brand_name(brand);
  const std::string id = new_uuid_v4();
  db::insert_new_project(pool, id, trimmed, brand, unix_now());
  return json{{"brandName", brand},
              {"hint", "项目已创建。接下来可用 add_question 配置问题池，用 start_probe 发起首轮探测。"},
              {"id", id},
              {"name", trimmed}};
}

// Presence decides, not length: an empty list that is given yields "[]" and clears the column,
// while nullopt keeps the old text. Given a and b, the result is ["a","b"].
std::string list_json_or_keep(const std::string& stored, const std::optional<std::vector<std::string>>& given) {
  if (!given) return stored;
  return dump_compact(json(*given));
}

ToolAnswer update_project_tool(db::DbPool& pool, const ProjectRef& project, const ProjectUpdate& update) {
  // All given fields are checked before a connection is taken, so a refused value never opens the
  // transaction. Absent fields are skipped, as their stored values are not changed here.
  if (update.name) projects::check_project_name(*update.name);
  if (update.brand_name) projects::check_brand_name(*update.brand_name);
  if (update.website) projects::check_website(*update.website);
  if (update.description) projects::check_description(*update.description);
  if (update.aliases) projects::check_name_list(*update.aliases, "别名");
  if (update.competitors) projects::check_name_list(*update.competitors, "竞品名");
  // tx is declared after conn and so destroyed first, while its connection still exists. The read
  // and the upsert below both go through *conn; a call on the pool could take another connection
  // and fall outside the transaction.
  auto conn = pool.acquire();
  db::Transaction tx(*conn);
  std::optional<db::ProjectProfile> stored = db::get_project_profile(*conn, project.id);
  // The project was selected before this transaction began, so its row may be gone by now. The
  // lines below dereference stored, which is undefined on an empty optional.
  if (!stored) return unexpected("项目不存在：" + project.name);
  db::ProjectWrite row;
  row.id = project.id;
  // The upsert takes a whole row, so each field the update leaves out is filled from the stored
  // profile. An update carrying only a website writes the old name, brand, lists and description
  // back.
  row.name = update.name.value_or(stored->name);
  row.brand_name = update.brand_name.value_or(stored->brand_name);
  row.aliases_json = list_json_or_keep(stored->aliases, update.aliases);
  row.competitors_json = list_json_or_keep(stored->competitors, update.competitors);
  row.website = update.website.value_or(stored->website);
  row.description = update.description.value_or(stored->description);
  row.now = unix_now();
  db::upsert_project(*conn, row);
  tx.commit();
  return json{{"id", project.id}, {"updated", true}};
}

ToolAnswer add_question_tool(db::DbPool& pool, const ProjectRef& project, std::string_view question,
                             const std::optional<std::string>& group, const std::optional<std::string>& type) {
  // An absent type counts as "brand" and an absent group as "general"; the answer shows these
  // defaults too, so the caller learns what was applied.
  const std::string type_sent = type.value_or("brand");
  const std::string group_sent = group.value_or("general");
  const std::string trimmed = projects::add_question(pool, project.id, question, type_sent, group_sent);
  // The answer repeats what was sent; the row holds the normalised forms.
  return json{{"added", true}, {"group", group_sent}, {"question", trimmed}, {"type", type_sent}};
}

ToolAnswer remove_question_tool(db::DbPool& pool, const ProjectRef& project, const std::string& question_id) {
  // The delete below goes by question id alone, so this check is what keeps a call for one project
  // from removing another project's question.
  if (auto refusal = question_owned_by_project(pool, question_id, project)) return unexpected(std::move(*refusal));
  db::delete_question_row(pool, question_id);
  return json{{"hint", "问题已从问题池移除；既有探测历史按 0014 设计冗余保留，不受影响。"},
              {"id", question_id},
              {"removed", true}};
}

ToolAnswer set_question_enabled_tool(db::DbPool& pool, const ProjectRef& project, const std::string& question_id,
                                     bool enabled) {
  // The update names no project either; ownership has to be settled before it runs.
  if (auto refusal = question_owned_by_project(pool, question_id, project)) return unexpected(std::move(*refusal));
  db::update_question_enabled(pool, question_id, enabled, unix_now());
  return json{{"enabled", enabled}, {"id", question_id}};
}

namespace {

// The read-write pool with the switch tested on it, for bodies that check the switch themselves.
Expected<db::DbPool, std::string> switched_write_pool(DatabaseContext& context) {
  auto pool = open_write_pool(context);
  if (!pool) return pool;
  // The switch is a setting in this same database, so the pool has to be open before it can be
  // tested.
  if (auto refusal = check_write_enabled(*pool)) return unexpected(std::move(*refusal));
  return pool;
}

}  // namespace

ToolAnswer create_automation_task_tool(DatabaseContext& context, const ProjectRef& project, const std::string& kind,
                                       const std::string& cron, bool enabled) {
  auto pool = switched_write_pool(context);
  if (!pool) return unexpected(pool.error());
  if (!scheduler::is_task_kind(kind)) {
    return unexpected(fmt::format("kind 仅支持 probe/audit/report，收到「{}」", kind));
  }
  // Success carries the estimated runs per month, which the answer reports; an unusable schedule
  // returns its refusal before anything is stored.
  auto runs = scheduler::check_task_schedule(cron);
  if (!runs) return unexpected(runs.error());
  // The id only comes into use if the insert below stores the row. That one call both tests for an
  // existing task and writes, so there is no separate lookup here that could be outdated by the
  // time of the write.
  const std::string id = new_uuid_v4();
  // A task stored meanwhile by the desktop program is kept as it is, never rewritten.
  if (!db::insert_automation_task_unless_present(*pool, id, project.id, kind, cron, enabled, "{}")) {
    return unexpected(fmt::format(
        "项目「{}」已有 {} 类自动化任务（每项目每类型一个）——可在Veltora「自动化」页修改", project.name, kind));
  }
  json answer = {{"cron", cron},
                 {"enabled", enabled},
                 {"estimatedRunsPerMonth", *runs},
                 {"hint", "任务已创建并持久化；Veltora主程序重启后开始按计划自动执行（探测链含解析与诊断）。"},
                 {"id", id},
                 {"kind", kind}};
  // Zero runs is no refusal: the task is stored all the same and the answer gains a warning
  // member, which is absent for other counts.
  if (*runs == 0) answer["warning"] = std::string(scheduler::kNeverFiresWarning);
  return answer;
}

ToolAnswer run_site_audit_tool(DatabaseContext& context, const ProjectRef& project, std::string_view url,
                               std::optional<bool> is_competitor) {
  auto pool = switched_write_pool(context);
  if (!pool) return unexpected(pool.error());
  const std::string trimmed(trim_ws(url));
  if (trimmed.empty()) return unexpected(std::string("url 不能为空"));
  // is_competitor goes on as an optional, so a caller who said nothing stays distinct from one who
  // said false.
  json result = siteaudit::perform_site_audit(*pool, project.id, trimmed, is_competitor);
  return json{{"hint", "体检完成并已存档；用读工具 get_audits / get_audit 查看得分与整改清单。"},
              {"result", std::move(result)}};
}

ToolAnswer import_traffic_log_tool(DatabaseContext& context, const ProjectRef& project, std::string_view file_path) {
  // Opens the pool without testing the switch; this tool is in the list of needs_write_switch,
  // whose calls the request layer refuses beforehand.
  auto pool = open_write_pool(context);
  if (!pool) return unexpected(pool.error());
  json result = traffic::import_access_log(*pool, project.id, std::string(trim_ws(file_path)));
  return json{{"hint", "已导入并分析；用读工具 list_traffic_imports / get_traffic_analysis 查看结果。"},
              {"result", std::move(result)}};
}

ToolAnswer delete_traffic_import_tool(DatabaseContext& context, const ProjectRef& project,
                                      const std::string& import_id) {
  auto pool = open_write_pool(context);
  if (!pool) return unexpected(pool.error());
  // No result is read, so the answer below is reached whenever the call does not throw.
  traffic::delete_traffic_import(*pool, import_id, project.id);
  return json{{"deleted", import_id}};
}

}  // namespace veltora::cli
