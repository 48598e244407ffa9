#include "content_factory/asset_store.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/uuid.h"
#include "database/pool.h"

namespace veltora::content_factory {

namespace {

std::string list_text(const std::vector<std::string>& items) { return dump_compact(nlohmann::json(items)); }

std::vector<std::string> stored_list(const std::string& text) {
  auto items = parse_string_list(text);
  return items ? std::move(*items) : std::vector<std::string>{};
}

}  // namespace

void upsert_brand_profile(db::DbPool& pool, const std::string& project_id, const BrandProfile& p) {
  auto conn = pool.acquire();
  conn->execute(
      "INSERT INTO cf_brand_profiles (project_id, name, product_boundary, disclaimer, pricing, free_tier, platforms, "
      "forbidden_phrases, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
      "ON CONFLICT(project_id) DO UPDATE SET name = excluded.name, product_boundary = excluded.product_boundary, "
      "disclaimer = excluded.disclaimer, pricing = excluded.pricing, free_tier = excluded.free_tier, "
      "platforms = excluded.platforms, forbidden_phrases = excluded.forbidden_phrases, "
      "updated_at = CURRENT_TIMESTAMP",
      project_id, p.name, p.product_boundary, p.disclaimer, p.pricing, p.free_tier, list_text(p.platforms),
      list_text(p.forbidden_phrases));
}

std::optional<BrandProfile> get_brand_profile(db::DbPool& pool, const std::string& project_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT name, product_boundary, disclaimer, pricing, free_tier, platforms, forbidden_phrases "
      "FROM cf_brand_profiles WHERE project_id = ?");
  st.bind(1, project_id);
  if (!st.step()) return std::nullopt;
  return BrandProfile{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), stored_list(st.text(5)),
                      stored_list(st.text(6))};
}

std::vector<MaterialEntry> list_materials(db::DbPool& pool, const std::string& project_id) {
  std::vector<MaterialEntry> out;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT content, source, verified FROM cf_materials WHERE project_id = ? ORDER BY created_at DESC, rowid DESC");
  st.bind(1, project_id);
  while (st.step()) out.push_back({st.text(0), st.text(1), st.boolean(2)});
  return out;
}

void insert_material(db::DbPool& pool, const std::string& project_id, const MaterialEntry& m) {
  auto conn = pool.acquire();
  conn->execute("INSERT INTO cf_materials (id, project_id, content, source, verified) VALUES (?, ?, ?, ?, ?)",
                new_uuid_v4(), project_id, m.content, m.source, m.verified);
}

void delete_material(db::DbPool& pool, const std::string& project_id, const std::string& content) {
  auto conn = pool.acquire();
  conn->execute("DELETE FROM cf_materials WHERE project_id = ? AND content = ?", project_id, content);
}

std::vector<InternalLink> list_internal_links(db::DbPool& pool, const std::string& project_id) {
  std::vector<InternalLink> out;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT title, path, kind FROM cf_internal_links WHERE project_id = ? ORDER BY kind, title, rowid");
  st.bind(1, project_id);
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2)});
  return out;
}

void insert_internal_link(db::DbPool& pool, const std::string& project_id, const InternalLink& l) {
  auto conn = pool.acquire();
  conn->execute("INSERT INTO cf_internal_links (id, project_id, title, path, kind) VALUES (?, ?, ?, ?, ?)",
                new_uuid_v4(), project_id, l.title, l.path, l.kind);
}

void delete_internal_link(db::DbPool& pool, const std::string& project_id, const std::string& path) {
  auto conn = pool.acquire();
  conn->execute("DELETE FROM cf_internal_links WHERE project_id = ? AND path = ?", project_id, path);
}

std::vector<ConceptCard> list_concept_cards(db::DbPool& pool, const std::string& project_id) {
  std::vector<ConceptCard> out;
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT term, definition FROM cf_concept_cards WHERE project_id = ? ORDER BY term");
  st.bind(1, project_id);
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

void upsert_concept_card(db::DbPool& pool, const std::string& project_id, const ConceptCard& card) {
  auto conn = pool.acquire();
  conn->execute(
      "INSERT INTO cf_concept_cards (id, project_id, term, definition) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(project_id, term) DO UPDATE SET definition = excluded.definition",
      new_uuid_v4(), project_id, card.term, card.definition);
}

void delete_concept_card(db::DbPool& pool, const std::string& project_id, const std::string& term) {
  auto conn = pool.acquire();
  conn->execute("DELETE FROM cf_concept_cards WHERE project_id = ? AND term = ?", project_id, term);
}

}  // namespace veltora::content_factory
