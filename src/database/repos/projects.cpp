#include "database/repos/projects.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/refusal.h"

namespace veltora::db {

std::vector<std::string> parse_name_list(std::string_view stored) {
  std::vector<std::string> out;
  auto parsed = parse_json(stored);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& el : *parsed) {
    auto s = json_str(el);
    if (!s) return {};
    out.emplace_back(*s);
  }
  return out;
}

bool project_exists(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT 1 FROM projects WHERE id = ?");
  st.bind(1, project_id);
  return st.step();
}

void require_project(DbPool& pool, const std::string& project_id) {
  if (!project_exists(pool, project_id)) throw Refusal(kProjectNotFound);
}

ProjectProfile get_project_profile(DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  return get_project_profile(*conn, project_id).value_or(ProjectProfile{});
}

std::optional<ProjectProfile> get_project_profile(Connection& conn, const std::string& project_id) {
  auto st = conn.prepare("SELECT name, brand_name, aliases, competitors, website, description FROM projects WHERE id = ?");
  st.bind(1, project_id);
  if (!st.step()) return std::nullopt;
  return ProjectProfile{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)};
}

std::map<std::string, std::string> load_competitor_sites(DbPool& pool, const std::string& project_id) {
  std::string stored;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT competitor_sites FROM projects WHERE id = ?");
    st.bind(1, project_id);
    if (!st.step()) return {};
    stored = st.text(0);
  }
  std::map<std::string, std::string> sites;
  std::optional<nlohmann::json> parsed = parse_json(stored);
  if (!parsed || !parsed->is_object()) return {};
  for (const auto& [name, site] : parsed->items()) {
    if (!site.is_string()) return {};
    sites[name] = site.get<std::string>();
  }
  return sites;
}

}  // namespace veltora::db
