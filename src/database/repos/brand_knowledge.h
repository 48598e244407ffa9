#pragma once
// A project's brand knowledge (table brand_knowledge): the ordered entries, and the knowledge
// block placed into model prompts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.h"

namespace veltora::db {

// The six categories in the order the page offers them; compared as exact text.
inline constexpr std::array<std::string_view, 6> kKnowledgeCategories = {"品牌事实", "产品参数", "资质认证",
                                                                        "FAQ",      "客户案例", "竞品差异"};

struct BrandKnowledgeRow {
  std::string id;
  std::string category;
  std::string title;
  std::string content;
  int64_t sort_order = 0;
};

// Ordered by category (byte order), sort_order, created_at.
std::vector<BrandKnowledgeRow> list_brand_knowledge(DbPool& pool, const std::string& project_id);

// Inserts an entry with sort_order 0 and both times `now`; texts stored unchanged.
void insert_brand_knowledge(DbPool& pool, const BrandKnowledgeRow& row, const std::string& project_id, int64_t now);
// Rewrites category, title and content of one entry (no row: nothing changes).
void update_brand_knowledge(DbPool& pool, const std::string& id, const std::string& category,
                            const std::string& title, const std::string& content, int64_t now);
void delete_brand_knowledge(DbPool& pool, const std::string& id);

// The entries as prompt text of at most about `cap` characters: the fixed categories 品牌事实,
// 产品参数, 资质认证, FAQ, 客户案例, 竞品差异 first under one heading each, then every other entry under
// a heading of its own. A cut inside a fixed category ends with "（知识库条目过多，已截断）". Empty
// when there are no entries or the list cannot be read.
std::string load_brand_fact_block(DbPool& pool, const std::string& project_id, size_t cap);

// The block built from entries already read (in list order).
std::string build_brand_fact_block(const std::vector<BrandKnowledgeRow>& rows, size_t cap);

}  // namespace veltora::db
