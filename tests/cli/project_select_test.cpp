/*
 * Checks how resolve_project picks a project from a query, comparing the selected id or the whole
 * refusal text. One database serves all cases; each case replaces the project rows and makes one
 * call. Together the cases fix the order of matching: exact id, exact name, exact brand, then a
 * looser match that ignores case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/readapi.h"
#include "database/pool.h"
#include "mcp_child.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

using veltora::testing::TempDir;

struct Row {
  const char* id;
  const char* name;
  const char* brand;
  int created_at;
};

TEST(ResolveProject, ExactThenLooseWithItsFourTexts) {
  TempDir base;
  make_database(base.path());
  auto pool = db::DbPool::open(db::PoolOptions::read_write(base.path() / "veltora" / "corvane.db"));

  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::optional<std::string> query;
    std::string selected;  // an id, or the whole refusal text
  };
  // Both names match "ACME" and the empty query loosely, but only a1 matches "acme c", so the same
  // rows serve ambiguous and unique queries.
  const std::vector<Row> acme = {{"a1", "Acme China", "X", 1}, {"a2", "acme tools", "Y", 2}};
  // Refusals list projects by created_at, then by insertion. With equal names, b (2) is inserted
  // first yet a (1) is listed first; with equal brands both have 1, so b stays ahead of a.
  const Case cases[] = {
      {"no projects, a query", {}, "x", "暂无项目——请先在Veltora中创建"},
      {"no projects, no query", {}, std::nullopt, "暂无项目——请先在Veltora中创建"},
      {"one project, no query", {{"p", "P", "B", 1}}, std::nullopt, "p"},
      {"one project, no match", {{"p", "P", "B", 1}}, "zzz", "找不到项目「zzz」——用 `cv projects` 查看可用项目"},
      {"two, no query: oldest first",
       {{"n", "新", "牌2", 5}, {"default", "默认项目", "我的品牌", 1}},
       std::nullopt,
       "存在 2 个项目，请用 --project 指定（id 或名称）：\n- default  默认项目（我的品牌）\n- n  新（牌2）"},
      {"equal names: refused with both ids, older first",
       {{"b", "Same", "B", 2}, {"a", "Same", "A", 1}},
       "Same",
       "「Same」对应 2 个项目，请改用 id 指定：\n- a  Same（A）\n- b  Same（B）"},
      {"equal brands: refused likewise",
       {{"b", "N1", "牌", 1}, {"a", "N2", "牌", 1}},
       "牌",
       "「牌」对应 2 个项目，请改用 id 指定：\n- b  N1（牌）\n- a  N2（牌）"},
      {"equal names, their ids still select", {{"b", "Same", "B", 2}, {"a", "Same", "A", 1}}, "b", "b"},
      {"an id wins over a name", {{"p1", "x", "B", 2}, {"p2", "p1", "B", 1}}, "p1", "p1"},
      {"a name wins over a brand", {{"p1", "n", "shared", 1}, {"p2", "shared", "b", 2}}, "shared", "p2"},
      {"loosely in both: ambiguous", acme, "ACME", "「ACME」匹配到多个项目，请改用完整 id 或名称"},
      {"loosely in one", acme, "acme c", "a1"},
      {"brand, other case", {{"p", "Name", "BrandX", 1}, {"q", "Other", "Q", 2}}, "brandx", "p"},
      {"full lower-casing", {{"p", "ΣΑΣ", "B", 1}, {"q", "Other", "Q", 2}}, "σας", "p"},
      {"a leading blank is kept", {{"p", "Name", "B", 1}, {"q", "Other", "Q", 2}}, " name",
       "找不到项目「 name」——用 `cv projects` 查看可用项目"},
      {"empty query, one project", {{"p", "P", "B", 1}}, "", "p"},
      {"empty query, several", acme, "", "「」匹配到多个项目，请改用完整 id 或名称"},
      {"empty query, an empty name matches exactly", {{"p", "P", "B", 1}, {"e", "", "E", 2}}, "", "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // make_database leaves a "default" project behind, and each case leaves its own rows; either
    // would alter the counts and matches of the next case.
    pool.execute("DELETE FROM projects");
    for (const Row& r : c.rows) {
      pool.execute("INSERT INTO projects(id, name, brand_name, created_at, updated_at) VALUES(?, ?, ?, ?, ?)", r.id,
                   r.name, r.brand, r.created_at, r.created_at);
    }
    auto got = resolve_project(pool, c.query);
    // Id and refusal share one comparison, so selecting a project where a refusal is due fails
    // too, and the reverse.
    EXPECT_EQ(got ? got->id : got.error(), c.selected);
  }
}

}  // namespace
}  // namespace veltora::cli::test
