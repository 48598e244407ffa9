/*
 * Checks how a project's knowledge entries are listed and how they are folded into one text block
 * under a character cap. KnowledgeDb inserts rows straight into a test database, and block()
 * renders them for project p. Known categories come first in a fixed order, then the others; the
 * two groups are laid out and cut off differently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/repos/brand_knowledge.h"
#include "repo_fixture.h"

namespace veltora::db {
namespace {

using testing::RepoDb;

struct Entry {
  std::string category, title, content;
  int64_t sort_order = 0;
};

struct KnowledgeDb {
  RepoDb db;
  // Numbers the ids and also the timestamps, so k0 gets 100, k1 gets 101 and later entries are
  // newer.
  int next = 0;
  KnowledgeDb() { db.add_project("p"); }
  void add(const Entry& e, const std::string& project = "p") {
    const int n = next++;
    db.pool().execute(
        "INSERT INTO brand_knowledge (id, project_id, category, title, content, sort_order, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        "k" + std::to_string(n), project, e.category, e.title, e.content, e.sort_order, 100 + n, 100 + n);
  }
  std::string block(size_t cap) { return load_brand_fact_block(db.pool(), "p", cap); }
};

TEST(BrandKnowledgeRepo, EmptyProjectGivesNothing) {
  KnowledgeDb k;
  EXPECT_TRUE(list_brand_knowledge(k.db.pool(), "p").empty());
  EXPECT_EQ(k.block(1000), "");
}

TEST(BrandKnowledgeRepo, CapExamples) {
  KnowledgeDb k;
  k.add({"产品参数", "容量", "500 毫升"});
  k.add({"品牌事实", "", "创立于 2015 年"});
  k.add({"售后", "保修", "两年"});
  EXPECT_EQ(k.block(1000), "【品牌事实】\n- 创立于 2015 年\n\n【产品参数】\n- 容量：500 毫升\n\n【售后】\n- 保修：两年\n");
  // The cap counts characters, not bytes: heading 7 plus entry 13 makes 20. The blank line that
  // closes the category is added without being checked, so the result has 21.
  EXPECT_EQ(k.block(20), "【品牌事实】\n- 创立于 2015 年\n\n");
  // The entry would reach 20, so the note takes its place; the note itself is not held to the cap.
  EXPECT_EQ(k.block(15), "【品牌事实】\n（知识库条目过多，已截断）\n");
  EXPECT_EQ(k.block(0), "");
  EXPECT_EQ(k.block(6), "");  // the first heading alone needs 7
  EXPECT_EQ(k.block(7), "【品牌事实】\n（知识库条目过多，已截断）\n");
}

TEST(BrandKnowledgeRepo, EntryLinesAndCategoryOrder) {
  KnowledgeDb k;
  k.add({"faq", "q", "lower-case faq is another category"});
  k.add({"FAQ", "\u3000 ", "  only content \t"});
  k.add({"FAQ", "标题", ""});
  k.add({"竞品差异", " 差异 ", " 更便宜 "});
  k.add({"渠道", "A", "1"});
  k.add({"渠道", "B", "2"});
  k.add({"渠道", "C", "3"});
  k.add({"资质认证", "second", "s", 1});
  k.add({"资质认证", "first", "f", 0});
  k.add({"", "", "no category"});
  // Titles and contents are trimmed, including the ideographic space, and a blank title leaves
  // only the content. Known categories share one heading among their entries, while the others
  // repeat it for each entry.
  EXPECT_EQ(k.block(10000),
            "【资质认证】\n- first：f\n- second：s\n\n"
            "【FAQ】\n- only content\n- 标题：\n\n"
            "【竞品差异】\n- 差异：更便宜\n\n"
            "【】\n- no category\n"
            "【faq】\n- q：lower-case faq is another category\n"
            "【渠道】\n- A：1\n【渠道】\n- B：2\n【渠道】\n- C：3\n");
  auto rows = list_brand_knowledge(k.db.pool(), "p");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].category, "");
  EXPECT_EQ(rows[1].category, "FAQ");
  // The list returns stored values untrimmed; trimming belongs to the block.
  EXPECT_EQ(rows[1].title, "\u3000 ");
  EXPECT_EQ(rows[3].category, "faq");
  EXPECT_EQ(rows.back().category, "资质认证");  // byte order: U+8D44 after U+6E20
  EXPECT_EQ(rows.back().title, "second");
  EXPECT_EQ(rows.back().sort_order, 1);
}

TEST(BrandKnowledgeRepo, OtherCategoriesStopWithoutANote) {
  KnowledgeDb k;
  k.add({"品牌事实", "", "abc"});
  k.add({"x", "", "1234567890"});
  k.add({"y", "", "1"});
  // "【品牌事实】\n- abc\n\n" is 14 characters, "【x】\n- 1234567890\n" 17 and "【y】\n- 1\n" 8.
  EXPECT_EQ(k.block(22), "【品牌事实】\n- abc\n\n");  // y would fit, but the list stops at x
  EXPECT_EQ(k.block(31), "【品牌事实】\n- abc\n\n【x】\n- 1234567890\n");
  // One short of the 14 + 17 + 8 = 39 characters that all three entries need.
  EXPECT_EQ(k.block(38), "【品牌事实】\n- abc\n\n【x】\n- 1234567890\n");
  EXPECT_EQ(k.block(39), "【品牌事实】\n- abc\n\n【x】\n- 1234567890\n【y】\n- 1\n");
}

// The block swallows the database error, while the list passes it on.
TEST(BrandKnowledgeRepo, AFailedReadGivesTheEmptyBlock) {
  KnowledgeDb k;
  k.add({"品牌事实", "", "abc"});
  k.db.pool().close();
  EXPECT_EQ(k.block(1000), "");
  EXPECT_THROW(list_brand_knowledge(k.db.pool(), "p"), DbError);
}

}  // namespace
}  // namespace veltora::db
