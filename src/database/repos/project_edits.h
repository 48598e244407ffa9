#pragma once
// Writes and listings of the projects table made by the project commands.

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::db {

class DbPool;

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

// Deletes the project (its dependants go by cascade) unless it is the last one, in one write
// transaction so two deletes at once can never both pass the check. False when refused.
bool delete_project_unless_last(DbPool& pool, const std::string& id);

}  // namespace veltora::db
