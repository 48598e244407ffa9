/*
 * Turns an optional user query into exactly one project, or into an error text that says how to
 * choose. All projects are read once, oldest first, and every later step works on that list. Exact
 * matches on id, name and brand name are tried first; a case-insensitive substring search runs
 * only when none of them hits. Ambiguity ends in an error at either stage, never in a guess.
 */
#include <fmt/format.h>

#include <vector>

#include "cli/readapi.h"
#include "core/unicode.h"
#include "database/pool.h"

namespace veltora::cli {

namespace {

// Oldest first; rows created within the same second keep their insertion order.
std::vector<ProjectRef> project_rows(db::DbPool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT id, name, brand_name FROM projects ORDER BY created_at, rowid");
  std::vector<ProjectRef> rows;
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2)});
  return rows;
}

// One line of a list of projects to choose from.
std::string project_line(const ProjectRef& row) {
  return fmt::format("\n- {}  {}（{}）", row.id, row.name, row.brand_name);
}

}  // namespace

// The caller lowers the query once with lower_full; only the project's side is lowered here. An
// empty query matches every project.
bool project_matches_query(const ProjectRef& project, std::string_view lowered_query) {
  return lower_full(project.name).find(lowered_query) != std::string::npos ||
         lower_full(project.brand_name).find(lowered_query) != std::string::npos;
}

Expected<ProjectRef, std::string> resolve_project(db::DbPool& pool, const std::optional<std::string>& query) {
  std::vector<ProjectRef> rows = project_rows(pool);
  if (rows.empty()) return unexpected(std::string("暂无项目——请先在Veltora中创建"));
  if (!query) {
    if (rows.size() == 1) return rows.front();
    std::string text = fmt::format("存在 {} 个项目，请用 --project 指定（id 或名称）：", rows.size());
    for (const ProjectRef& row : rows) text += project_line(row);
    return unexpected(std::move(text));
  }
  // The order gives an id precedence over an equal name, and a name over a brand name. With
  // projects "Acme" and "Acme Pro", the query "Acme" returns the first here, while "acme" falls
  // through to the substring search, matches both and is refused.
  for (auto field : {&ProjectRef::id, &ProjectRef::name, &ProjectRef::brand_name}) {
    std::vector<const ProjectRef*> equal;
    for (const ProjectRef& row : rows) {
      if (row.*field == *query) equal.push_back(&row);
    }
    if (equal.size() == 1) return *equal.front();
    // Projects may share a name: picking one of them silently would read or change the wrong one.
    if (equal.size() > 1) {
      std::string text = fmt::format("「{}」对应 {} 个项目，请改用 id 指定：", *query, equal.size());
      for (const ProjectRef* row : equal) text += project_line(*row);
      return unexpected(std::move(text));
    }
  }
  std::string lowered = lower_full(*query);
  const ProjectRef* found = nullptr;
  for (const ProjectRef& row : rows) {
    if (!project_matches_query(row, lowered)) continue;
    if (found != nullptr) return unexpected(fmt::format("「{}」匹配到多个项目，请改用完整 id 或名称", *query));
    found = &row;
  }
  if (found == nullptr) return unexpected(fmt::format("找不到项目「{}」——用 `cv projects` 查看可用项目", *query));
  return *found;
}

}  // namespace veltora::cli
