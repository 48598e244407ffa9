#include "database/repos/brand_knowledge.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "core/unicode.h"

namespace veltora::db {
namespace {

constexpr std::array<std::string_view, 6> kFixedCategories = {"品牌事实", "产品参数", "资质认证",
                                                             "FAQ",      "客户案例", "竞品差异"};
constexpr std::string_view kTruncated = "（知识库条目过多，已截断）\n";

bool is_fixed(const std::string& category) {
  return std::find(kFixedCategories.begin(), kFixedCategories.end(), category) != kFixedCategories.end();
}

std::string heading(std::string_view category) { return "【" + std::string(category) + "】\n"; }

std::string entry_line(const BrandKnowledgeRow& row) {
  std::string_view title = trim_ws(row.title);
  std::string_view content = trim_ws(row.content);
  if (title.empty()) return "- " + std::string(content) + "\n";
  return "- " + std::string(title) + "：" + std::string(content) + "\n";
}

// The text being built and its length in characters.
struct Block {
  std::string text;
  size_t chars = 0;
  size_t cap;

  bool fits(const std::string& chunk) const { return chars + scalar_len(chunk) <= cap; }
  void append(std::string_view chunk) {
    text += chunk;
    chars += scalar_len(chunk);
  }
};

}  // namespace

std::vector<BrandKnowledgeRow> list_brand_knowledge(DbPool& pool, const std::string& project_id) {
  std::vector<BrandKnowledgeRow> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, category, title, content, sort_order FROM brand_knowledge WHERE project_id = ? "
      "ORDER BY category, sort_order, created_at, rowid");
  st.bind(1, project_id);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.int64(4)});
  return rows;
}

std::string build_brand_fact_block(const std::vector<BrandKnowledgeRow>& rows, size_t cap) {
  Block block{{}, 0, cap};
  for (std::string_view category : kFixedCategories) {
    bool any = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.category == category; });
    if (!any) continue;
    const std::string head = heading(category);
    if (!block.fits(head)) break;
    block.append(head);
    for (const auto& row : rows) {
      if (row.category != category) continue;
      const std::string line = entry_line(row);
      if (!block.fits(line)) {
        block.append(kTruncated);
        return block.text;
      }
      block.append(line);
    }
    block.append("\n");
  }
  for (const auto& row : rows) {
    if (is_fixed(row.category)) continue;
    const std::string chunk = heading(row.category) + entry_line(row);
    if (!block.fits(chunk)) break;
    block.append(chunk);
  }
  return block.text;
}

std::string load_brand_fact_block(DbPool& pool, const std::string& project_id, size_t cap) {
  try {
    return build_brand_fact_block(list_brand_knowledge(pool, project_id), cap);
  } catch (const std::exception&) {
    return {};  // a prompt simply goes without brand knowledge
  }
}

}  // namespace veltora::db
