/*
 * Checks the published tool list down to its wording and member order. The first test takes the
 * list from a running server process, requires it to equal what build_tool_list() returns here,
 * and then walks each tool's schema. The second compares serialised entries as text, and the third
 * gives argument_refusal() values built from the platform catalogue and compares the answers.
 * Adding, moving or rewording a tool therefore means updating the order table, the two project
 * sets and the counts together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "cli/tool_catalog.h"
#include "cli/writeapi.h"
#include "core/json_util.h"
#include "mcp_child.h"
#include "platforms/catalog.h"
#include "support/test_support.h"

namespace veltora::cli {
namespace {

using nlohmann::json;

TEST(ToolCatalog, ThirtyFourToolsInOrderWithTheProjectPropertyWhereItBelongsAndNoBounds) {
  const std::vector<std::string> order = {
      "get_meta",          "list_projects",        "get_overview",         "get_trend",
      "get_sources",       "get_top_cited",        "get_problems",         "get_question_matrix",
      "get_competitors",   "get_audits",           "get_audit",            "get_insights",
      "get_content_brief", "cf_lint_text",         "cf_get_brand_profile", "cf_gap_topics",
      "list_traffic_imports", "get_traffic_analysis", "list_bt_logs",      "test_bt_panel",
      "create_project",    "update_project",       "add_question",         "remove_question",
      "set_question_enabled", "start_probe",       "get_probe_status",     "cancel_probe",
      "run_site_audit",    "create_automation_task", "import_traffic_log", "delete_traffic_import",
      "pull_bt_log",       "save_bt_panel_config"};
  // Six of the 34 tools take no `project`, which leaves the 28 counted at the end. Twelve of those
  // 28 require it, and the other 16 accept it as optional. A new tool has to be placed in these
  // sets as well as in `order`.
  const std::set<std::string> without_project = {"get_meta",         "list_projects", "create_project",
                                                 "get_probe_status", "cancel_probe",  "save_bt_panel_config"};
  const std::set<std::string> project_required = {
      "cf_get_brand_profile", "cf_gap_topics",  "update_project",         "add_question",
      "remove_question",      "set_question_enabled", "start_probe",      "run_site_audit",
      "create_automation_task", "import_traffic_log", "delete_traffic_import", "pull_bt_log"};

  // As an agent gets it: tools/list of the real server.
  veltora::testing::TempDir empty;
  // The data directory is empty, so listing the tools has to work with no database present.
  test::McpChild child({{"VLTR_DATA_DIR", empty.path().string()}});
  const json answer = child.call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  EXPECT_EQ(child.finish().status, 0);
  const json catalogue = answer.at("result");
  EXPECT_EQ(catalogue, build_tool_list());
  // `tools` is the sole member of the result, so the answer carries no paging cursor. The
  // assertion also guards the at("tools") that follows.
  ASSERT_EQ(catalogue.size(), 1u);
  const json& tools = catalogue.at("tools");
  ASSERT_EQ(tools.size(), 34u);
  EXPECT_EQ(tool_names(), order);
  const json project = {{"description", "项目 id 或名称；仅一个项目时可省略"}, {"type", "string"}};
  int with_project = 0;
  int requiring_project = 0;
  for (size_t i = 0; i < tools.size(); ++i) {
    const json& tool = tools[i];
    const std::string name = tool.at("name");
    SCOPED_TRACE(name);
    // Indexing `order` by i stays in range because the size was asserted to be 34, the length of
    // the table.
    EXPECT_EQ(name, order[i]);
    EXPECT_EQ(tool.size(), 3u);
    EXPECT_FALSE(tool.at("description").get<std::string>().empty());
    const json& schema = tool.at("inputSchema");
    // The three members are type, properties and required. A tool without required arguments still
    // carries an empty `required` array, as get_meta does.
    EXPECT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema.at("type"), "object");
    const json& properties = schema.at("properties");
    ASSERT_TRUE(properties.is_object());
    ASSERT_TRUE(schema.at("required").is_array());
    for (const auto& [key, property] : properties.items()) {
      // Only description, items and type, and items only on lists of texts, where it is {"type":
      // "string"} alone: no default, enum or bound anywhere (the descriptions state them).
      for (const auto& [member, value] : property.items()) {
        EXPECT_TRUE(member == "description" || member == "items" || member == "type") << key << "." << member;
      }
      const std::string type = property.at("type");
      EXPECT_TRUE(type == "string" || type == "integer" || type == "boolean" || type == "array") << key;
      // Holds both ways: a list must say what its items are, and a property of another type must
      // not have `items`.
      EXPECT_EQ(property.contains("items"), type == "array") << key;
      if (type == "array") {
        EXPECT_EQ(property.at("items"), (json{{"type", "string"}})) << key;
      }
    }
    for (const json& required : schema.at("required")) EXPECT_TRUE(properties.contains(required.get<std::string>()));
    if (properties.contains("project")) {
      ++with_project;
      EXPECT_EQ(properties.at("project"), project);
    }
    EXPECT_EQ(properties.contains("project"), !without_project.contains(name));
    bool requires_project = false;
    // The comparison binds tighter than |=, so the flag turns true once one entry equals "project"
    // and stays true.
    for (const json& r : schema.at("required")) requires_project |= r == "project";
    requiring_project += requires_project;
    EXPECT_EQ(requires_project, project_required.contains(name));
    // Checks one direction. Positions 0 to 19 hold read tools, so a tool behind the switch must
    // come later. The reverse does not hold: get_probe_status at 26 and create_automation_task at
    // 29 are outside the write set.
    if (needs_write_switch(name)) {
      EXPECT_GE(i, 20u) << "a read tool in the write set";
    }
  }
  EXPECT_EQ(with_project, 28);
  EXPECT_EQ(requiring_project, 12);
  // A set drops duplicates, so a size of 34 proves that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 34u);
}

TEST(ToolCatalog, EmittedTextKeepsGivenRequiredOrderAndSortedMembers) {
  const json tools = build_tool_list().at("tools");
  // An unknown name gives an empty string, which fails the equality checks and the substring
  // checks alike, so a renamed tool cannot pass unnoticed.
  auto tool = [&](const std::string& name) {
    for (const json& t : tools) {
      if (t.at("name") == name) return dump_compact(t);
    }
    return std::string();
  };
  // Object members come out in alphabetical order because nlohmann::json keeps them sorted; arrays
  // keep the order they were given.
  EXPECT_EQ(tool("get_audit"),
            R"({"description":"单条体检完整记录：分组得分、检查项明细、AI 评审。配合 get_audits 返回的 id 使用。",)"
            R"("inputSchema":{"properties":{"auditId":{"description":"体检记录 id（get_audits 查得）","type":"string"},)"
            R"("project":{"description":"项目 id 或名称；仅一个项目时可省略","type":"string"}},"required":["auditId"],)"
            R"("type":"object"},"name":"get_audit"})");
  EXPECT_EQ(tool("get_meta"),
            R"({"description":"Veltora数据接口元信息：契约版本、数据库 schema 版本、监测平台清单、探测轮次总数与最近探测时间。首次接入建议先调用。",)"
            R"("inputSchema":{"properties":{},"required":[],"type":"object"},"name":"get_meta"})");
  // Sorted, this would read enabled, project, questionId, so the match proves that the given order
  // survives.
  EXPECT_NE(tool("set_question_enabled").find(R"("required":["project","questionId","enabled"])"), std::string::npos);
  EXPECT_NE(tool("create_automation_task").find(R"("required":["project","kind","cron"])"), std::string::npos);
  EXPECT_NE(tool("start_probe").find(R"("properties":{"platformIds":{"description":"平台 id 列表（get_meta 的 platforms）；)"
                                     R"(缺省=所有已配置 key 的平台","items":{"type":"string"},"type":"array"},)"
                                     R"("project":{"description":"项目 id 或名称；仅一个项目时可省略","type":"string"},)"
                                     R"("sampleCount":{"description":"每题采样次数，缺省 3","type":"integer"}})"),
            std::string::npos);
  // Same argument name, each tool its own text; bare where the table gives none.
  EXPECT_NE(tool("get_top_cited").find(R"("limit":{"description":"返回条数，默认 20，上限 100","type":"integer"})"),
            std::string::npos);
  EXPECT_NE(tool("get_audits").find(R"("limit":{"description":"返回条数，默认 20","type":"integer"})"), std::string::npos);
  EXPECT_NE(tool("run_site_audit").find(R"("url":{"type":"string"})"), std::string::npos);
  EXPECT_NE(tool("update_project").find(R"("description":{"type":"string"})"), std::string::npos);
}

// The platform ids an agent may name are the platform catalogue's, in its order; the schema names
// none of them.
TEST(ToolCatalog, StartProbeTakesExactlyTheCataloguesPlatforms) {
  std::vector<std::string> ids;
  for (const auto& platform : platforms::platform_catalog()) ids.emplace_back(platform.id);
  std::string listed;
  // Builds the list as the refusal prints it: the first id goes in bare and each later one follows
  // the separator.
  for (const std::string& id : ids) listed += (listed.empty() ? "" : "、") + id;
  // The inner braces make an array of one text. Positions in the refusal count from 1, so the bad
  // entry is item 1.
  EXPECT_EQ(argument_refusal("start_probe", {{"platformIds", {"nope"}}}),
            "start_probe 的参数「platformIds」须为数组，每项为文本（" + listed + " 之一），收到第 1 项为文本 \"nope\"");
  json every = json::array();
  for (const std::string& id : ids) every.push_back(id);
  // Zero is the lowest sampleCount accepted and -1 below is the first one refused. nullopt means
  // that there is nothing to refuse.
  EXPECT_EQ(argument_refusal("start_probe", {{"platformIds", every}, {"sampleCount", 0}}), std::nullopt);
  EXPECT_EQ(argument_refusal("start_probe", {{"platformIds", json::array()}}), std::nullopt);
  EXPECT_EQ(argument_refusal("start_probe", {{"sampleCount", -1}}),
            "start_probe 的参数「sampleCount」须为整数（不小于 0），收到整数 -1");
}

}  // namespace
}  // namespace veltora::cli
