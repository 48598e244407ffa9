/*
 * Checks the repository functions for projects, questions, question groups, brand knowledge and
 * probe runs against a database supplied by RepoDb. Tests seed rows through add_project or raw
 * SQL, call the function with db.pool(), and compare either its return value or what db.scalar
 * reads back from the table. Raw inserts let a test store malformed JSON or equal timestamps on
 * purpose. Much of the coverage concerns fallbacks for missing or unusable data, normalisation of
 * stored texts, and the order in which rows come back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "database/repos/brand_knowledge.h"
#include "database/repos/probe_runs.h"
#include "database/repos/projects.h"
#include "database/repos/question_groups.h"
#include "database/repos/question_pool.h"
#include "repo_fixture.h"

namespace veltora::db {
namespace {

using testing::RepoDb;

TEST(ProjectsRepo, ProfileOfAMissingProjectIsTheDefaultAndStoredTextsComeBackUnchanged) {
  RepoDb db;
  // An unknown id is not an error: the caller gets a profile filled with placeholder names and
  // empty JSON arrays.
  ProjectProfile missing = get_project_profile(db.pool(), "nope");
  EXPECT_EQ(missing.name, "未命名项目");
  EXPECT_EQ(missing.brand_name, "我的品牌");
  EXPECT_EQ(missing.aliases, "[]");
  EXPECT_EQ(missing.competitors, "[]");
  EXPECT_EQ(missing.website, "");
  EXPECT_EQ(missing.description, "");

  // The aliases value is deliberately broken JSON. It must come back byte for byte, which shows
  // that reading a profile neither parses nor repairs the list fields.
  db.pool().execute(
      "INSERT INTO projects (id, name, brand_name, aliases, competitors, website, description, created_at, updated_at) "
      "VALUES ('p', 'N', 'Brand', '[not json', '[\"C\"]', 'https://b.example', 'desc', 1, 1)");
  ProjectProfile p = get_project_profile(db.pool(), "p");
  EXPECT_EQ(p.name, "N");
  EXPECT_EQ(p.brand_name, "Brand");
  EXPECT_EQ(p.aliases, "[not json");
  EXPECT_EQ(p.competitors, "[\"C\"]");
  EXPECT_EQ(p.website, "https://b.example");
  EXPECT_EQ(p.description, "desc");
}

TEST(ProjectsRepo, CompetitorSitesAreAJsonObjectOfStringsOrNothing) {
  using Map = std::map<std::string, std::string>;
  // The result is all or nothing. In the case with A set to a text and B to null, the valid A is
  // dropped too, and so is an object followed by further text. Surrounding whitespace is accepted,
  // and for a repeated key the last value wins.
  const std::pair<std::string, Map> cases[] = {
      {"{}", {}},
      {R"({"A":"a.example","B":"b.example"})", {{"A", "a.example"}, {"B", "b.example"}}},
      {" \t\r\n{\"A\":\"a.example\"}\n ", {{"A", "a.example"}}},
      {R"({"A":"first","A":"second"})", {{"A", "second"}}},
      {R"(["a.example"])", {}},
      {"null", {}},
      {R"({"A":1})", {}},
      {R"({"A":"a","B":null})", {}},
      {R"({"A":"a"} x)", {}},
      {R"({"A":"a"}{})", {}},
      {"not json", {}},
  };
  RepoDb db;
  db.add_project("p");
  // A project that does not exist reads the same as one with no sites.
  EXPECT_TRUE(load_competitor_sites(db.pool(), "missing").empty());
  for (const auto& [stored, want] : cases) {
    db.pool().execute("UPDATE projects SET competitor_sites = ? WHERE id = 'p'", stored);
    EXPECT_EQ(load_competitor_sites(db.pool(), "p"), want) << stored;
  }
}

TEST(ProjectsRepo, StoredNameListsReadAsArraysOfTextsOrNothing) {
  struct Case {
    const char* stored;
    std::vector<std::string> names;
  };
  // Here too one bad element discards the whole list: ["A",1] gives no names, not just A. Entries
  // are not trimmed or filtered, so " A " keeps its spaces and an empty text stays in the result.
  const Case cases[] = {
      {R"(["A","B"])", {"A", "B"}},
      {R"([" A ",""])", {" A ", ""}},  // kept as stored: blank entries are the reader's business
      {R"(["品牌","A"])", {"品牌", "A"}},
      {"[]", {}},
      {"", {}},
      {"[not json", {}},
      {R"("A")", {}},
      {R"({"a":"A"})", {}},
      {R"(["A",1])", {}},  // one element that is not a text empties the list
      {R"(["A",null])", {}},
      {R"([["A"]])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_name_list(c.stored), c.names) << c.stored;
}

TEST(QuestionsRepo, GroupAndTypeAreNormalisedOnInsert) {
  // Thirty characters of three UTF-8 bytes each. The expected result keeps the first 24
  // characters, which are 72 bytes, so the limit counts characters and never cuts through one.
  const std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  const std::string first24 = "一二三四五六七八九十一二三四五六七八九十一二三四";
  // Blank names and the exact label 未分组 become general once outer whitespace is removed, including
  // the ideographic space U+3000. The label followed by more text is an ordinary name and stays.
  const std::pair<std::string, std::string> groups[] = {
      {"", "general"},        {"   ", "general"},         {" 未分组\u3000", "general"}, {"general", "general"},
      {thirty, first24},      {"未分组 A", "未分组 A"}, {"  售后 ", "售后"},
  };
  for (const auto& [group, want] : groups) EXPECT_EQ(normalize_group_name(group), want) << group;

  RepoDb db;
  db.add_project("p");
  // Outer spaces are ignored but letter case is not: "Category" is not recognised and falls back
  // to brand, as the empty type does.
  const std::pair<std::string, std::string> types[] = {
      {"竞品", "competitor"}, {"Category", "brand"}, {" 品类 ", "category"}, {"品类词", "category"},
      {"竞品语境", "competitor"}, {"competitor", "competitor"}, {"", "brand"}, {"brand", "brand"},
  };
  int n = 0;
  for (const auto& [type, want] : types) {
    // The counter makes each question unique, so every case inserts a row of its own. The lookup
    // below uses the same text with its outer spaces, so it finds the row only if the question was
    // stored untrimmed.
    const std::string question = " Q" + std::to_string(n++) + " ";
    // The function asks this callback which questions to add and passes it a set of texts. The
    // test ignores the set and always picks one.
    const auto one = [&](const std::unordered_set<std::string>&) {
      return std::vector<NewQuestion>{{question, type, " 未分组 "}};
    };
    EXPECT_EQ(insert_questions_picked(db.pool(), "p", one), 1u);
    EXPECT_EQ(db.scalar("SELECT question_type || '/' || category || '/' || enabled FROM question_pool WHERE question = '" +
                        question + "'"),
              want + "/general/1")
        << type;
  }
  const auto none = [](const std::unordered_set<std::string>&) { return std::vector<NewQuestion>{}; };
  const auto q = [](const std::unordered_set<std::string>&) { return std::vector<NewQuestion>{{"Q", "brand", ""}}; };
  // An empty pick gives a count of 0 even for an unknown project. Only when there is something to
  // insert does the missing project show, as nullopt, so callers can tell the two apart.
  EXPECT_EQ(insert_questions_picked(db.pool(), "no-such-project", none), 0u);
  EXPECT_EQ(insert_questions_picked(db.pool(), "no-such-project", q), std::nullopt);
}

TEST(QuestionsRepo, FindOrInsertMatchesTheExactText) {
  RepoDb db;
  db.add_project("p");
  db.add_project("other");
  const std::string id = find_or_insert_question(db.pool(), "p", "Which brand?");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(find_or_insert_question(db.pool(), "p", "Which brand?"), id);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM question_pool"), "1");
  EXPECT_EQ(db.scalar("SELECT question_type || '/' || category || '/' || enabled FROM question_pool"),
            "brand/general/1");
  // A trailing space, a different letter case and another project each count as a new question.
  // With the first row that makes the four counted below.
  EXPECT_NE(find_or_insert_question(db.pool(), "p", "Which brand? "), id);
  EXPECT_NE(find_or_insert_question(db.pool(), "p", "which brand?"), id);
  EXPECT_NE(find_or_insert_question(db.pool(), "other", "Which brand?"), id);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM question_pool"), "4");
}

TEST(QuestionsRepo, ConcurrentFindOrInsertOfOneNewTextInsertsOneRow) {
  RepoDb db;
  db.add_project("p");
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves. The end of the block joins them before the ids are read.
  std::vector<std::string> ids(8);
  {
    std::vector<std::jthread> threads;
    for (auto& id : ids) threads.emplace_back([&db, &id] { id = find_or_insert_question(db.pool(), "p", "new?"); });
  }
  // Every caller must receive the id of the single stored row, including those that lost the race
  // to insert it.
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM question_pool"), "1");
}

TEST(QuestionsRepo, ListIncludesDisabledQuestionsInCreationOrder) {
  RepoDb db;
  db.add_project("p");
  db.add_project("other");
  // Row b is inserted before a although it was created later, so returning rows in insertion order
  // would fail. Row x has the earliest time but belongs to another project and must not appear.
  db.pool().execute(
      "INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at, question_type) "
      "VALUES ('b', 'p', 'second', '售后', 0, 20, 20, 'category'), ('a', 'p', 'first', 'general', 1, 10, 10, 'brand'), "
      "('c', 'p', 'third', 'general', 1, 30, 30, 'competitor'), ('x', 'other', 'x', 'general', 1, 5, 5, 'brand')");
  auto rows = list_question_rows(db.pool(), "p");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "b");
  EXPECT_EQ(rows[1].question, "second");
  EXPECT_EQ(rows[1].question_type, "category");
  EXPECT_EQ(rows[1].enabled, 0);
  EXPECT_EQ(rows[1].category, "售后");
  EXPECT_EQ(rows[2].id, "c");
  EXPECT_TRUE(list_question_rows(db.pool(), "none").empty());
}

// Rows stored within one second keep their insertion order, whatever their ids say.
TEST(ProbeRunsRepo, RunIdBatchesCoverTheProjectsRunsInStorageOrder) {
  RepoDb db;
  db.add_project("p");
  db.add_project("other");
  // The times 9, 1, 5, 2 and the ids are both out of order, so sorting by either would change the
  // batches. One id contains a quote, which has to be escaped in the JSON text.
  db.pool().execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES "
                    "('x', 'other', 'kimi', 'm', 1), ('r5', 'p', 'kimi', 'm', 9), ('r1', 'p', 'ark', 'm', 1), "
                    "('r\"q', 'p', 'kimi', 'm', 5), ('r3', 'p', 'qwen', 'm', 2)");
  struct Case {
    const char* project;
    size_t parts;
    std::vector<std::string> batches;
  };
  // Four ids in three parts split as 1, 1 and 2, with the extra one in the last batch. Asking for
  // 9 parts yields four batches and no empty ones, 0 parts acts like 1, and a project without runs
  // still yields a single "[]" batch.
  const Case cases[] = {
      {"p", 1, {R"(["r5","r1","r\"q","r3"])"}},
      {"p", 3, {R"(["r5"])", R"(["r1"])", R"(["r\"q","r3"])"}},
      {"p", 4, {R"(["r5"])", R"(["r1"])", R"(["r\"q"])", R"(["r3"])"}},
      {"p", 9, {R"(["r5"])", R"(["r1"])", R"(["r\"q"])", R"(["r3"])"}},
      {"p", 0, {R"(["r5","r1","r\"q","r3"])"}},
      {"none", 3, {"[]"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_run_id_batches(db.pool(), c.project, c.parts), c.batches) << c.project << " " << c.parts;
  }
}

TEST(ListingRepos, SameSecondRowsComeInInsertionOrder) {
  RepoDb db;
  for (const char* id : {"z", "m", "a"}) db.add_project(id);
  // Gives all three projects the same time, so only the tie-break decides their order. Their ids
  // run backwards through the alphabet, and an ascending sort by id would reverse the expected
  // list.
  db.pool().execute("UPDATE projects SET created_at = 7");
  db.pool().execute(
      "INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES "
      "('q-z', 'a', 'one', 5, 5), ('q-m', 'a', 'two', 5, 5), ('q-a', 'a', 'three', 5, 5)");
  // These ids do ascend, but the names do not: sorting the groups by name would put A first.
  db.pool().execute(
      "INSERT INTO question_groups (id, project_id, name, created_at) VALUES "
      "('g1', 'a', '乙', 5), ('g2', 'a', '甲', 5), ('g3', 'a', 'A', 5)");
  db.pool().execute(
      "INSERT INTO brand_knowledge (id, project_id, category, created_at, updated_at) VALUES "
      "('k-z', 'a', 'FAQ', 5, 5), ('k-m', 'a', 'FAQ', 5, 5), ('k-a', 'a', 'FAQ', 5, 5)");

  std::vector<std::string> projects, questions, knowledge;
  for (const auto& p : list_project_rows(db.pool())) projects.push_back(p.id);
  for (const auto& q : list_question_rows(db.pool(), "a")) questions.push_back(q.id);
  for (const auto& k : list_brand_knowledge(db.pool(), "a")) knowledge.push_back(k.id);
  EXPECT_EQ(projects, (std::vector<std::string>{"z", "m", "a"}));
  EXPECT_EQ(questions, (std::vector<std::string>{"q-z", "q-m", "q-a"}));
  EXPECT_EQ(list_group_names(db.pool(), "a"), (std::vector<std::string>{"乙", "甲", "A"}));
  EXPECT_EQ(knowledge, (std::vector<std::string>{"k-z", "k-m", "k-a"}));
}

TEST(ProbeRunsRepo, FinishOverwritesTotalsAndStampsTheTime) {
  RepoDb db;
  db.add_project("p");
  // Starts with totals, a cost and a finish time already set, so the test can tell replacing from
  // adding: 100 must become 7, not 107.
  db.pool().execute(
      "INSERT INTO probe_runs (id, project_id, provider, model, status, total_tokens_in, total_tokens_out, "
      "estimated_cost, finished_at, created_at) VALUES ('r', 'p', 'qwen', 'm', 'running', 100, 200, 9.5, 1, 1)");
  const int64_t before = unix_now();
  // UINT64_MAX does not fit SQLite's signed 64-bit integer. The stored value is capped at
  // 9223372036854775807 and does not wrap to a negative number.
  finish_probe_run(db.pool(), "r", "completed", 7, UINT64_MAX, 0.25);
  EXPECT_EQ(db.scalar("SELECT status || '/' || total_tokens_in || '/' || total_tokens_out || '/' || estimated_cost "
                      "FROM probe_runs"),
            "completed/7/9223372036854775807/0.25");
  // The seeded finish time was 1, so a value no earlier than the clock reading taken before the
  // call proves it was stamped again.
  EXPECT_GE(std::stoll(db.scalar("SELECT finished_at FROM probe_runs")), before);
  // Finishing an unknown run is silently accepted, and the count below shows that it does not
  // create a row.
  EXPECT_NO_THROW(finish_probe_run(db.pool(), "missing", "failed", 0, 0, 0));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM probe_runs"), "1");
}

}  // namespace
}  // namespace veltora::db
