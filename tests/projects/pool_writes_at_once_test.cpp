// Writes into the question pool sent at the same instant through the bridge: every path that keeps a
// text out of the pool when it is there already (add, rename, the text and the spreadsheet import, the
// content factory's topics) checks and writes in one step, so a text released at once by several
// callers is stored once.

#include <latch>
#include <mutex>
#include <thread>

#include "commands/groups.h"
#include "database/db_fixture.h"
#include "project_bridge.h"
#include "support/spreadsheet_fixtures.h"

namespace {

using nlohmann::json;
using veltora::db::test::count;

constexpr const char* kSameQuestion = "问题池已有内容相同的问题（忽略标点/空白差异），请改一下措辞";

class PoolWritesAtOnce : public veltora::testing::ProjectBridgeTest {
 protected:
  PoolWritesAtOnce() : ProjectBridgeTest({veltora::project_commands(), veltora::content_factory_commands()}) {
    // A pool of some size, so each duplicate check reads for a while before its write.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "已有的第 " + std::to_string(i) + " 个问题\n";
    ok("import_questions", {{"projectId", "default"}, {"text", text}});
  }

  // Runs the calls on threads released together; returns their answers in the order given.
  std::vector<veltora::testing::BridgeAnswer> at_once(const std::vector<std::pair<std::string, json>>& calls) {
    std::vector<veltora::testing::BridgeAnswer> answers(calls.size());
    std::latch start(static_cast<std::ptrdiff_t>(calls.size()));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < calls.size(); ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = call(calls[i].first, calls[i].second);
      });
    }
    for (auto& caller : callers) caller.join();
    return answers;
  }

  // Texts the pool holds more than once.
  std::vector<std::string> doubled() {
    std::vector<std::string> out;
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT question FROM question_pool WHERE project_id = 'default' GROUP BY question HAVING COUNT(*) > 1");
    while (st.step()) out.push_back(st.text(0));
    return out;
  }
};

TEST_F(PoolWritesAtOnce, TwoRenamesToOneTextStoreItOnce) {
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const std::string first = "改名前甲 " + std::to_string(round);
    const std::string second = "改名前乙 " + std::to_string(round);
    ok("import_questions", {{"projectId", "default"}, {"text", first + "\n" + second}});
    const auto id_of = [&](const std::string& text) {
      return veltora::db::test::scalar(pool, "SELECT id FROM question_pool WHERE question = ?", text);
    };
    const std::string target = "两个改成同一句 " + std::to_string(round);
    const auto answers = at_once({{"rename_question", {{"id", id_of(first)}, {"question", target}}},
                                  {"rename_question", {{"id", id_of(second)}, {"question", " " + target + "？"}}}});
    int renamed = 0;
    for (const auto& answer : answers) {
      if (answer.status == 200) {
        ++renamed;
      } else {
        EXPECT_EQ(answer.body, kSameQuestion);
      }
    }
    EXPECT_EQ(renamed, 1);
    EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM question_pool WHERE question IN (?, ?)", target, target + "？"), 1);
  }
}

// Each round sends the same questions along several paths at once; each question ends up stored once,
// and the added counts the callers were told sum to the questions stored.
TEST_F(PoolWritesAtOnce, TheSameQuestionsSentAtOnceAreStoredOnce) {
  constexpr int kQuestions = 60;
  enum Path { Text, Sheet, Topics, Add };
  struct Case {
    const char* name;
    std::vector<Path> paths;
  } cases[] = {
      {"two text imports", {Text, Text}},
      {"two spreadsheet imports", {Sheet, Sheet}},
      {"a text import, a spreadsheet import and topics", {Text, Sheet, Topics}},
      {"topics and typed questions", {Topics, Add, Add, Text}},
  };
  int round = 0;
  for (const auto& c : cases) {
    for (int repeat = 0; repeat < 6; ++repeat, ++round) {
      SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(repeat));
      std::vector<std::string> questions;
      std::string text;
      std::vector<veltora::testing::XlsxCell> cells = {{0, 0, "问题"}};
      for (int i = 0; i < kQuestions; ++i) {
        questions.push_back("第 " + std::to_string(round) + " 轮的问题 " + std::to_string(i));
        text += questions.back() + "\n";
        cells.push_back({i + 1, 0, questions.back()});
      }
      const auto sheet = temp() / ("round-" + std::to_string(round) + ".xlsx");
      veltora::testing::write_xlsx_cells(sheet, cells);

      std::vector<std::pair<std::string, json>> calls;
      for (Path path : c.paths) {
        switch (path) {
          case Text:
            calls.push_back({"import_questions", {{"projectId", "default"}, {"text", text}}});
            break;
          case Sheet:
            calls.push_back({"import_questions_excel", {{"projectId", "default"}, {"filePath", sheet.string()}}});
            break;
          case Topics:
            calls.push_back({"cf_add_topics_to_pool", {{"projectId", "default"}, {"questions", questions}}});
            break;
          case Add:
            calls.push_back({"add_question", {{"projectId", "default"}, {"question", questions.front()}}});
            break;
        }
      }
      const auto answers = at_once(calls);
      int64_t told = 0;
      for (size_t i = 0; i < calls.size(); ++i) {
        const auto& answer = answers[i];
        if (c.paths[i] == Add) {
          if (answer.status == 200) {
            ++told;
          } else {
            EXPECT_EQ(answer.body, kSameQuestion);
          }
          continue;
        }
        ASSERT_EQ(answer.status, 200) << calls[i].first << " " << answer.body.dump();
        if (c.paths[i] == Text) told += answer.body.get<int64_t>();
        if (c.paths[i] == Sheet) told += answer.body.at("imported").get<int64_t>();
        if (c.paths[i] == Topics) told += answer.body.at("added").get<int64_t>();
      }
      EXPECT_EQ(doubled(), std::vector<std::string>{});
      const int64_t stored =
          count(pool, "SELECT COUNT(*) FROM question_pool WHERE question LIKE ?", "第 " + std::to_string(round) + " 轮%");
      EXPECT_EQ(stored, kQuestions);
      EXPECT_EQ(told, kQuestions);
    }
  }
}

}  // namespace
