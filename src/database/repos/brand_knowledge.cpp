/*
 * Stores a project's knowledge entries and turns them into one length-limited prompt text.
 * load_brand_fact_block reads the ordered rows through list_brand_knowledge and hands them to
 * build_brand_fact_block, which needs no database and keeps the given row order within a category.
 * Block carries the growing text with its length, so a chunk can be measured before it is added.
 * The reads and writes acquire a connection per call, so two calls do not share a transaction.
 */
#include "database/repos/brand_knowledge.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "core/log.h"
#include "core/unicode.h"

namespace veltora::db {
namespace {

constexpr const auto& kFixedCategories = kKnowledgeCategories;
constexpr std::string_view kTruncated = "（知识库条目过多，已截断）\n";

bool is_fixed(const std::string& category) {
  return std::find(kFixedCategories.begin(), kFixedCategories.end(), category) != kFixedCategories.end();
}

std::string heading(std::string_view category) { return "【" + std::string(category) + "】\n"; }

// An entry whose title is empty after trimming shows its content alone: content "x" gives "- x",
// with title "T" it gives "- T：x".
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
  // Does not check `cap`: callers ask fits first, except for the notice and the blank line after a
  // category, which may push the text past it.
  void append(std::string_view chunk) {
    text += chunk;
    chars += scalar_len(chunk);
  }
};

}  // namespace

std::vector<BrandKnowledgeRow> list_brand_knowledge(DbPool& pool, const std::string& project_id) {
  std::vector<BrandKnowledgeRow> rows;
  auto conn = pool.acquire();
  // rowid settles ties in sort_order and created_at, so the prompt text does not vary between
  // reads.
  auto st = conn->prepare(
      "SELECT id, category, title, content, sort_order FROM brand_knowledge WHERE project_id = ? "
      "ORDER BY category, sort_order, created_at, rowid");
  st.bind(1, project_id);
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.int64(4)});
  return rows;
}

void insert_brand_knowledge(DbPool& pool, const BrandKnowledgeRow& row, const std::string& project_id, int64_t now) {
  auto conn = pool.acquire();
  // A sort_order set in `row` is not used.
  auto st = conn->prepare(
      "INSERT INTO brand_knowledge (id, project_id, category, title, content, sort_order, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 0, ?, ?)");
  st.bind(1, row.id);
  st.bind(2, project_id);
  st.bind(3, row.category);
  st.bind(4, row.title);
  st.bind(5, row.content);
  st.bind(6, now);
  st.bind(7, now);
  st.step();
}

void update_brand_knowledge(DbPool& pool, const std::string& id, const std::string& category,
                            const std::string& title, const std::string& content, int64_t now) {
  auto conn = pool.acquire();
  // sort_order and created_at stay as they are, so an edited entry keeps its place unless its
  // category changes.
  auto st = conn->prepare("UPDATE brand_knowledge SET category = ?, title = ?, content = ?, updated_at = ? WHERE id = ?");
  st.bind(1, category);
  st.bind(2, title);
  st.bind(3, content);
  st.bind(4, now);
  st.bind(5, id);
  st.step();
}

void delete_brand_knowledge(DbPool& pool, const std::string& id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("DELETE FROM brand_knowledge WHERE id = ?");
  st.bind(1, id);
  st.step();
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
      // Example with cap 15: "【FAQ】" and its newline take 6, an entry "- T：x" with newline 6 more,
      // and a second such entry would make 18. The notice of 14 is added instead and the text ends
      // at 26. Returning here keeps other entries from following the notice.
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
    // Heading and entry are measured together, so a heading is not left without its entry. Two
    // entries of one such category repeat the heading.
    const std::string chunk = heading(row.category) + entry_line(row);
    if (!block.fits(chunk)) break;
    block.append(chunk);
  }
  return block.text;
}

std::string load_brand_fact_block(DbPool& pool, const std::string& project_id, size_t cap) {
  try {
    return build_brand_fact_block(list_brand_knowledge(pool, project_id), cap);
  } catch (const std::exception& e) {
    // A prompt simply goes without brand knowledge; the log says why.
    VLOG_WARN("veltora_lib::knowledge", "[Knowledge] 项目 {} 的品牌知识读取失败，提示词不带知识库: {}", project_id,
              e.what());
    return {};
  }
}

}  // namespace veltora::db
