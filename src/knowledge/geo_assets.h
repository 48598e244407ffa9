#pragma once
// GEO assets: the parser model drafts an llms.txt and FAQPage JSON-LD for the brand's site; the drafts
// and an audit's suggested robots.txt or llms.txt are saved as files into the reports folder.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::db {
class DbPool;
}

namespace veltora::knowledge {

inline constexpr std::size_t kGeoQuestionLimit = 6;

struct GeoPromptInput {
  std::string brand_name;   // as stored
  std::string website;      // trimmed
  std::string description;  // trimmed
  std::string questions;    // joined with line breaks
};
std::string geo_prompt(const GeoPromptInput& input);

// {llmsTxt, faqJsonld, provider}. Throws Refusal with the user's text, or the database error.
nlohmann::json generate_geo_assets(db::DbPool& pool, const std::string& project_id);

// Every character a Windows file name cannot hold (\ / : * ? " < > | and U+0000-U+001F) as "_".
std::string file_name_safe(std::string_view name);

// "%Y%m%d-%H%M%S" of `now` in UTC.
std::string file_stamp(int64_t now);

struct GeoFiles {
  std::filesystem::path llms;
  std::filesystem::path faq;
};
// Writes "llms-{brand}-{stamp}.txt" and "faq-{brand}-{stamp}.jsonld" into `reports`, texts unchanged.
GeoFiles save_geo_assets(db::DbPool& pool, const std::string& project_id, const std::filesystem::path& reports,
                         std::string_view llms_txt, std::string_view faq_jsonld, int64_t now);

// Writes "robots-{host}-{stamp}.txt" and "llms-{host}-{stamp}.txt" for the texts that are present
// and not blank, robots first; the paths written.
std::vector<std::filesystem::path> save_policy_assets(const std::filesystem::path& reports, std::string_view url,
                                                      const std::optional<std::string>& robots_txt,
                                                      const std::optional<std::string>& llms_txt, int64_t now);

}  // namespace veltora::knowledge
