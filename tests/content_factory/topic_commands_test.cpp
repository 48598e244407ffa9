// Topic suggestions, gap topics, pool additions and the before/after comparison through a real
// bridge over small hand-built databases (projects, runs, answers and verdicts laid down by SQL).

#include <fmt/format.h>

#include <optional>

#include "database/pool.h"
#include "projects/project_bridge.h"

namespace {

using namespace veltora;
using nlohmann::json;

// Each test gets a new fixture, and with it the project "p" and a restarted answer counter. The
// helpers write rows straight into the tables, so a test controls exactly which runs, answers and
// verdicts a command finds.
class TopicCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  TopicCommands() : ProjectBridgeTest({content_factory_commands()}) {
    project("p");
  }

  void project(const std::string& id) {
    pool.acquire()->execute(
        "INSERT INTO projects (id, name, brand_name, created_at, updated_at) VALUES (?, ?, 'Acme', 1, 1)", id, id);
  }
  // `created_at` is what makes one run later than another, so tests about the latest run or about
  // time order set it on purpose.
  void run(const std::string& id, const std::string& provider, int64_t created_at, const std::string& project_id = "p") {
    pool.acquire()->execute(
        "INSERT INTO probe_runs (id, project_id, provider, model, status, created_at) VALUES (?, ?, ?, 'm', 'done', ?)", id,
        project_id, provider, created_at);
  }
  // One answer to `text` in `run_id`; a verdict unless `analysed` is false. No question row: the
  // figures go by the stored text.
  void answer(const std::string& run_id, const std::string& text, bool mentioned, std::optional<int64_t> rank = {},
              bool analysed = true) {
    // The counter keeps ids unique within a test; the verdict below reuses the id with an "a" in
    // front.
    const std::string id = fmt::format("s{}", ++answers_);
    pool.acquire()->execute(
        "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, content, created_at) "
        "VALUES (?, ?, NULL, ?, 'answer', 1)",
        id, run_id, text);
    // Stopping here leaves an answer without a verdict, which is how tests build a run that is not
    // fully analysed.
    if (!analysed) return;
    pool.acquire()->execute(
        "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, mention_rank, created_at) VALUES (?, ?, ?, ?, 1)",
        "a" + id, id, mentioned ? 1 : 0, rank);
  }
  json topics() { return ok("cf_topic_suggestions_for_project", {{"projectId", "p"}}); }
  static std::vector<std::string> questions(const json& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.at("question").get<std::string>());
    return out;
  }

  int answers_ = 0;
};

// Ranks are averaged within each platform first, then across platforms. The second question gives
// (49 + 2) / 50 = 1.02 for kimi and 1 for deepseek, so 1.01, exactly on the limit and not listed.
// One average over all 51 answers would be 52 / 51, about 1.02, and would list it. The third
// question is mentioned, so it is not missing, and has no rank, so it is not taken either.
TEST_F(TopicCommands, TakenNeedsAMeanRankAboveOnePointZeroOne) {
  run("d1", "deepseek", 100);
  run("k1", "kimi", 100);
  answer("d1", "二对三", true, 1);
  answer("k1", "二对三", true, 3);
  answer("d1", "勉强第一", true, 1);
  for (int i = 0; i < 49; ++i) answer("k1", "勉强第一", true, 1);
  answer("k1", "勉强第一", true, 2);  // kimi averages 1.02: the mean is 1.01
  answer("d1", "无名次", true);
  answer("k1", "无名次", false);
  const json got = topics();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0].at("question"), "二对三");
  EXPECT_EQ(got[0].at("reason"), "被截流：有提及但平均名次在第 2.0 位之后，竞品先被说出");
  EXPECT_EQ(got[0].at("suggested_form"), "对比横评文");
}

// The older deepseek run mentions the brand and the newer one does not, so the question counts as
// missing. Mixing in older runs would hide it.
TEST_F(TopicCommands, OnlyTheLatestCompleteRunCounts) {
  run("old", "deepseek", 100);
  answer("old", "旧轮提及", true, 1);
  run("new", "deepseek", 200);
  answer("new", "旧轮提及", false);
  // The newest qwen run has an answer without a verdict: its previous complete run is used.
  run("q1", "qwen", 100);
  answer("q1", "千问", false);
  run("q2", "qwen", 300);
  answer("q2", "千问", true, 1);
  answer("q2", "千问", true, 1, false);
  const json got = topics();
  // Both questions are missing ones, and they come in byte order of their text, not in the order
  // they were laid down.
  EXPECT_EQ(questions(got), (std::vector<std::string>{"千问", "旧轮提及"}));
  EXPECT_EQ(got[0].at("reason"), "缺席题：近一轮所有平台均未提及你的品牌");
  EXPECT_EQ(got[0].at("suggested_form"), "功能文");
}

// Of 25 missing questions only the first 20 by bytes are kept, and the three taken ones follow
// outside that limit, which makes 23.
TEST_F(TopicCommands, TwentyMissingByBytesThenTakenByMeanRank) {
  run("d1", "deepseek", 100);
  // Counting down makes the insertion order the reverse of the expected one, so the result can
  // only come from sorting.
  for (int i = 24; i >= 0; --i) answer("d1", fmt::format("缺席{:02}", i), false);
  answer("d1", "后", true, 3);
  answer("d1", "中", true, 2);
  answer("d1", "前", true, 4);
  const json got = topics();
  ASSERT_EQ(got.size(), 23u);
  EXPECT_EQ(got[0].at("question"), "缺席00");
  EXPECT_EQ(got[19].at("question"), "缺席19");
  // The means are 2, 3 and 4. Neither insertion order (后, 中, 前) nor byte order (中, 前, 后) gives
  // this sequence.
  EXPECT_EQ(questions(json(std::vector<json>(got.begin() + 20, got.end()))),
            (std::vector<std::string>{"中", "后", "前"}));
  EXPECT_EQ(got[21].at("reason"), "被截流：有提及但平均名次在第 3.0 位之后，竞品先被说出");
}

// A mean of 1.25 must show as 1.2 and 1.75 as 1.8: a tie goes to the even digit. Rounding halves
// up would give 1.3 for the first.
TEST_F(TopicCommands, RankTextRoundsTiesToEven) {
  struct Case {
    std::vector<int64_t> ranks;  // one platform each
    std::string shown;
  };
  const Case cases[] = {{{1, 3}, "2.0"}, {{1, 3, 3}, "2.3"}, {{1, 1, 1, 2}, "1.2"}, {{1, 2, 2, 2}, "1.8"}};
  // Each rank of a case goes to a platform of its own, so a case can have at most four ranks.
  const std::vector<std::string> providers = {"deepseek", "kimi", "qwen", "zhipu"};
  int n = 0;
  for (const Case& c : cases) {
    const std::string text = fmt::format("题{}", n++);
    for (size_t i = 0; i < c.ranks.size(); ++i) {
      const std::string id = fmt::format("{}-{}", text, i);
      run(id, providers[i], 100);
      answer(id, text, true, c.ranks[i]);
    }
  }
  // 题0..3 all taken; find each by its text.
  const json got = topics();
  for (int i = 0; i < 4; ++i) {
    const std::string text = fmt::format("题{}", i);
    // The list is sorted by mean rank, which puts 题2 with 1.25 ahead of 题0 with 2.0, so an index
    // would not find the right case.
    auto it = std::find_if(got.begin(), got.end(), [&](const json& t) { return t.at("question") == text; });
    ASSERT_NE(it, got.end()) << text;
    EXPECT_EQ(it->at("reason"), "被截流：有提及但平均名次在第 " + cases[i].shown + " 位之后，竞品先被说出") << text;
  }
}

// The first command works on lists passed in by the caller, the second on the stored answers of a
// project.
TEST_F(TopicCommands, GivenListsAndGapTopics) {
  // Given lists are passed through as they are: repeats and even an empty text each yield a topic,
  // missing questions before hijacked ones. Comparing the raw text also fixes the order of the
  // keys.
  EXPECT_EQ(ok_text("cf_topic_suggestions", {{"missingQuestions", {"甲", "甲"}}, {"hijackedQuestions", {""}}}),
            R"([{"question":"甲","reason":"缺席题：AI 回答中未提及你的品牌","suggested_form":"功能文"},)"
            R"({"question":"甲","reason":"缺席题：AI 回答中未提及你的品牌","suggested_form":"功能文"},)"
            R"({"question":"","reason":"截流题：竞品在被提及时你缺席","suggested_form":"对比横评文"}])");
  EXPECT_EQ(ok("cf_topic_suggestions", {{"missingQuestions", json::array()}, {"hijackedQuestions", json::array()}}),
            json::array());
  // An empty list is fine, but null in its place is an error; the wording is left open.
  EXPECT_NE(error("cf_topic_suggestions", {{"missingQuestions", nullptr}, {"hijackedQuestions", json::array()}}), "");

  EXPECT_EQ(ok("cf_gap_topics", {{"projectId", "p"}}), json::array());
  pool.acquire()->execute(
      "INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES "
      "('qa', 'p', 'B 从未提及', 1, 1), ('qb', 'p', 'A 提及过', 1, 1)");
  run("r1", "deepseek", 100);
  run("r2", "deepseek", 200);
  // Unlike `answer` in the fixture, this links the answer to a pool question, or to none when
  // `qid` is null, because gap topics are grouped by question id and not by text.
  auto asked = [&](const char* run_id, const char* qid, const char* text, int mentioned) {
    const std::string id = fmt::format("g{}", ++answers_);
    pool.acquire()->execute(
        "INSERT INTO answer_snapshots (id, run_id, question_id, question_text, content, created_at) "
        "VALUES (?, ?, ?, ?, 'x', 1)",
        id, run_id, qid == nullptr ? std::optional<std::string>() : std::optional<std::string>(qid), text);
    pool.acquire()->execute(
        "INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, created_at) VALUES (?, ?, ?, 1)", "a" + id, id,
        mentioned);
  };
  // A question is a gap only if no run mentions the brand. The one with id qb was mentioned in the
  // older run, so it stays out although the newer run misses it; here older runs do count.
  asked("r1", "qa", "B 从未提及", 0);
  asked("r2", "qa", "B 从未提及", 0);
  asked("r1", "qb", "A 提及过", 1);
  asked("r2", "qb", "A 提及过", 0);
  asked("r1", nullptr, "删掉的题", 0);  // deleted questions form one group
  asked("r2", nullptr, "另一道删掉的题", 0);
  const std::string text = ok_text("cf_gap_topics", {{"projectId", "p"}});
  const json got = json::parse(text);
  // One entry is the question with id qa; the other stands for both answers without a question id,
  // despite their different texts.
  ASSERT_EQ(got.size(), 2u) << text;
  EXPECT_EQ(got[0].at("question"), "B 从未提及");
  // This command spells the key `suggestedForm`, while the suggestion commands above use
  // `suggested_form`. Callers depend on each spelling.
  EXPECT_EQ(got[0].at("suggestedForm"), "功能文");
  EXPECT_FALSE(got[0].contains("suggested_form"));
  EXPECT_EQ(got[0].at("reason"), "缺席题：AI 回答中未提及你的品牌");
}

TEST_F(TopicCommands, PoolAdditions) {
  pool.acquire()->execute(
      "INSERT INTO question_pool (id, project_id, question, created_at, updated_at) VALUES ('q1', 'p', '已有', 1, 1)");
  // Added are 新题 once, the text with a trailing space, and the empty text: texts are compared
  // exactly, without trimming. The other three repeat a row already present. `total` is the number
  // of texts given, six, not the size of the pool.
  const json got = ok("cf_add_topics_to_pool", {{"projectId", "p"}, {"questions", {"已有", "新题", "新题", "已有 ", "", "已有"}}});
  EXPECT_EQ(got, (json{{"added", 3}, {"total", 6}}));
  EXPECT_EQ(ok("cf_add_topics_to_pool", {{"projectId", "p"}, {"questions", json::array()}}),
            (json{{"added", 0}, {"total", 0}}));
  auto conn = pool.acquire();
  // The comparison in the select list yields 1 when both times are equal, so a new row can be
  // checked without knowing the clock.
  auto st = conn->prepare(
      "SELECT question, question_type, category, enabled, created_at = updated_at FROM question_pool "
      "WHERE project_id = 'p' AND id <> 'q1' ORDER BY question");
  std::vector<std::string> rows;
  while (st.step()) {
    rows.push_back(fmt::format("{}|{}|{}|{}|{}", st.text(0), st.text(1), st.text(2), st.int64(3), st.int64(4)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"|brand|general|1|1", "已有 |brand|general|1|1", "新题|brand|general|1|1"}));

  const std::string failure = error("cf_add_topics_to_pool", {{"projectId", "nope"}, {"questions", {"x"}}});
  EXPECT_EQ(failure, "项目不存在");

  // A failure part-way keeps the rows added before it: each question is its own transaction.
  conn->execute(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON question_pool WHEN NEW.question = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger's own message comes back as the error, and the question after the refused one is
  // never added.
  EXPECT_EQ(error("cf_add_topics_to_pool", {{"projectId", "p"}, {"questions", {"先加", "boom", "后加"}}}), "refused");
  // `group_concat` would join several rows with commas, so equality with the single text proves
  // that just this one row exists.
  auto count = conn->prepare("SELECT group_concat(question) FROM question_pool WHERE question IN ('先加', '后加', 'boom')");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.text(0), "先加");
}

// The runs are created out of time order, and the expected rounds run from the oldest to the
// newest.
TEST_F(TopicCommands, BeforeAfterOnePointPerAnalysedRun) {
  run("d", "deepseek", 300);
  run("k", "kimi", 100);
  run("q", "qwen", 200);
  run("u", "zhipu", 50);
  answer("d", "题", true);
  answer("d", "题", true);
  answer("d", "题", false);
  answer("k", "题", false);
  answer("q", "题", true);
  answer("u", "题", true, {}, false);  // no verdict: no point
  answer("k", "题 ", true);            // another text
  // The answer has one entry for each question given, in that order, repeats included. A question
  // that was never asked gets an empty list of rounds.
  const json got = ok("cf_before_after_compare", {{"projectId", "p"}, {"questions", {"题", "没问过", "题"}}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[1], (json{{"question", "没问过"}, {"rounds", json::array()}}));
  const json& rounds = got[0].at("rounds");
  // The rates are 0 of 1 at time 100, 1 of 1 at 200 and 2 of 3 at 300. If the text with the
  // trailing space were counted too, the first would be 1 of 2.
  ASSERT_EQ(rounds.size(), 3u) << rounds.dump();
  EXPECT_EQ(rounds[0], (json{{"runDate", 100}, {"mentionRate", 0.0}}));
  EXPECT_EQ(rounds[1], (json{{"runDate", 200}, {"mentionRate", 1.0}}));
  EXPECT_EQ(rounds[2].at("runDate"), 300);
  EXPECT_DOUBLE_EQ(rounds[2].at("mentionRate").get<double>(), 2.0 / 3.0);
  // A project without any runs gives empty rounds, not an error, unlike adding topics to an
  // unknown project.
  EXPECT_EQ(ok("cf_before_after_compare", {{"projectId", "other"}, {"questions", {"题"}}})[0].at("rounds"), json::array());
}

}  // namespace
