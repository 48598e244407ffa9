// Drafts and the lint history through a real bridge over a database made by the program's start-up:
// values stored as given, limits bound unchanged, finding counts over reports of every shape, and
// history commands that never reach rows of another kind or project.

#include <fmt/format.h>

#include "database/pool.h"
#include "projects/project_bridge.h"

namespace {

using namespace veltora;
using nlohmann::json;

// Drives the draft and lint-history commands, which share the table cf_drafts: a history entry is
// a draft whose kind is lint_check. The tests create rows through save, which returns the new id,
// and move them in time with set_created when the order must not depend on how fast the test runs.
// They then compare the listings, single entries and deletes that the bridge returns.
class DraftCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  DraftCommands() : ProjectBridgeTest({content_factory_commands()}) {}

  // The defaults make a minimal draft, so a test names only what it cares about. History tests
  // must pass lint_check as the kind, or the row will not show up in the history commands.
  std::string save(const std::string& project, const std::string& title, const std::string& kind,
                   const std::string& lint = "{}", const std::string& body = "正文", int64_t words = 0) {
    const json id = ok("cf_save_draft", {{"projectId", project},
                                         {"topicTitle", title},
                                         {"topicKind", kind},
                                         {"providerId", ""},
                                         {"body", body},
                                         {"lintJson", lint},
                                         {"wordCount", words}});
    EXPECT_TRUE(id.is_string()) << id.dump();
    // Returns an empty id when the reply is not a string. The failure is already recorded above,
    // and get would throw on another type.
    return id.is_string() ? id.get<std::string>() : "";
  }
  // Writes created_at directly, as the save command takes no time. The text must keep the stored
  // form YYYY-MM-DD HH:MM:SS to sort correctly beside other rows.
  void set_created(const std::string& id, const std::string& when) {
    pool.acquire()->execute("UPDATE cf_drafts SET created_at = ? WHERE id = ?", when, id);
  }
  // Collects one text member per item in list order. The key is passed in because drafts call it
  // topicTitle and history entries call it title.
  static std::vector<std::string> titles(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.at(key).get<std::string>());
    return out;
  }
};

// Empty title, empty body and a lint report that is not JSON are stored as they are. Saving does
// not judge its input beyond the argument types.
TEST_F(DraftCommands, SavesExactlyWhatIsGiven) {
  const std::string a = save("p1", "", "scenario", "not json {", "", 7);
  // Identical arguments must give a second row with its own id, not an update of the first.
  const std::string b = save("p1", "", "scenario", "not json {", "", 7);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);

  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT topic_title, topic_kind, provider_id, body, lint_report, word_count, created_at FROM cf_drafts "
      "WHERE id = ?");
  // Parameters are numbered from 1, while the result columns below are numbered from 0:
  // lint_report is column 4 and word_count column 5.
  st.bind(1, a);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "");
  EXPECT_EQ(st.text(1), "scenario");
  EXPECT_EQ(st.text(3), "");
  EXPECT_EQ(st.text(4), "not json {");
  EXPECT_EQ(st.int64(5), 7);
  EXPECT_EQ(st.text(6).size(), 19u);  // YYYY-MM-DD HH:MM:SS

  const json listed = ok("cf_list_drafts", {{"projectId", "p1"}});
  // Fatal on purpose, as the lines below index into the list.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("id"), b);  // same second: the later row first
  EXPECT_EQ(listed[0].at("topicKind"), "scenario");
  EXPECT_EQ(listed[0].at("providerId"), "");
  EXPECT_EQ(listed[0].at("wordCount"), 7);
  EXPECT_TRUE(listed[0].at("createdAt").is_string());
  // The listing gives a summary. The text of a draft is not part of it.
  EXPECT_FALSE(listed[0].contains("body"));
  EXPECT_EQ(ok("cf_list_drafts", {{"projectId", "p2"}}), json::array());

  // Bridge refusals: a fractional word count, a limit given as text.
  json args = {{"projectId", "p1"}, {"topicTitle", "t"}, {"topicKind", "k"}, {"providerId", ""},
               {"body", ""},        {"lintJson", "{}"},  {"wordCount", 1.5}};
  // 1.5 must be refused, not cut to 1.
  EXPECT_NE(error("cf_save_draft", args), "");
  EXPECT_NE(error("cf_list_drafts", {{"projectId", "p1"}, {"limit", "5"}}), "");
}

TEST_F(DraftCommands, ListsNewestFirstWithTheLimitBoundAsGiven) {
  // Creation times run against insertion order, so the order comes from created_at.
  std::vector<std::string> ids;
  // Five rows more than the default limit of 20, so the cut is visible. Row i gets second 59 - i:
  // d00 is stamped :59 and d24 :35, which makes the first insert the newest.
  for (int i = 0; i < 25; ++i) {
    const std::string kind = i == 3 ? "lint_check" : "scenario";
    ids.push_back(save("p", fmt::format("d{:02}", i), kind));
    set_created(ids.back(), fmt::format("2026-01-01 00:00:{:02}", 59 - i));
  }
  const json listed = ok("cf_list_drafts", {{"projectId", "p"}});
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front().at("topicTitle"), "d00");
  EXPECT_EQ(listed.back().at("topicTitle"), "d19");
  // With this order, index 3 is d03, the one row saved with the history kind.
  EXPECT_EQ(listed[3].at("topicKind"), "lint_check");  // history rows are drafts too

  struct Case {
    json limit;
    size_t count;
  };
  // A null limit means the default of 20, while 0 really returns nothing. A negative limit is not
  // rejected or clamped: -1 returns all 25 rows.
  for (const Case& c : {Case{nullptr, 20}, Case{0, 0}, Case{-1, 25}, Case{3, 3}}) {
    EXPECT_EQ(ok("cf_list_drafts", {{"projectId", "p"}, {"limit", c.limit}}).size(), c.count) << c.limit;
  }
}

// Counting must cope with whatever text a report column holds. A report it cannot use gives 0 and
// 0, and the entry still appears in the list.
TEST_F(DraftCommands, HistoryCountsFindingsOfEveryShape) {
  struct Case {
    const char* what;
    std::string report;
    int hard;
    int warn;
  };
  // Five severities in the first case give 2 and 2, so one of them counts as neither. Matching is
  // case-sensitive. Within a findings array, an element of the wrong shape is skipped without
  // spoiling the rest: in the third case only the last element counts.
  const Case cases[] = {
      {"one of each",
       R"({"findings":[{"severity":"HARD"},{"severity":"BUSINESS"},{"severity":"MEDIUM"},{"severity":"SOFT"},)"
       R"({"severity":"WARN"}],"score":60})",
       2, 2},
      {"lower case", R"({"findings":[{"severity":"hard"},{"severity":"warn"}]})", 0, 0},
      {"numbers and other shapes", R"({"findings":[{"severity":1},"HARD",["WARN"],{"level":"HARD"},{"severity":"WARN"}]})",
       0, 1},
      {"findings missing", R"({"score":100})", 0, 0},
      {"findings not an array", R"({"findings":{"severity":"HARD"}})", 0, 0},
      {"column default", "{}", 0, 0},
      {"not JSON", "{\"findings\":[{\"severity\":\"HARD\"}", 0, 0},
      {"an array", R"([{"severity":"HARD"}])", 0, 0},
  };
  // Separate seconds, :00 to :07, fix the order without relying on a tie-break.
  int second = 0;
  for (const Case& c : cases) {
    const std::string id = save("p", c.what, "lint_check", c.report, "", 12);
    set_created(id, fmt::format("2026-02-01 00:00:{:02}", second++));
  }
  const json listed = ok("cf_list_lint_history", {{"projectId", "p"}});
  ASSERT_EQ(listed.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The list runs backwards against the table: with eight cases, case 0 is at index 7 and case 7
    // at index 0.
    const json& item = listed[std::size(cases) - 1 - i];  // newest first
    const Case& c = cases[i];
    EXPECT_EQ(item.at("title"), c.what);
    EXPECT_EQ(item.at("hardCount"), c.hard) << c.what;
    EXPECT_EQ(item.at("warnCount"), c.warn) << c.what;
    EXPECT_EQ(item.at("wordCount"), 12);
  }
  // The oldest row is the first case, the only one with a score of 60. A single entry returns its
  // report as parsed JSON under lint, not as text.
  const std::string first_id = listed.back().at("id").get<std::string>();
  const json entry = ok("cf_get_lint_history", {{"projectId", "p"}, {"id", first_id}});
  EXPECT_EQ(entry.at("lint").at("score"), 60);
  EXPECT_EQ(entry.at("body"), "");
  EXPECT_EQ(entry.at("id"), first_id);

  // Case 6 is the report that is not JSON, found at index 8 - 1 - 6 = 1. Opening it gives an empty
  // object in place of an error.
  const std::string broken = listed[std::size(cases) - 1 - 6].at("id").get<std::string>();
  EXPECT_EQ(ok("cf_get_lint_history", {{"projectId", "p"}, {"id", broken}}).at("lint"), json::object());
}

TEST_F(DraftCommands, HistoryLimitAndOrder) {
  // Five more than the history's own default of 50, which differs from the 20 used for drafts. The
  // newest 50 of h00 to h54 end at h05.
  for (int i = 0; i < 55; ++i) save("p", fmt::format("h{:02}", i), "lint_check");
  const json listed = ok("cf_list_lint_history", {{"projectId", "p"}});
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().at("title"), "h54");  // one second: insertion order breaks the tie
  EXPECT_EQ(listed.back().at("title"), "h05");
  EXPECT_EQ(ok("cf_list_lint_history", {{"projectId", "p"}, {"limit", 0}}), json::array());
  EXPECT_EQ(ok("cf_list_lint_history", {{"projectId", "p"}, {"limit", -1}}).size(), 55u);
  EXPECT_EQ(ok("cf_list_lint_history", {{"projectId", "empty"}}), json::array());
}

TEST_F(DraftCommands, HistoryNeverReachesOtherKindsOrProjects) {
  const std::string draft = save("p", "draft", "scenario");
  const std::string foreign = save("q", "other project", "lint_check");
  const std::string mine = save("p", "mine", "lint_check", "{}", "正文内容", 4);

  // Three ids that must look the same from project p: a draft of another kind, an entry of another
  // project and an id that does not exist. Get and delete both answer null.
  for (const std::string& id : {draft, foreign, std::string("no-such-id")}) {
    EXPECT_EQ(ok("cf_get_lint_history", {{"projectId", "p"}, {"id", id}}), nullptr) << id;
    EXPECT_EQ(ok("cf_delete_lint_history", {{"projectId", "p"}, {"id", id}}), nullptr) << id;
  }
  // A delete also returns null when it works, so only these counts show that nothing was removed:
  // p keeps its draft and its entry, and q keeps its one.
  EXPECT_EQ(ok("cf_list_drafts", {{"projectId", "p"}}).size(), 2u);
  EXPECT_EQ(ok("cf_list_lint_history", {{"projectId", "q"}}).size(), 1u);
  EXPECT_EQ(titles(ok("cf_list_lint_history", {{"projectId", "p"}}), "title"), std::vector<std::string>{"mine"});

  const json entry = ok("cf_get_lint_history", {{"projectId", "p"}, {"id", mine}});
  EXPECT_EQ(entry.at("title"), "mine");
  EXPECT_EQ(entry.at("body"), "正文内容");
  EXPECT_EQ(entry.at("lint"), json::object());
  EXPECT_EQ(entry.at("wordCount"), 4);

  EXPECT_EQ(ok("cf_delete_lint_history", {{"projectId", "p"}, {"id", mine}}), nullptr);
  // Deleting an entry that is already gone is not an error.
  EXPECT_EQ(ok("cf_delete_lint_history", {{"projectId", "p"}, {"id", mine}}), nullptr);
  EXPECT_EQ(ok("cf_get_lint_history", {{"projectId", "p"}, {"id", mine}}), nullptr);
  EXPECT_EQ(titles(ok("cf_list_drafts", {{"projectId", "p"}}), "topicTitle"), std::vector<std::string>{"draft"});
  // An unknown id gives null, but leaving the id out is a refused call.
  EXPECT_NE(error("cf_get_lint_history", {{"projectId", "p"}}), "");
}

}  // namespace
