// Question-pool and group commands through the bridge.

#include "core/json_util.h"
#include "database/db_fixture.h"
#include "project_bridge.h"

namespace {

using nlohmann::json;
using veltora::db::test::count;
using veltora::db::test::scalar;

// Runs against the bridge of the base fixture: `ok` returns the result of a command that succeeds,
// `error` the text of one that is refused. `pool` reaches the same database directly, so a test
// can check the raw columns or plant rows that the commands would not write.
class QuestionCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  json questions() { return ok("list_questions", {{"projectId", "default"}}); }
  // Adds one question and returns its id.
  std::string add(const std::string& text, json extra = json::object()) {
    // `update` lets the keys of `extra` win over these two, so a caller can add optional arguments
    // or replace the basic ones.
    json args = {{"projectId", "default"}, {"question", text}};
    args.update(extra);
    ok("add_question", args);
    // The id comes from the last listed item, not from the command's answer. This needs the list
    // to put the newest question last; with another order the tests would work on the wrong row.
    return questions().back()["id"];
  }
  // Reads the raw column, past any mapping the list applies; a question's group, for example, sits
  // in `category`. The column name is joined into the SQL because only values can be bound, so
  // pass literals here.
  std::string stored(const std::string& id, const std::string& column) {
    return scalar(pool, "SELECT " + column + " FROM question_pool WHERE id = ?", id);
  }
};

TEST_F(QuestionCommands, AddStoresTrimmedTextWithDefaultsAndNormalisedTypeAndGroup) {
  EXPECT_EQ(questions(), json::array());
  // Thirty characters of three UTF-8 bytes each. The limit counts characters, not bytes: 24 of
  // them are kept, which is the 72-byte prefix expected in the last case.
  std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // A missing or null type gives "category", but an empty or unrecognised one gives "brand". Type
  // names are matched by case, so "Category" also ends as "brand". A missing or null group and the
  // label 未分组 are all stored as "general".
  struct Case {
    json extra;
    std::string type, group;
  } cases[] = {
      {json::object(), "category", "general"},
      {{{"questionType", nullptr}, {"group", nullptr}}, "category", "general"},
      {{{"questionType", ""}}, "brand", "general"},
      {{{"questionType", "竞品语境"}, {"group", " 未分组\u3000"}}, "competitor", "general"},
      {{{"questionType", "Category"}, {"group", "  竞品对比 "}}, "brand", "竞品对比"},
      {{{"group", "general"}}, "category", "general"},
      {{{"group", thirty}}, "category", thirty.substr(0, 24 * 3)},
  };
  for (const auto& c : cases) {
    // Putting the arguments into the text makes each question different in letters, not just
    // punctuation; otherwise the duplicate check would refuse the later cases. The outer
    // ideographic and plain spaces must be trimmed away.
    std::string id = add("\u3000 问题 " + c.extra.dump() + " ", c.extra);
    json item = questions().back();
    EXPECT_EQ(item, json({{"id", id},
                          {"question", "问题 " + c.extra.dump()},
                          {"questionType", c.type},
                          {"enabled", true},
                          {"group", c.group}}));
  }
  EXPECT_EQ(questions().size(), std::size(cases));
}

// The list is written as text directly: it must read exactly as the compact writing of its value.
TEST_F(QuestionCommands, ListIsTheCompactWritingOfItsValue) {
  EXPECT_EQ(ok_text("list_questions", {{"projectId", "default"}}), "[]");
  add("引号\"与反斜杠\\", {{"group", "分组"}, {"questionType", "brand"}});
  // Written straight to the table, since the row needs a byte that is not valid UTF-8, a tab and a
  // disabled state. It is expected second in the list, which fits both its late insertion and its
  // far-future times.
  pool.execute(
      "INSERT INTO question_pool (id, project_id, question, category, question_type, enabled, created_at, updated_at) "
      "VALUES ('bad', 'default', ?, 'general', 'competitor', 0, 9999999999, 9999999999)",
      std::string("坏\xff\t字"));  // stored before tabs were refused
  const std::string text = ok_text("list_questions", {{"projectId", "default"}});
  const json value = json::parse(text);
  // Equality is on the text, so spacing and escapes count, and so does key order: the parsed value
  // holds its keys sorted by name, and the directly written list has to use that same order.
  EXPECT_EQ(text, veltora::dump_compact(value));
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0]["question"], "引号\"与反斜杠\\");
  EXPECT_EQ(value[0]["group"], "分组");
  EXPECT_EQ(value[0]["enabled"], true);
  // The stray 0xFF byte is listed as U+FFFD, which keeps the answer valid JSON, while the tab
  // survives as part of the text.
  EXPECT_EQ(value[1], (json{{"id", "bad"}, {"question", "坏\uFFFD\t字"}, {"questionType", "competitor"}, {"enabled", false},
                            {"group", "general"}}));
}

TEST_F(QuestionCommands, RenameChecksInOrderAndComparesLettersAndDigitsOnly) {
  std::string a = add("iPhone 15 怎么样？");
  std::string b = add("华为手机好吗");
  // Blank text is reported before an unknown id, as the second case shows. For duplicates, "iPhone
  // 15 怎么样？" and "IPHONE15怎么样" both come down to the same letters and digits once case, spaces and
  // punctuation are dropped.
  struct Case {
    std::string id, text, says;
  } cases[] = {
      {a, " \u3000 ", "问题不能为空"},
      {"nope", "  ", "问题不能为空"},
      {a, "？！…", "问题至少需要包含文字或数字"},
      {"nope", "valid text", "问题不存在"},
      {a, "华为手机好吗？", "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞"},
      {b, "IPHONE15怎么样", "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("rename_question", {{"id", c.id}, {"question", c.text}}), c.says) << c.text;
  EXPECT_EQ(stored(a, "question"), "iPhone 15 怎么样？");

  // Its own text in other spelling is no duplicate; the stored text is trimmed.
  ok("rename_question", {{"id", a}, {"question", "\u3000iphone15 怎么样 "}});
  // The spelling typed by the user is stored, not the reduced form used for comparing: the inner
  // space stays and only the ends are trimmed.
  EXPECT_EQ(stored(a, "question"), "iphone15 怎么样");
}

// Adding refuses what renaming refuses, with the same texts, and stores nothing then.
TEST_F(QuestionCommands, AddRefusesBlankWordlessAndDuplicateTexts) {
  add("iPhone 15 怎么样？");
  const std::string duplicate = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";
  struct Case {
    std::string text, says;
  } cases[] = {
      {"  ", "问题不能为空"},
      {" \u3000\t", "问题不能为空"},
      {"？！…", "问题至少需要包含文字或数字"},
      {"iPhone 15 怎么样？", duplicate},
      {" IPHONE15怎么样 ", duplicate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("add_question", {{"projectId", "default"}, {"question", c.text}}), c.says) << c.text;
  }
  // The same text in another project is no duplicate.
  const std::string other = ok("create_project", {{"name", "P"}, {"brandName", "B"}});
  ok("add_question", {{"projectId", other}, {"question", "iPhone 15 怎么样？"}});
  // One row for each project; none of the five refused texts left a row behind.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 2);
}

// Group names that would show other than stored are refused wherever a group is written.
TEST_F(QuestionCommands, GroupNamesWithHiddenCharactersAreRefused) {
  const std::string id = add("Q1");
  // The zero-width space sits inside the name, where trimming cannot remove it, and the refusal
  // names its code point so the user can find it.
  const std::string zero_width = "竞品\u200B对比";
  const std::string says = "分组名含有不可见字符 U+200B（控制字符、零宽字符或文字方向控制符），请删除后重试";
  EXPECT_EQ(error("add_question", {{"projectId", "default"}, {"question", "Q2"}, {"group", zero_width}}), says);
  EXPECT_EQ(error("set_question_group", {{"id", id}, {"group", zero_width}}), says);
  EXPECT_EQ(error("add_question_group", {{"projectId", "default"}, {"name", zero_width}}), says);
  EXPECT_EQ(error("import_questions", {{"projectId", "default"}, {"text", "Q3"}, {"group", zero_width}}), says);
  EXPECT_EQ(error("add_question_group", {{"projectId", "default"}, {"name", "A\u202EB"}}),
            "分组名含有不可见字符 U+202E（控制字符、零宽字符或文字方向控制符），请删除后重试");
  // Q2 and Q3 were acceptable texts, so a count of one shows that a bad group stops the whole add
  // or import, not just the group.
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool"), 1);
  EXPECT_EQ(stored(id, "category"), "general");
  EXPECT_EQ(ok("list_question_groups", {{"projectId", "default"}}), json::array());
  // White space around a name is trimmed as before, not refused.
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", "\t对比\n"}}), true);
}

TEST_F(QuestionCommands, TypeGroupEnabledAndDelete) {
  std::string id = add("Q1");
  ok("set_question_type", {{"id", id}, {"questionType", " 品类 "}});
  EXPECT_EQ(stored(id, "question_type"), "category");
  ok("set_question_type", {{"id", id}, {"questionType", "Competitor"}});
  // "Competitor" is not a known spelling because of its capital letter, so it falls back to
  // "brand" instead of being refused.
  EXPECT_EQ(stored(id, "question_type"), "brand");
  ok("set_question_group", {{"id", id}, {"group", " 未分组 "}});
  EXPECT_EQ(stored(id, "category"), "general");
  ok("set_question_group", {{"id", id}, {"group", " G1 "}});
  EXPECT_EQ(stored(id, "category"), "G1");
  ok("set_question_enabled", {{"id", id}, {"enabled", false}});
  EXPECT_EQ(questions()[0]["enabled"], false);
  // A stored 2 lists as disabled; a plain non-zero test would wrongly show it as enabled.
  pool.execute("UPDATE question_pool SET enabled = 2 WHERE id = ?", id);
  EXPECT_EQ(questions()[0]["enabled"], false);

  // Unknown ids change nothing and are no error.
  for (const char* name : {"set_question_type", "set_question_group", "set_question_enabled", "delete_question"}) {
    // One argument set serves all four commands, so each must also tolerate keys meant for the
    // others.
    json args = {{"id", "nope"}, {"questionType", "brand"}, {"group", "x"}, {"enabled", true}};
    EXPECT_EQ(ok(name, args), nullptr) << name;
  }
  // The text "false" is refused, not converted to a boolean.
  EXPECT_NE(error("set_question_enabled", {{"id", id}, {"enabled", "false"}}).find("invalid args `enabled`"),
            std::string::npos);

  // Deleting a question keeps its answers.
  pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('r', 'default', 'p', 'm', 1)");
  pool.execute("INSERT INTO answer_snapshots (id, run_id, question_id, content, created_at) VALUES ('s', 'r', ?, 'A', 1)",
               id);
  ok("delete_question", {{"id", id}});
  EXPECT_EQ(questions(), json::array());
  // The answer row must still exist with its link cleared. COALESCE turns SQL NULL into text that
  // can be compared.
  EXPECT_EQ(scalar(pool, "SELECT COALESCE(question_id, 'null') FROM answer_snapshots WHERE id = 's'"), "null");
}

TEST_F(QuestionCommands, GroupsListCreatedFirstThenCarriedNames) {
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", "  Created "}}), true);
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", "Created"}}), false);
  // Both names start with the same 24 letters, a to x. Cut to that length they are equal, so the
  // second add returns false.
  std::string long_a = "abcdefghijklmnopqrstuvwxAAA", long_b = "abcdefghijklmnopqrstuvwxBBB";
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", long_a}}), true);
  EXPECT_EQ(ok("add_question_group", {{"projectId", "default"}, {"name", long_b}}), false);
  for (const char* reserved : {"", "   ", "未分组", " 未分组 ", "general"}) {
    EXPECT_EQ(error("add_question_group", {{"projectId", "default"}, {"name", reserved}}),
              "「未分组」是系统保留名，请换一个分组名")
        << reserved;
  }
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_groups"), 2);

  // "Carried" exists only on this question and was never created as a group. The list shows
  // created groups first, adds such names after them, leaves out "general" and does not repeat
  // "Created".
  std::string carried = add("Q carried", {{"group", "Carried"}});
  add("Q created", {{"group", "Created"}});
  add("Q general");
  EXPECT_EQ(ok("list_question_groups", {{"projectId", "default"}}),
            json({"Created", "abcdefghijklmnopqrstuvwx", "Carried"}));
  ok("delete_question", {{"id", carried}});
  EXPECT_EQ(ok("list_question_groups", {{"projectId", "default"}}), json({"Created", "abcdefghijklmnopqrstuvwx"}));

  // The result is the number of questions removed, here "Q created" and "Q general". Created
  // groups outlive them, while a carried name goes with its last question.
  EXPECT_EQ(ok("clear_questions", {{"projectId", "default"}}), 2);
  EXPECT_EQ(ok("clear_questions", {{"projectId", "default"}}), 0);
  EXPECT_EQ(ok("list_question_groups", {{"projectId", "default"}}), json({"Created", "abcdefghijklmnopqrstuvwx"}));
}

TEST_F(QuestionCommands, PausingAGroupMatchesItsNameExactly) {
  add("in general");
  add("also general");
  std::string empty_cat = add("empty category");
  add("in G", {{"group", "G"}});
  pool.execute("UPDATE question_pool SET category = '' WHERE id = ?", empty_cat);
  // A null group covers "general" and the empty category, hence 3, but the name "general" matches
  // only its own two rows. " G " is not trimmed here, unlike when a group is written, so it
  // matches nothing.
  struct Case {
    json group;
    bool enabled;
    int64_t changed;
  } cases[] = {
      {nullptr, false, 3},
      {"general", true, 2},
      {" G ", false, 0},
      {"G", false, 1},
      {"nothing", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("set_question_group_enabled", {{"projectId", "default"}, {"group", c.group}, {"enabled", c.enabled}}),
              c.changed)
        << c.group.dump();
  }
  // A missing group acts like null. Two of the three rows were already enabled, so the count is of
  // rows matched, not of rows whose value differs.
  EXPECT_EQ(ok("set_question_group_enabled", {{"projectId", "default"}, {"enabled", true}}), 3);
}

}  // namespace
