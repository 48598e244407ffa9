#pragma once
// A project's brand knowledge entries as the page edits them.

#include <string>
#include <string_view>

#include "database/repos/brand_knowledge.h"

namespace veltora::knowledge {

// One of the six categories, exact text.
bool is_knowledge_category(std::string_view category);

// Checks the category ("不支持的分类：{category}", thrown as Refusal before anything is written), then
// stores a new entry with a fresh id, sort order 0 and the current time; texts unchanged.
db::BrandKnowledgeRow add_knowledge(db::DbPool& pool, const std::string& project_id, const std::string& category,
                                    const std::string& title, const std::string& content);

}  // namespace veltora::knowledge
