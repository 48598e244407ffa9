#pragma once
// Projects: one monitored brand each, with its other names, competitors, web site and description.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/repos/automation.h"
#include "database/repos/projects.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::projects {

struct ProjectDetail {
  std::string id;
  std::string name;
  std::string brand_name;
  std::vector<std::string> aliases;
  std::vector<std::string> competitors;
  std::string website;
  std::string description;
};

std::vector<db::ProjectListRow> list_projects(db::DbPool& pool);

// The stored project, or the default profile under the asked id when there is none.
ProjectDetail get_project(db::DbPool& pool, const std::string& project_id);

struct CreatedProject {
  std::string id;
  // The project's weekly probe task when it was seeded just now and is enabled: the caller hands
  // it to the running scheduler.
  std::optional<db::AutomationTaskRow> probe_task;
};

// Stores a new project (name and brand name trimmed, both required) and seeds its probe task.
CreatedProject create_project(db::DbPool& pool, std::string_view name, std::string_view brand_name);

inline constexpr const char* kProjectNotFound = db::kProjectNotFound;

struct ProjectUpdate {
  std::string id;
  std::string name;
  std::string brand_name;
  std::vector<std::string> aliases;
  std::vector<std::string> competitors;
  std::string website;
  std::string description;
};

// Checks everything first, then writes once: inserts the project when the id is unknown.
void update_project(db::DbPool& pool, const ProjectUpdate& update);

// Refuses to delete the last project.
void delete_project(db::DbPool& pool, const std::string& project_id);

}  // namespace veltora::projects
