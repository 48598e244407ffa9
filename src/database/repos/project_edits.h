#pragma once
// Every write of the projects table, and the listing the project commands show.

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::db {

class DbPool;
class Connection;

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
