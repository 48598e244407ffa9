#pragma once
// The written reading of a project's cited sources, kind "sources" (the source map's structure) or
// "topcited" (the most cited URLs): the parser model's analysis, kept while the citation figures
// stay the same, or the rule text when no model analysis can be had.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

// totalCitations + ":" + uniqueUrls, 0 for a missing or non-integer member.
std::string cited_sources_fingerprint(const nlohmann::json& source_map, const nlohmann::json& top_cited);

// {text, source, generatedAt, fingerprint, cached} (+ provider on a fresh model analysis). Takes its
// arguments by value so a caller that stops waiting may leave it running on another thread. Throws
// Refusal for an unknown kind or a project without citations, the database error of a failed read
// of the data or the credentials, or of a failed store of a model analysis.
nlohmann::json analyze_cited_sources(db::DbPool pool, std::string project_id, std::string kind, bool refresh);

}  // namespace veltora::sources
