#pragma once
// The question_groups table: named groups of a project, possibly without questions.

#include <cstdint>
#include <string>
#include <vector>

namespace veltora::db {

class DbPool;

// The created groups, oldest first.
std::vector<std::string> list_group_names(DbPool& pool, const std::string& project_id);

// The group names that the project's questions carry, other than "general" and the empty name.
std::vector<std::string> list_question_categories(DbPool& pool, const std::string& project_id);

// False when the project already has a group of that name, or when there is no such project.
bool insert_group_if_absent(DbPool& pool, const std::string& id, const std::string& project_id, const std::string& name,
                            int64_t now);

}  // namespace veltora::db
