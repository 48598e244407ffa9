/*
 * Creates, reads, updates and deletes projects on top of the database functions, and holds the
 * checks that decide whether a write may happen. Names and other texts are trimmed and checked
 * first, and a failed check throws Refusal before the row is written. Nothing is remembered
 * between calls: what lasts is in the pool that each function receives.
 */
#include "projects/projects.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/repos/projects.h"
#include "projects/text_limits.h"
#include "siteaudit/verified_domain.h"

namespace veltora::projects {

namespace {

// Names are matched as substrings of answers, and an empty name is found in every answer; so
// blank entries are left out, the others are kept as sent.
std::string name_list_json(const std::vector<std::string>& names) {
  // Started as an array because a default json value is null: with no usable name the result is
  // "[]", not "null".
  nlohmann::json list = nlohmann::json::array();
  for (const auto& name : names) {
    if (!trim_ws(name).empty()) list.push_back(name);
  }
  return dump_compact(list);
}

// Gives nothing for a blank site. update_project compares the result with the new domain, so a
// first web site counts as a changed one.
std::optional<std::string> domain_of(std::string_view website) {
  if (trim_ws(website).empty()) return std::nullopt;
  return normalize_domain(website);
}

}  // namespace

std::vector<db::ProjectListRow> list_projects(db::DbPool& pool) { return db::list_project_rows(pool); }

ProjectDetail get_project(db::DbPool& pool, const std::string& project_id) {
  if (!db::project_exists(pool, project_id)) throw Refusal(kProjectNotFound);
  db::ProjectProfile profile = db::get_project_profile(pool, project_id);
  return {project_id,
          profile.name,
          profile.brand_name,
          db::parse_name_list(profile.aliases),
          db::parse_name_list(profile.competitors),
          profile.website,
          profile.description};
}

CreatedProject create_project(db::DbPool& pool, std::string_view name, std::string_view brand_name) {
  std::string_view n = trim_ws(name);
  std::string_view b = trim_ws(brand_name);
  if (n.empty() || b.empty()) throw Refusal("项目名和品牌名不能为空");
  check_project_name(n);
  check_brand_name(b);
  CreatedProject created{new_uuid_v4(), std::nullopt};
  db::insert_new_project(pool, created.id, std::string(n), std::string(b), unix_now());

  // The project exists from here on; its task is only a convenience, and the next start-up seeds
  // it again when anything below fails.
  try {
    // Zero means nothing was seeded, so there is no new task to hand to the caller.
    if (db::seed_default_probe_tasks(pool, db::kDefaultProbeCron) == 0) return created;
    for (auto& task : db::list_automation_tasks(pool, created.id)) {
      // Only the first probe task counts: when it is disabled the loop still stops, and probe_task
      // stays empty.
      if (task.kind != "probe") continue;
      if (task.enabled) created.probe_task = std::move(task);
      break;
    }
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::projects", "[App] 项目 {} 的周期探测任务将在下次启动时创建: {}", created.id, e.what());
  }
  return created;
}

void update_project(db::DbPool& pool, const ProjectUpdate& update) {
  std::string_view brand = trim_ws(update.brand_name);
  if (brand.empty()) throw Refusal("品牌名不能为空");
  std::string_view name = trim_ws(update.name);
  std::string_view website = trim_ws(update.website);
  std::string_view description = trim_ws(update.description);
  check_brand_name(brand);
  check_project_name(name);
  check_website(website);
  check_description(description);
  check_name_list(update.aliases, "别名");
  check_name_list(update.competitors, "竞品名");
  // Read before the write, since the stored web site decides whether the new one needs a verified
  // domain.
  db::ProjectProfile stored = db::get_project_profile(pool, update.id);

  if (!website.empty()) {
    auto domain = normalize_domain(website);
    if (!domain) throw Refusal("官网地址无效：请填写形如 https://www.example.com 的网址，或留空");
    // A web site whose normalised domain is unchanged skips this check, so a project's other
    // fields can be edited without it.
    if (domain != domain_of(stored.website)) siteaudit::require_verified_domain(pool, website);
  }

  db::ProjectWrite row;
  row.id = update.id;
  // A blank name falls back to the brand name, which was required above.
  row.name = std::string(name.empty() ? brand : name);
  row.brand_name = std::string(brand);
  row.aliases_json = name_list_json(update.aliases);
  row.competitors_json = name_list_json(update.competitors);
  row.website = std::string(website);
  row.description = std::string(description);
  row.now = unix_now();
  db::upsert_project(pool, row);
}

void delete_project(db::DbPool& pool, const std::string& project_id) {
  // Tested first so that an unknown id is reported as such; a false result from the delete below
  // is then read as "this is the last project".
  if (!db::project_exists(pool, project_id)) throw Refusal(kProjectNotFound);
  if (!db::delete_project_unless_last(pool, project_id)) throw Refusal("至少保留一个项目");
}

}  // namespace veltora::projects
