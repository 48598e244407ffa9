#pragma once
// The stored writing assets of a project: the brand profile (cf_brand_profiles), materials
// (cf_materials), internal links (cf_internal_links) and concept cards (cf_concept_cards). One
// statement per call, values stored and matched exactly as given (BINARY collation), project ids not
// checked. Every function throws DbError unchanged.

#include <optional>
#include <string>
#include <vector>

#include "content_factory/assets.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::content_factory {

// The lists are stored as compact JSON array text with raw UTF-8, order and duplicates kept.
void upsert_brand_profile(db::DbPool& pool, const std::string& project_id, const BrandProfile& profile);
// A stored list that is not a JSON array of strings reads as an empty list for that field only.
std::optional<BrandProfile> get_brand_profile(db::DbPool& pool, const std::string& project_id);

// Newest first.
std::vector<MaterialEntry> list_materials(db::DbPool& pool, const std::string& project_id);
void insert_material(db::DbPool& pool, const std::string& project_id, const MaterialEntry& material);
// Every material of the project with exactly this content.
void delete_material(db::DbPool& pool, const std::string& project_id, const std::string& content);

// By kind, then title, in byte order.
std::vector<InternalLink> list_internal_links(db::DbPool& pool, const std::string& project_id);
void insert_internal_link(db::DbPool& pool, const std::string& project_id, const InternalLink& link);
// Every link of the project with exactly this path.
void delete_internal_link(db::DbPool& pool, const std::string& project_id, const std::string& path);

// By term in byte order.
std::vector<ConceptCard> list_concept_cards(db::DbPool& pool, const std::string& project_id);
// A new term adds a card; an existing one keeps its row and only takes the new definition.
void upsert_concept_card(db::DbPool& pool, const std::string& project_id, const ConceptCard& card);
void delete_concept_card(db::DbPool& pool, const std::string& project_id, const std::string& term);

}  // namespace veltora::content_factory
