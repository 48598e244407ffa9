#pragma once
// The writing assets of a project as the commands receive them: brand profile, internal links,
// materials and concept cards. Every field is required; read by the same strict record rules as the
// rule pack (exact keys, unknown keys skipped, null nowhere) and written in declared order.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::content_factory {

struct BrandProfile {
  std::string name;
  std::string product_boundary;
  std::string disclaimer;  // fixed scope note appended at the end of an article
  std::string pricing;
  std::string free_tier;
  std::vector<std::string> platforms;
  std::vector<std::string> forbidden_phrases;
  bool operator==(const BrandProfile&) const = default;
};

struct InternalLink {
  std::string title;
  std::string path;
  std::string kind;  // "blog" or "learn" from the editor; any text is kept
  bool operator==(const InternalLink&) const = default;
};

struct MaterialEntry {
  std::string content;
  std::string source;
  bool verified = false;
  bool operator==(const MaterialEntry&) const = default;
};

struct ConceptCard {
  std::string term;
  std::string definition;
  bool operator==(const ConceptCard&) const = default;
};

// From JSON text (errors end with " at line {} column {}").
Expected<BrandProfile, std::string> parse_brand_profile(std::string_view text);
Expected<std::vector<InternalLink>, std::string> parse_internal_links(std::string_view text);
Expected<std::vector<MaterialEntry>, std::string> parse_materials(std::string_view text);
Expected<std::vector<ConceptCard>, std::string> parse_concept_cards(std::string_view text);

// From a parsed command argument (errors without position).
Expected<BrandProfile, std::string> read_brand_profile_json(const nlohmann::json& value);
Expected<InternalLink, std::string> read_internal_link_json(const nlohmann::json& value);

// Objects with their members in declared order.
nlohmann::ordered_json brand_profile_to_value(const BrandProfile& profile);
nlohmann::ordered_json internal_link_to_value(const InternalLink& link);
nlohmann::ordered_json material_to_value(const MaterialEntry& material);
nlohmann::ordered_json concept_card_to_value(const ConceptCard& card);

}  // namespace veltora::content_factory
