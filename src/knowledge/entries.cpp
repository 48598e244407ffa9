/*
 * Checks categories against the database layer's list and adds entries to a project's brand
 * knowledge. An unlisted category throws before the pool is used; then the project is checked, and
 * only after that is the row inserted and returned.
 */
#include "knowledge/entries.h"

#include <algorithm>

#include "core/clock.h"
#include "core/refusal.h"
#include "core/uuid.h"
#include "database/repos/projects.h"
#include "knowledge/texts.h"

namespace veltora::knowledge {

bool is_knowledge_category(std::string_view category) {
  // The match is exact, so letter case and stray spaces count.
  return std::find(db::kKnowledgeCategories.begin(), db::kKnowledgeCategories.end(), category) !=
         db::kKnowledgeCategories.end();
}

db::BrandKnowledgeRow add_knowledge(db::DbPool& pool, const std::string& project_id, const std::string& category,
                                    const std::string& title, const std::string& content) {
  if (!is_knowledge_category(category)) throw Refusal(std::string(texts::kUnsupportedCategory) + category);
  db::require_project(pool, project_id);
  db::BrandKnowledgeRow row{new_uuid_v4(), category, title, content, 0};
  db::insert_brand_knowledge(pool, row, project_id, unix_now());
  return row;
}

}  // namespace veltora::knowledge
