#pragma once
// The read operations shared by the MCP server's read tools and `cv`: each takes the read-only pool
// and answers one JSON document. Database failures come out as db::DbError (its text is what the
// caller shows); fixed refusals as the error side of an Expected.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::cli {

struct DatabaseContext;

// The project a call is about, as selected from its `project` argument.
struct ProjectRef {
  std::string id;
  std::string name;
  std::string brand_name;
};

// Selects one project by the query (exact id, then name, then brand name, then a unique loose
// match), or without a query the only project; otherwise the text that says what to do. A name or
// brand name that two projects share selects neither: the text lists their ids.
Expected<ProjectRef, std::string> resolve_project(db::DbPool& pool, const std::optional<std::string>& query);

// Whether the lower-cased name or brand name contains `lowered_query` (already lower-cased).
bool project_matches_query(const ProjectRef& project, std::string_view lowered_query);

// {count, projects: [{brandName, id, latestProbeAt, name, questionCount}]}.
nlohmann::json list_projects_tool(db::DbPool& pool);

// The meta record of the data interface.
nlohmann::json get_meta(const DatabaseContext& context);

// {days, byDay}: the project's daily figures from the UTC date of `now` - days x 86,400 s on (every
// stored day when that lies before the year 1).
nlohmann::json get_trend(db::DbPool& pool, const std::string& project_id, std::uint32_t days, std::int64_t now);

// {count, enabledCount, byType, groups, questions}.
nlohmann::json get_problems(db::DbPool& pool, const std::string& project_id);

// {count, audits}: at most `limit` (bounded to 1..100) audits, newest first.
nlohmann::json get_audits(db::DbPool& pool, const std::string& project_id, std::uint32_t limit);

// {audit}: one audit of the project.
Expected<nlohmann::json, std::string> get_audit(db::DbPool& pool, const std::string& audit_id,
                                                const ProjectRef& project);

// {aiAnalysis, brandInsights, diagnosis, hint}: the stored interpretations only; never fails.
nlohmann::json get_insights(db::DbPool& pool, const std::string& project_id);

// {count, imports}: the latest 50 imports, newest first.
nlohmann::json list_traffic_imports(db::DbPool& pool, const std::string& project_id);

// {brand, internalLinks, note, project}.
nlohmann::json cf_brand_profile(db::DbPool& pool, const ProjectRef& project);

// {hijackedTopics, missingTopics, note, project}.
nlohmann::json cf_gap_topics(db::DbPool& pool, const ProjectRef& project);

// {findings, grade, score, stats}: the body linted with the built-in rule pack (never a saved one).
Expected<nlohmann::json, std::string> lint_text_tool(std::string_view body);

// The brief's {overall, previousOverall, delta} from the project metrics: a missing or non-number
// figure counts as 0, the delta is rounded to one decimal with halves away from zero.
nlohmann::json brief_score(const nlohmann::json& metrics);

// The question items (an array) sorted stably by "mentionRate" (missing or not a number: 0) and cut
// to `keep`; equal rates keep their order of first appearance.
nlohmann::json brief_question_order(const nlohmann::json& items, bool ascending, std::size_t keep);

// The writing brief (with `project`), or {empty, hint, project} for a project without analysed
// answers.
nlohmann::json build_content_brief(db::DbPool& pool, const ProjectRef& project);

}  // namespace veltora::cli
