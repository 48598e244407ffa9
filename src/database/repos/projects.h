#pragma once
// Table projects: the shared reads, the listing the project commands show, and every write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

// The descriptive fields of a project as stored; `aliases` and `competitors` are the stored JSON
// texts (arrays of strings), unparsed.
struct ProjectProfile {
  std::string name = "未命名项目";
  std::string brand_name = "我的品牌";
  std::string aliases = "[]";
  std::string competitors = "[]";
  std::string website;
  std::string description;
};

// A stored alias or competitor list: a JSON array of strings; anything else (not JSON, not an array,
// a non-string element) counts as an empty list.
std::vector<std::string> parse_name_list(std::string_view stored);

// Whether a project has this id.
bool project_exists(DbPool& pool, const std::string& project_id);

// The refusal for a project id that names no project.
inline constexpr const char* kProjectNotFound = "项目不存在";

// Refuses (Refusal, kProjectNotFound) a project id that names no project: what a caller typed is
// answered as such, not left to the foreign key, whose failure would be recorded as a fault.
void require_project(DbPool& pool, const std::string& project_id);

// The project's profile; the default profile above when no project has that id.
ProjectProfile get_project_profile(DbPool& pool, const std::string& project_id);
// The same read on a connection the caller holds (inside its transaction); nullopt when no project
// has that id.
std::optional<ProjectProfile> get_project_profile(Connection& conn, const std::string& project_id);

// Competitor name -> site, from the project's competitor_sites; empty when the project does not
// exist or the stored text is not a JSON object of strings.
std::map<std::string, std::string> load_competitor_sites(DbPool& pool, const std::string& project_id);

struct ProjectListRow {
  std::string id;
  std::string name;
  std::string brand_name;
};

// Every project, oldest first.
std::vector<ProjectListRow> list_project_rows(DbPool& pool);

// A new project with empty alias and competitor lists.
void insert_new_project(DbPool& pool, const std::string& id, const std::string& name, const std::string& brand_name,
                        int64_t now);

struct ProjectWrite {
  std::string id;
  std::string name;
  std::string brand_name;
  std::string aliases_json;
  std::string competitors_json;
  std::string website;
  std::string description;
  int64_t now = 0;
};

// Inserts the project, or updates an existing one keeping its created_at and competitor_sites.
void upsert_project(DbPool& pool, const ProjectWrite& project);
// The same write on a connection the caller holds (inside its transaction).
void upsert_project(Connection& conn, const ProjectWrite& project);

// The project "default" (默认项目 / 我的品牌), unless it exists.
void insert_default_project(DbPool& pool, int64_t now);

// Replaces the project's competitor sites (a JSON object of name -> host).
void update_competitor_sites(DbPool& pool, const std::string& project_id, const std::string& sites_json, int64_t now);

// Deletes the project (its dependants go by cascade) unless it is the last one, in one write
// transaction so two deletes at once can never both pass the check. False when refused.
bool delete_project_unless_last(DbPool& pool, const std::string& id);

}  // namespace veltora::db
