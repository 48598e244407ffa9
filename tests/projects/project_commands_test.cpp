// Project commands through the bridge: create, read, update (with the web-site ownership gate) and
// delete (never the last project), over a database made by the program's start-up.

#include <atomic>
#include <thread>

#include "database/db_fixture.h"
#include "project_bridge.h"

namespace {

using nlohmann::json;
using veltora::db::test::count;
using veltora::db::test::scalar;

// Adds complete update arguments and a way to plant proof of site ownership directly in the table,
// without going through the verification commands.
class ProjectCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  // Overrides replace whole top-level values, so a given aliases list takes the place of the empty
  // one. A test names just the keys it cares about and the command still receives the full set.
  json update_args(const std::string& id, json overrides = json::object()) {
    json args = {{"projectId", id},   {"name", "Acme"},      {"brandName", "Acme"},  {"aliases", json::array()},
                 {"competitors", json::array()}, {"website", ""}, {"description", ""}};
    args.update(overrides);
    return args;
  }
  void verify_domain(const std::string& domain) {
    // The filled verified_at is what makes this row count as proof; the website test below shows
    // that a row inserted without it is still refused.
    pool.execute("INSERT INTO site_verifications (id, domain, token, verified_at, created_at) VALUES (?, ?, ?, ?, ?)",
                 "v-" + domain, domain, "0123456789abcdef0123456789abcdef", 100, 100);
  }
};

TEST_F(ProjectCommands, CreateTrimsNamesSeedsTheWeeklyProbeAndListsInCreationOrder) {
  json list = ok("list_projects");
  ASSERT_EQ(list.size(), 1u);
  // Start-up itself leaves one project with the id default, so the counts in these tests begin at
  // 1.
  EXPECT_EQ(list[0], json({{"id", "default"}, {"name", "默认项目"}, {"brandName", "我的品牌"}}));

  // The ideographic space U+3000 must be trimmed like ASCII white space.
  std::string id = ok("create_project", {{"name", "  Acme "}, {"brandName", "\u3000Acme Brand\t"}});
  EXPECT_EQ(id.size(), 36u);
  // In the 36-character UUID form, index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, and
  // holds the version, here 4.
  EXPECT_EQ(id[14], '4');
  // Equal names are allowed: the second project gets its own id, which makes three with the
  // default one.
  std::string again = ok("create_project", {{"name", "Acme"}, {"brandName", "Acme Brand"}});
  EXPECT_NE(again, id);

  list = ok("list_projects");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], json({{"id", id}, {"name", "Acme"}, {"brandName", "Acme Brand"}}));
  EXPECT_EQ(ok("get_project", {{"projectId", id}}),
            json({{"id", id}, {"name", "Acme"}, {"brandName", "Acme Brand"}, {"aliases", json::array()},
                  {"competitors", json::array()}, {"website", ""}, {"description", ""}}));

  // Checks that there is exactly one task first, since the next query reads a single value and
  // would not reveal a second row.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM automation_tasks WHERE project_id = ?", id), 1);
  EXPECT_EQ(scalar(pool,
                   "SELECT kind || '|' || cron || '|' || enabled || '|' || config_json FROM automation_tasks "
                   "WHERE project_id = ?",
                   id),
            "probe|0 0 8 * * 1|1|{}");

  // Either field being blank after trimming is enough for a refusal, whichever of the two it is.
  for (const auto& [name, brand] : {std::pair{"Acme", "  "}, std::pair{"\u3000", "Acme"}}) {
    EXPECT_EQ(error("create_project", {{"name", name}, {"brandName", brand}}), "项目名和品牌名不能为空");
  }
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 3);
  // A missing key gives a different error from a blank value: it names the key and the command.
  EXPECT_EQ(error("create_project", {{"name", "x"}}),
            "invalid args `brandName` for command `create_project`: command create_project missing required key "
            "brandName");
}

TEST_F(ProjectCommands, GetProjectOfAnUnknownIdIsNotFoundAndUnreadableListsReadEmpty) {
  // Not a default-looking profile, which the page would show as if it were a project.
  EXPECT_EQ(error("get_project", {{"projectId", "nope"}}), "项目不存在");
  // Written with SQL to put unreadable text in the column: no JSON at all, an array of numbers, a
  // valid array with text after it, and an object. Each must read as an empty list instead of
  // failing the command, and the readable competitors list beside it must survive.
  for (const char* stored : {"not json", "[1,2]", "[\"a\"] x", "{\"a\":1}"}) {
    pool.execute("UPDATE projects SET aliases = ?, competitors = '[\"c\"]' WHERE id = 'default'", stored);
    json p = ok("get_project", {{"projectId", "default"}});
    EXPECT_EQ(p["aliases"], json::array()) << stored;
    EXPECT_EQ(p["competitors"], json::array({"c"}));
  }
}

TEST_F(ProjectCommands, UpdateStoresWhatWasCheckedAndCreatesUnknownIds) {
  // The blank name falls back to the trimmed brand name, giving Acme. In the lists, blank entries
  // are dropped, but the rest are kept as sent: the repeated AC stays twice and " A c " keeps its
  // outer spaces. Website and description are trimmed.
  ok("update_project", update_args("default", {{"name", "  "},
                                               {"brandName", "  Acme  "},
                                               {"aliases", {"AC", "", "  ", "AC", " A c "}},
                                               {"competitors", {"\u3000", "Rival"}},
                                               {"website", "  "},
                                               {"description", " about \n"}}));
  EXPECT_EQ(scalar(pool,
                   "SELECT name || '|' || brand_name || '|' || aliases || '|' || competitors || '|' || website || '|' "
                   "|| description FROM projects WHERE id = 'default'"),
            "Acme|Acme|[\"AC\",\"AC\",\" A c \"]|[\"Rival\"]||about");

  struct Bad {
    json overrides;
    std::string says;
  } bad[] = {
      {{{"brandName", " \u3000"}}, "品牌名不能为空"},
      {{{"website", "example.com"}}, "官网地址无效：请填写形如 https://www.example.com 的网址，或留空"},
      {{{"website", "https://www."}}, "官网地址无效：请填写形如 https://www.example.com 的网址，或留空"},
      {{{"aliases", {"ok", 3}}}, "invalid args `aliases` for command `update_project`: invalid type: integer `3`, "
                                 "expected a string"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(error("update_project", update_args("default", b.overrides)), b.says) << b.overrides.dump();
  }
  EXPECT_EQ(scalar(pool, "SELECT name FROM projects WHERE id = 'default'"), "Acme");

  // Updating an unknown id creates the project under that id, but unlike create_project it seeds
  // no automation task.
  ok("update_project", update_args("chosen-id", {{"name", "Chosen"}}));
  EXPECT_EQ(ok("get_project", {{"projectId", "chosen-id"}})["name"], "Chosen");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM automation_tasks WHERE project_id = 'chosen-id'"), 0);
}

TEST_F(ProjectCommands, ChangingTheWebsiteToAnotherDomainNeedsProvenOwnership) {
  const std::string refused =
      "站点 shop.example.com 未通过所有权验证——请先在「官网体检」页完成文件验证（下载验证文件 → 上传到站点根目录 → "
      "在线验证）";
  EXPECT_EQ(error("update_project", update_args("default", {{"website", "https://shop.example.com/a"}})), refused);
  // This row has a token but no verified_at, the state before a check has succeeded, so the same
  // update must still be refused.
  pool.execute(
      "INSERT INTO site_verifications (id, domain, token, created_at) VALUES ('u', 'shop.example.com', 't', 1)");
  EXPECT_EQ(error("update_project", update_args("default", {{"website", "https://shop.example.com/a"}})), refused);
  EXPECT_EQ(scalar(pool, "SELECT website FROM projects WHERE id = 'default'"), "");

  verify_domain("example.com");
  ok("update_project", update_args("default", {{"website", " https://www.Example.com/x "}}));
  EXPECT_EQ(scalar(pool, "SELECT website FROM projects WHERE id = 'default'"), "https://www.Example.com/x");

  // Same domain in another spelling: no check, even with the proof gone.
  pool.execute("DELETE FROM site_verifications");
  for (const char* same : {"http://EXAMPLE.com/other", "https://www.www.example.com", "https://example.com:8443/"}) {
    ok("update_project", update_args("default", {{"website", same}}));
  }
  EXPECT_NE(error("update_project", update_args("default", {{"website", "https://other.test"}})).find("other.test"),
            std::string::npos);
  // Clearing the address needs no proof, although the verification rows are gone.
  ok("update_project", update_args("default", {{"website", ""}}));
  EXPECT_EQ(scalar(pool, "SELECT website FROM projects WHERE id = 'default'"), "");
}

TEST_F(ProjectCommands, DeleteCascadesAndNeverRemovesTheLastProject) {
  // Builds a chain below the project: the snapshot points to a run and a question, and the
  // analysis points to the snapshot. Deleting the project has to reach rows that are linked to it
  // only through others.
  std::string id = ok("create_project", {{"name", "Gone"}, {"brandName", "Gone"}});
  ok("add_question", {{"projectId", id}, {"question", "Q?"}});
  std::string qid = scalar(pool, "SELECT id FROM question_pool WHERE project_id = ?", id);
  pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('r1', ?, 'kimi', 'm', 1)",
               id);
  pool.execute(
      "INSERT INTO answer_snapshots (id, run_id, question_id, content, created_at) VALUES ('s1', 'r1', ?, 'A', 1)", qid);
  pool.execute("INSERT INTO analysis_results (id, snapshot_id, created_at) VALUES ('a1', 's1', 1)");

  EXPECT_EQ(error("delete_project", {{"projectId", "no-such-project"}}), "项目不存在");
  EXPECT_EQ(ok("delete_project", {{"projectId", id}}), nullptr);
  // These tables carry project_id themselves; the automation_tasks row is the one create_project
  // seeded.
  for (const char* table : {"question_pool", "probe_runs", "automation_tasks"}) {
    EXPECT_EQ(count(pool, std::string("SELECT COUNT(*) FROM ") + table + " WHERE project_id = ?", id), 0) << table;
  }
  // Counted without a filter, because the test put just one row in each of these two tables.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM answer_snapshots"), 0);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM analysis_results"), 0);

  EXPECT_EQ(error("delete_project", {{"projectId", "default"}}), "至少保留一个项目");
  // With a single project left, an unknown id is still reported as not found, so that answer takes
  // precedence over the rule about the last project.
  EXPECT_EQ(error("delete_project", {{"projectId", "no-such-project"}}), "项目不存在");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(ProjectCommands, OversizedTextsAreRefusedWithAClearMessage) {
  // The name is one character over its limit of 200; the address has 20 + 2100 = 2120 characters,
  // over the 2048 allowed.
  const std::string name(201, 'n'), address = "https://example.com/" + std::string(2100, 'a');
  // 10 << 20 is 10,485,760 bytes, about ten times the limit on a whole request.
  const std::string huge(10u << 20, 'x');
  const json project = {{"projectId", "default"}, {"name", "P"},    {"brandName", "B"},      {"aliases", json::array()},
                        {"competitors", json::array()}, {"website", ""}, {"description", ""}};
  // Changes one key in a copy of a valid project, so the refusal can come only from that field.
  auto with = [&](const char* key, json value) {
    json p = project;
    p[key] = std::move(value);
    return p;
  };
  struct Case {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      // A body this large is refused before its text is read.
      {"create_project", {{"name", huge}, {"brandName", "B"}}, "请求过大（上限 1 MB）"},
      {"create_project", {{"name", "P"}, {"brandName", name}}, "品牌名过长（最多 200 个字符）"},
      {"update_project", with("name", name), "项目名过长（最多 200 个字符）"},
      {"update_project", with("aliases", json::array({"ok", name})), "名称过长（最多 200 个字符）"},
      {"update_project", with("description", std::string(20001, 'd')), "业务描述过长（最多 20000 个字符）"},
      {"add_question", {{"projectId", "default"}, {"question", std::string(2001, 'q')}}, "问题过长（最多 2000 个字符）"},
      {"set_webhook_settings", {{"url", address}, {"enabled", true}}, "webhook 地址过长（最多 2048 个字符）"},
      {"set_white_label_settings", {{"name", name}, {"footer", ""}}, "白标名称过长（最多 200 个字符）"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.message) << c.command;
  // A name of exactly the limit in CJK characters (three bytes each) is fine.
  std::string cjk;
  // 200 characters make 600 bytes here, so a limit that counted bytes would refuse this name.
  for (int i = 0; i < 200; ++i) cjk += "名";
  EXPECT_EQ(ok("create_project", {{"name", cjk}, {"brandName", "B"}}).is_string(), true);
  // The default project and the CJK one: the refused create calls stored nothing.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 2);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 0);
}

// A name holding a control, zero-width or bidi character never matches an answer or shows other than
// it is stored: every name field refuses one, naming the field and the character, and stores nothing.
TEST_F(ProjectCommands, NamesWithHiddenCharactersAreRefusedByField) {
  auto with = [&](const char* key, json value) { return update_args("default", {{key, std::move(value)}}); };
  // The message gives the code point as four upper-case hex digits, so a tab is 0009.
  auto says = [](const std::string& field, const char* code) {
    return field + "含有不可见字符 U+" + code + "（控制字符、零宽字符或文字方向控制符），请删除后重试";
  };
  struct Case {
    const char* command;
    json args;
    std::string message;
  } cases[] = {
      {"create_project", {{"name", "P"}, {"brandName", "A\u200BBC"}}, says("品牌名", "200B")},
      {"create_project", {{"name", "项\u202E目"}, {"brandName", "B"}}, says("项目名", "202E")},
      {"update_project", with("brandName", "AB\u2066C"), says("品牌名", "2066")},
      {"update_project", with("name", std::string("P\0", 2)), says("项目名", "0000")},
      {"update_project", with("name", "P\x7F"), says("项目名", "007F")},
      {"update_project", with("aliases", json::array({"ok", "A\tB"})), says("第 2 个别名", "0009")},
      {"update_project", with("competitors", json::array({"X\uFEFF"})), says("第 1 个竞品名", "FEFF")},
      {"update_project", with("competitors", json::array({"Y\u200D"})), says("第 1 个竞品名", "200D")},
      {"set_white_label_settings", {{"name", "代理\u202A商"}, {"footer", ""}}, says("白标名称", "202A")},
  };
  // No WHERE is needed while default is the only project; joining the columns lets one comparison
  // show that no refused call changed any of them.
  const std::string before = scalar(pool, "SELECT name || brand_name || aliases || competitors FROM projects");
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.message) << c.command << " " << c.args.dump();
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(scalar(pool, "SELECT name || brand_name || aliases || competitors FROM projects"), before);
  EXPECT_EQ(ok("get_white_label_settings")["name"], "");

  // Line breaks and tabs at the ends are white space and trimmed; inside a text field they stay allowed.
  ok("update_project", update_args("default", {{"brandName", "\tABC\n"}, {"description", "多行\n描述\t可以"}}));
  EXPECT_EQ(scalar(pool, "SELECT brand_name || '|' || description FROM projects"), "ABC|多行\n描述\t可以");
  ok("set_white_label_settings", {{"name", " 代理商\n"}, {"footer", "第一行\n第二行"}});
  EXPECT_EQ(ok("get_white_label_settings")["name"], "代理商");
}

// Each delete is valid alone while two projects exist. If the count check and the delete were
// separate steps, both calls could see two projects and leave none.
TEST_F(ProjectCommands, TwoDeletesAtOnceLeaveOneProject) {
  // One run may miss the overlap, so the race is repeated; each round adds a project to the one
  // that survived the last.
  for (int round = 0; round < 10; ++round) {
    std::string other = ok("create_project", {{"name", "P"}, {"brandName", "B"}});
    // Looked up because either project may have survived the previous round, so it need not be
    // default.
    std::string first = scalar(pool, "SELECT id FROM projects WHERE id != ?", other);
    std::atomic<int> succeeded{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const std::string& id : {first, other}) {
      // The id is captured by value, since the list the loop walks is gone before the threads are
      // joined.
      threads.emplace_back([&, id] {
        while (!go) std::this_thread::yield();
        auto answer = call("delete_project", {{"projectId", id}});
        if (answer.status == 200) {
          ++succeeded;
        } else {
          // The losing call must get the last-project message; a database error or a not-found
          // answer would fail here.
          EXPECT_EQ(answer.body, "至少保留一个项目");
        }
      });
    }
    // Both threads spin on this flag, so neither sends its request before both have been created.
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), 1);
    // Stops the test if it fails, because the next round depends on starting with exactly one
    // project.
    ASSERT_EQ(count(pool, "SELECT COUNT(*) FROM projects"), 1);
  }
}

}  // namespace
