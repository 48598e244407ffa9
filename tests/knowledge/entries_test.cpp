// The knowledge entry commands through the bridge, over a database made by the program's start-up.

#include "knowledge/knowledge_bridge.h"

namespace {

using nlohmann::json;

class KnowledgeEntries : public veltora::testing::KnowledgeBridge {
 protected:
  json add(const std::string& category, const std::string& title, const std::string& content) {
    return ok("add_knowledge", {{"projectId", "p1"}, {"category", category}, {"title", title}, {"content", content}});
  }
  std::vector<std::string> listed_titles(const std::string& project = "p1") {
    std::vector<std::string> out;
    for (const auto& e : ok("list_knowledge", {{"projectId", project}})) out.push_back(e["title"].get<std::string>());
    return out;
  }
};

TEST_F(KnowledgeEntries, AddListUpdateDelete) {
  const std::string added_text =  // texts unchanged, empty allowed
      ok_text("add_knowledge", {{"projectId", "p1"}, {"category", "FAQ"}, {"title", " 问 "}, {"content", ""}});
  json added = json::parse(added_text);
  EXPECT_EQ(added["category"], "FAQ");
  EXPECT_EQ(added["title"], " 问 ");
  EXPECT_EQ(added["content"], "");
  EXPECT_EQ(added["sortOrder"], 0);
  EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ok("list_knowledge", {{"projectId", "p1"}}), json::array({added}));
  // Members go out in their declared order, in the answer of an add as in the list.
  const std::string entry_text = R"({"id":")" + added["id"].get<std::string>() +
                                 R"(","category":"FAQ","title":" 问 ","content":"","sortOrder":0})";
  EXPECT_EQ(added_text, entry_text);
  EXPECT_EQ(ok_text("list_knowledge", {{"projectId", "p1"}}), "[" + entry_text + "]");

  for (const std::string bad : {"faq", " FAQ", "其他", ""}) {
    EXPECT_EQ(error("add_knowledge", {{"projectId", "p1"}, {"category", bad}, {"title", "t"}, {"content", "c"}}),
              "不支持的分类：" + bad);
  }

  add("资质认证", "资质", "c");
  add("品牌事实", "事实一", "c");
  add("产品参数", "参数", "c");
  add("品牌事实", "事实二", "c");
  add("竞品差异", "差异", "c");
  add("客户案例", "案例", "c");
  // Category by its bytes, then sort order, then creation.
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{" 问 ", "参数", "事实一", "事实二", "案例", "差异", "资质"}));

  // Any category is stored on update; the entry sorts by its text.
  EXPECT_EQ(ok("update_knowledge", {{"id", added["id"]}, {"category", "自定义"}, {"title", "新问"}, {"content", "答"}}),
            nullptr);
  json listed = ok("list_knowledge", {{"projectId", "p1"}});
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[5], (json{{"id", added["id"]}, {"category", "自定义"}, {"title", "新问"}, {"content", "答"}, {"sortOrder", 0}}));
  EXPECT_EQ(ok("update_knowledge", {{"id", "missing"}, {"category", "FAQ"}, {"title", "x"}, {"content", "y"}}), nullptr);

  EXPECT_EQ(ok("delete_knowledge", {{"id", added["id"]}}), nullptr);
  EXPECT_EQ(ok("delete_knowledge", {{"id", added["id"]}}), nullptr);
  EXPECT_EQ(listed_titles().size(), 6u);
}

TEST_F(KnowledgeEntries, ProjectsOwnTheirEntries) {
  EXPECT_EQ(ok("list_knowledge", {{"projectId", "nobody"}}), json::array());
  EXPECT_NE(error("add_knowledge", {{"projectId", "nobody"}, {"category", "FAQ"}, {"title", "t"}, {"content", "c"}}), "");
  add("FAQ", "t", "c");
  pool.execute("DELETE FROM projects WHERE id = 'p1'");
  EXPECT_EQ(ok("list_knowledge", {{"projectId", "p1"}}), json::array());
  EXPECT_EQ(pool.execute("DELETE FROM brand_knowledge"), 0);
  // A missing argument is the router's answer.
  EXPECT_NE(error("update_knowledge", {{"id", "x"}, {"category", "FAQ"}, {"title", "t"}}), "");
}

}  // namespace
