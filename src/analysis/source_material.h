#pragma once
// The cited-source analysis material: rule texts and model prompts built from the source map and
// the top-cited list. Pure functions of their inputs; every missing or mistyped member reads as 0,
// 0.0, the named default text or an empty list.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltora::analysis {

// Markdown bullet lines about the structure of the cited domains.
std::string citation_summary_markdown(const nlohmann::json& source_map);

// Markdown bullet lines about the most cited URLs.
std::string top_cited_summary_markdown(const nlohmann::json& top_cited);

// The model prompt of kind "sources"; `knowledge` goes in untrimmed when it holds any non-blank.
std::string source_analysis_material(const nlohmann::json& source_map, std::string_view knowledge);

// The model prompt of kind "topcited".
std::string top_cited_analysis_material(const nlohmann::json& top_cited, std::string_view knowledge);

// The listed host followed by the URL's path (from the first "/" after "://", query included), or
// by "/" when the URL has no path.
std::string short_cited_url(std::string_view url, std::string_view host);

}  // namespace veltora::analysis
