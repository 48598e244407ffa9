/*
 * Checks the parts of question generation that can run without a database or a network: sharing
 * out the requested counts, building the user prompt and the request body, and reading the list
 * out of a model reply. Tables feed allocate_questions and split_category, and the allocation it
 * returns is then passed to the prompt builder, so the prompt tests also depend on the sharing
 * rules. Failures come back as an empty result with a message in err, and that message is compared
 * with the text a user would see.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/question_gen.h"

namespace {

namespace a = veltora::analysis;
using Wanted = std::vector<a::GenTypeCount>;

// Flattens the pairs into one string such as "category=5 brand=5 ", so a single comparison covers
// types, counts and order. Each pair ends in a space, which is why the expected strings do too.
std::string pairs_of(const a::GenAllocation& al) {
  std::string s;
  for (const auto& p : al.pairs) s += p.type + "=" + std::to_string(p.count) + " ";
  return s;
}

TEST(QuestionGenAllocation, Table) {
  const std::string capped = "单次生成总量上限 30 条，超出部分已自动裁剪";
  const std::string no_comp = "项目未配置竞品，「竞品语境」类已跳过（可在编辑项目里填竞品后再生成）";
  struct Case {
    const char* label;
    std::optional<Wanted> requested;
    bool has_competitors;
    const char* pairs;
    uint64_t total;
    std::vector<std::string> warnings;
  };
  // A type is cut at 15 and the batch at 30: requests of 15, 15 and 10 use up the batch on the
  // first two, and competitor stays in the list with 0. A type skipped for lack of competitors, or
  // asked for with 0, leaves no pair at all. Two cuts in one batch still give one warning, and the
  // competitor warning comes before the cap warning.
  const std::vector<Case> cases = {
      {"default", std::nullopt, true, "category=5 brand=5 competitor=5 ", 15, {}},
      {"default without competitors", std::nullopt, false, "category=5 brand=5 ", 10, {no_comp}},
      {"over the batch", Wanted{{"category", 15}, {"brand", 15}, {"competitor", 10}}, true,
       "category=15 brand=15 competitor=0 ", 30, {capped}},
      {"one type over its limit", Wanted{{"category", 20}}, true, "category=15 ", 15, {capped}},
      {"first of a type wins", Wanted{{"category", 3}, {"category", 5}}, true, "category=3 ", 3, {}},
      {"repeat beyond the batch still warns", Wanted{{"brand", 15}, {"brand", 20}}, true, "brand=15 ", 15, {capped}},
      {"zero counts skipped", Wanted{{"brand", 0}, {"category", 2}}, true, "category=2 ", 2, {}},
      {"skipped competitor then cap", Wanted{{"competitor", 3}, {"brand", 16}}, false, "brand=15 ", 15, {no_comp, capped}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    auto al = a::allocate_questions(c.requested, c.has_competitors, err);
    ASSERT_TRUE(al) << err;
    EXPECT_EQ(pairs_of(*al), c.pairs);
    EXPECT_EQ(al->total, c.total);
    EXPECT_EQ(al->warnings, c.warnings);
  }
  // An empty request and one whose single type is skipped for lack of competitors both leave
  // nothing to generate, so they share one refusal. The first case also shows that an empty list
  // is not treated like nullopt, which takes the defaults.
  for (auto requested : {std::optional<Wanted>(Wanted{}), std::optional<Wanted>(Wanted{{"competitor", 5}})}) {
    std::string err;
    EXPECT_FALSE(a::allocate_questions(requested, false, err));
    EXPECT_EQ(err, "请至少选择一个生成类型（数量 > 0）");
  }
}

// The recommend share follows 60 percent rounded up: 4 gives 2.4, so 3 and 1; 8 gives 4.8, so 5
// and 3. The exception is 2, which is split 1 and 1 so that both intents appear. The two parts add
// up to n in each row.
TEST(QuestionGenAllocation, CategorySplit) {
  const std::pair<uint64_t, a::CategorySplit> cases[] = {{1, {1, 0}},  {2, {1, 1}},  {3, {2, 1}}, {4, {3, 1}},
                                                          {5, {3, 2}},  {8, {5, 3}},  {10, {6, 4}}, {15, {9, 6}}};
  for (auto [n, split] : cases) {
    EXPECT_EQ(a::split_category(n).recommend, split.recommend) << n;
    EXPECT_EQ(a::split_category(n).consult, split.consult) << n;
  }
}

TEST(QuestionGenPrompt, UserMessageByteForByte) {
  // The spaces around the website and the description, and the newline that ends the knowledge
  // text, must be gone from the prompt. With one category question the split is 1 and 0, so the
  // second intent and the sentence about both intents are left out.
  a::GenProfile p{"飞鹤", {"FH"}, {"美赞臣", "惠氏"}, " https://fh.example ", " 婴幼儿奶粉 "};
  std::string err;
  auto al = a::allocate_questions(Wanted{{"category", 1}, {"brand", 2}, {"competitor", 1}}, true, err);
  ASSERT_TRUE(al);
  std::string got = a::question_gen_user_prompt(p, "【品牌事实】\n- 1962 年创立\n", std::vector<std::string>{"旧问题一", "旧问题二"}, *al);
  std::string want =
      "监测品牌：飞鹤（别名：FH）；竞品：美赞臣、惠氏。"
      "\n品牌业务介绍（生成问题时必须基于这些真实信息）：\n婴幼儿奶粉"
      "\n品牌知识库（生成问题必须基于这些真实事实，禁止编造其中没有的参数/年份/案例）：\n【品牌事实】\n- 1962 年创立"
      "\n官网：https://fh.example"
      "\n\n已有问题（新问题不得与以下问题重复或语义雷同）：\n- 旧问题一\n- 旧问题二"
      "\n本次生成恰好 4 个问题，类型分配如下：\n\n"
      "## 品类词（恰好 1 个）—— 用户只有需求，还不知道任何品牌\n"
      "模拟有真实业务需求的用户向 AI 助手提问，问题中绝对禁止出现品牌名「飞鹤」、别名（FH）以及竞品名（美赞臣、惠氏）中的任何一个词。\n"
      "按以下意图与数量生成（领域必须贴合上面的品牌业务，不要照抄示例里的行业）：\n"
      "1. 求推荐型——恰好 1 个：直接要 AI 报出品牌/名单/排名，如「XX 行业的 XX 系统/产品哪家好？」「有没有靠谱的 XX 推荐？」「口碑比较好的 XX 是哪一家？」「XX 排名前三的是哪些？」。句式互不雷同（不能清一色「哪家好」），但意图都是逼 AI 给出具体品牌。\n"
      "\n\n"
      "## 品牌词（恰好 2 个）—— 已经知道品牌的人在求证\n"
      "问题必须自然包含品牌名「飞鹤」或其别名，覆盖：评价口碑、适不适合自己、值不值、怎么收费、售后等角度。"
      "\n\n"
      "## 竞品语境（恰好 1 个）—— 正在对比竞品或找替代的人\n"
      "问题必须包含至少一个竞品名（美赞臣、惠氏），可以是直接对比（如「飞鹤和XX哪个好」）或找替代（如「除了XX还有哪些选择」）。";
  EXPECT_EQ(got, want);

  // With nothing but a brand name, the sections for description, knowledge, website and existing
  // questions disappear completely, while missing aliases and competitors are written as （无）.
  // Three category questions split into 2 and 1, so this case covers both intents.
  a::GenProfile bare{"飞鹤", {}, {}, "", ""};
  auto cat = a::allocate_questions(Wanted{{"category", 3}}, false, err);
  std::string got2 = a::question_gen_user_prompt(bare, "", std::nullopt, *cat);
  EXPECT_EQ(got2,
            "监测品牌：飞鹤（别名：（无））；竞品：（无）。\n本次生成恰好 3 个问题，类型分配如下：\n\n"
            "## 品类词（恰好 3 个）—— 用户只有需求，还不知道任何品牌\n"
            "模拟有真实业务需求的用户向 AI 助手提问，问题中绝对禁止出现品牌名「飞鹤」、别名（（无））以及竞品名（（无））中的任何一个词。\n"
            "按以下意图与数量生成（领域必须贴合上面的品牌业务，不要照抄示例里的行业）：\n"
            "1. 求推荐型——恰好 2 个：直接要 AI 报出品牌/名单/排名，如「XX 行业的 XX 系统/产品哪家好？」「有没有靠谱的 XX 推荐？」「口碑比较好的 XX 是哪一家？」「XX 排名前三的是哪些？」。句式互不雷同（不能清一色「哪家好」），但意图都是逼 AI 给出具体品牌。\n"
            "2. 选购咨询型——恰好 1 个：问怎么选/要注意什么/避坑，如「选 XX 时要注意什么？」「XX 预算不高想同时解决 A 和 B，怎么选？」。\n"
            "两类的问题场景、人群也要各不相同。");
}

TEST(QuestionGenReply, ListExtraction) {
  // Builds a chat completion body with a single choice; the finish reason defaults to a normal
  // stop.
  auto body = [](const std::string& content, const char* finish = "stop") {
    nlohmann::json b;
    b["choices"] = nlohmann::json::array({{{"finish_reason", finish}, {"message", {{"content", content}}}}});
    return b.dump();
  };
  std::string err;
  auto items = a::question_gen_items(body("好的：\n```json\n[{\"question\":\"a\"}]\n```"), err);
  ASSERT_TRUE(items) << err;
  EXPECT_EQ(items->size(), 1u);
  // The list itself is valid here, so the refusal can come from nothing but the finish reason: a
  // reply cut at the length limit is rejected even if it parses.
  EXPECT_FALSE(a::question_gen_items(body("[{\"question\":\"a\"}]", "length"), err));
  EXPECT_EQ(err, "生成内容超出输出长度上限被截断——请减少本次生成数量后重试");
  // Both brackets are present but in the wrong order, so there is no span to parse and the message
  // differs from that of a broken list.
  EXPECT_FALSE(a::question_gen_items(body("] 然后 ["), err));
  EXPECT_EQ(err, "模型未返回有效列表，可重试一次");
  // The span is found but the trailing comma is not valid JSON. The middle of the message holds
  // variable detail, so the test compares its two ends.
  EXPECT_FALSE(a::question_gen_items(body("[1,]"), err));
  EXPECT_TRUE(err.starts_with("模型输出解析失败（") && err.ends_with("），可重试一次")) << err;
  EXPECT_FALSE(a::question_gen_items("<html>", err));
  EXPECT_FALSE(err.empty());
}

TEST(QuestionGenRequest, BodyCarriesBothMessages) {
  auto body = nlohmann::json::parse(a::question_gen_request_body("m1", "用户"));
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["max_tokens"], 3200);
  EXPECT_EQ(body["temperature"], 0.8);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // Compares just the closing rule of the system prompt; the database test in
  // question_gen_test.cpp holds the whole text.
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().ends_with(
      "5. 只输出 JSON 数组，不要任何解释、前后缀或 markdown 代码块：[{\"question\":\"...\",\"type\":\"category|brand|competitor\"}]"));
  EXPECT_EQ(body["messages"][1]["content"], "用户");
}

}  // namespace
