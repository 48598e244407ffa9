#pragma once
// Shared reads of table projects.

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

}  // namespace veltora::db
