// The fact check and the GEO assets through the bridge: the fake platform answers both the parser
// calls and the probing calls (custom base URLs), the prompts are compared with the texts they must be.

#include <fstream>
#include <regex>

#include "core/numfmt.h"
#include "knowledge/fact_check.h"
#include "knowledge/geo_assets.h"
#include "knowledge/knowledge_bridge.h"
#include "probe/cost.h"
#include "probe/round.h"
#include "support/test_support.h"

namespace {

namespace fake_ai = veltora::testing::fake_ai;
namespace k = veltora::knowledge;
namespace probe = veltora::probe;
namespace platforms = veltora::platforms;
using nlohmann::json;
using veltora::testing::RecordedRequest;

// One handler serves two platforms and chooses its reply by how the prompt begins. The replies are
// members read when a request arrives, so a test changes the model's behaviour just by assigning
// to one of them between calls.
class FactCheck : public veltora::testing::KnowledgeBridge {
 protected:
  FactCheck() {
    // Zero waits keep the probing rounds from slowing the tests. The timing is set through a free
    // function and not held by this object, so the destructor has to put the ordinary values back
    // for later tests.
    probe::test_hooks::set_probe_timing({probe::Nanos(0), probe::Nanos(0), probe::Nanos(0), probe::Nanos(0),
                                         std::chrono::seconds(600)},
                                        probe::Nanos(0));
    store_key("kimi", "sk-kimi", fake.url("/kimi/v1"), "");
    // DeepSeek is both the parser and a probed platform, so its path receives both kinds of call
    // and the path alone can't tell them apart.
    pool.execute("INSERT INTO app_settings (key, value) VALUES ('parser_provider', 'deepseek')");
    // The parser answers by the prompt it gets; every other call is a probe.
    for (const char* path : {"/ds/v1/chat/completions", "/kimi/v1/chat/completions"}) {
      fake.on(path, [this](const RecordedRequest& r) {
        // The last message carries the prompt. The three prefixes must match the openings of the
        // real prompts; if one changes, its call falls through to probe_answer and the step then
        // fails to find JSON.
        const std::string prompt = r.body_json()["messages"].back()["content"].get<std::string>();
        if (prompt.starts_with("基于品牌事实源")) return fake_ai::reply(200, fake_ai::chat_body(plan_answer));
        if (prompt.starts_with("事实核查引擎")) return fake_ai::reply(200, fake_ai::chat_body(judge_answer));
        if (prompt.starts_with("你是 GEO 顾问")) return fake_ai::reply(200, fake_ai::chat_body(geo_answer));
        return fake_ai::reply(200, fake_ai::chat_body(probe_answer));
      });
    }
  }
  ~FactCheck() override {
    probe::test_hooks::set_probe_timing(probe::PacerConfig{}, std::chrono::seconds(1));
  }

  // Meant for COUNT queries, which always give one row; the result of the step isn't checked.
  int64_t count(const std::string& sql) {
    auto conn = pool.acquire();
    auto st = conn->prepare(sql);
    st.step();
    return st.int64(0);
  }

  // The prompts the parser got, in order.
  std::vector<std::string> parser_prompts(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      const json body = r.body_json();
      // The list covers every path of the fake, so bodies that aren't chat requests are passed
      // over.
      if (!body.is_object() || !body.contains("messages")) continue;
      std::string prompt = body["messages"].back()["content"];
      if (prompt.starts_with(prefix)) out.push_back(prompt);
    }
    return out;
  }
  size_t probe_calls(const std::string& path) {
    size_t n = 0;
    for (const auto& r : fake.requests_to(path)) {
      const std::string prompt = r.body_json()["messages"].back()["content"];
      // The questions used in these tests begin with 问 and none of the parser prompts do, which is
      // how probes are counted on a path that also gets parser calls. A new test question needs
      // the same beginning to be counted.
      if (prompt.starts_with("问")) ++n;
    }
    return n;
  }

  // Chatter, a code fence and a number among the questions: the JSON must be cut out of the text
  // and the 2 dropped, leaving two questions.
  std::string plan_answer = "好的```json\n{\"questions\":[\"问一\",2,\"问二\"]}\n```";
  std::string judge_answer = R"({"discrepancies":[{"platform":"Kimi","claim":"x"}],"correct_count":3})";
  std::string geo_answer = R"({"llms_txt":"# 飞鹤","faq_jsonld":"{\"@type\":\"FAQPage\"}"})";
  std::string probe_answer = "飞鹤成立于 1962 年";
};

TEST_F(FactCheck, PlanRunAndJudgement) {
  pool.execute("UPDATE provider_keys SET paused = 1 WHERE provider = 'kimi'");
  store_key("qwen", "sk-qwen", fake.url("/qwen/v1"), "");
  // The constructor registers only the DeepSeek and Kimi paths, so Qwen needs its own handler. It
  // is never the parser here, so one fixed reply is enough.
  fake.on("/qwen/v1/chat/completions", [this](const RecordedRequest&) { return fake_ai::reply(200, fake_ai::chat_body(probe_answer)); });
  ok("add_knowledge", {{"projectId", "p1"}, {"category", "品牌事实"}, {"title", "成立"}, {"content", "1962 年"}});

  const json plan = ok("prepare_fact_check", {{"projectId", "p1"}});
  EXPECT_EQ(plan["questions"], json::array({"问一", "问二"}));
  // Catalogue order; the paused platform is left out.
  const json names = {std::string(platforms::platform_by_id("qwen")->name), std::string(platforms::platform_by_id("deepseek")->name)};
  // The expected order is taken from the catalogue itself, so reordering the catalogue doesn't
  // break the test.
  std::vector<std::string> ordered;
  for (const auto& p : platforms::platform_catalog()) {
    if (p.id == "qwen" || p.id == "deepseek") ordered.push_back(std::string(p.name));
  }
  EXPECT_EQ(plan["platforms"], json(ordered));
  // The estimate covers the two questions that survived the reading, on the two platforms not
  // paused, and is rounded to three decimals only after adding up.
  const double est = probe::estimate_platform_cost(*platforms::platform_by_id("qwen"), 2, 1).est_cost +
                     probe::estimate_platform_cost(*platforms::platform_by_id("deepseek"), 2, 1).est_cost;
  EXPECT_DOUBLE_EQ(plan["estCost"].get<double>(), veltora::round_half_away(est, 3));
  const auto prompts = parser_prompts("基于品牌事实源");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0],
            "基于品牌事实源，生成 6 道可验证品牌事实的提问（用户会这样问 AI 助手），只输出 JSON：{\"questions\":[\"...\"]}"
            "。题型覆盖：成立/发展节点、产品参数或规格、价格区间、服务范围、与竞品的差异点。只出「事实源里有答案」的题，禁止编造。"
            "\n\n品牌：飞鹤\n事实源：婴幼儿奶粉\n\n品牌知识库：\n【品牌事实】\n- 成立：1962 年");

  // The answer itself contains 【, the character that opens each block in the judging prompt. Four
  // answers then hold eight of them, so counting that character would give 8 and not the 4
  // expected below.
  probe_answer = "成立于【参考资料】1962 年";
  const json result = ok("run_fact_check", {{"projectId", "p1"}, {"questions", plan["questions"]}});
  EXPECT_EQ(probe_calls("/ds/v1/chat/completions"), 2u);
  EXPECT_EQ(probe_calls("/qwen/v1/chat/completions"), 2u);
  EXPECT_EQ(probe_calls("/kimi/v1/chat/completions"), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM probe_runs WHERE project_id = 'p1'"), 2);
  // Two questions on two platforms give four answers.
  EXPECT_EQ(count("SELECT COUNT(*) FROM answer_snapshots"), 4);
  // The judge names Kimi, which was paused and not asked, and the entry still comes through:
  // platform names from the model aren't checked against the round.
  EXPECT_EQ(result["discrepancies"], json::parse(judge_answer)["discrepancies"]);
  EXPECT_EQ(result["correctCount"], 3);
  EXPECT_EQ(result["totalAnswers"], 4);  // rows, not every "【"
  EXPECT_TRUE(result["cost"].is_number());

  const auto judged = parser_prompts("事实核查引擎");
  ASSERT_EQ(judged.size(), 1u);
  const std::string head =
      "事实核查引擎。以下是各 AI 平台对「飞鹤」事实类问题的回答。以品牌事实源为依据，只输出 JSON："
      "{\"discrepancies\":[{\"platform\":\"平台名\",\"question\":\"问题\",\"claim\":\"AI 的可疑/错误陈述\",\"evidence\":\"原话摘录(50字内)\",\"correction\":\"按事实源的正确说法\"}],\"correct_count\": 与事实源无冲突的回答数}"
      "。【硬性约束】只标记与事实源明确矛盾或编造具体数字/年份的陈述；模糊但不算错的不要标；没有差异给空数组和正确计数。"
      "\n\n品牌事实源：婴幼儿奶粉\n\n品牌知识库：\n【品牌事实】\n- 成立：1962 年\n\n回答：\n";
  // Stops here if the head differs, since the substr below would otherwise cut at a meaningless
  // place.
  ASSERT_TRUE(judged[0].starts_with(head)) << judged[0];
  const std::string blocks = judged[0].substr(head.size());
  const std::string ds = std::string(platforms::platform_by_id("deepseek")->name);
  // Looked up anywhere in the text, so the test doesn't fix the order of the blocks, only their
  // form: heading, answer, blank line.
  EXPECT_NE(blocks.find("【" + ds + "｜问一】\n成立于【参考资料】1962 年\n\n"), std::string::npos) << blocks;
  EXPECT_TRUE(blocks.ends_with("1962 年\n\n"));
}

TEST_F(FactCheck, FailureOrderAndReading) {
  // Preparation: the source check comes before any credential or model work.
  set_project("description", "  ");
  // A description of blanks counts as empty, and this project has no knowledge entries either, so
  // there is no source to check against.
  EXPECT_EQ(error("prepare_fact_check", {{"projectId", "p1"}}),
            "请先在「项目」页填写业务描述，或在品牌知识库补充事实条目（它们是事实比对的依据）");
  set_project("description", "奶粉");
  struct Reply {
    std::string answer;
    std::string expected;  // error text, or the questions as JSON
  };
  // Ten questions are cut to the first eight, and members that aren't strings are skipped. An
  // empty list and a list of the wrong type give the same message. The last row has both braces
  // but in the wrong order, which counts as no object at all.
  const Reply replies[] = {
      {R"({"questions":["1","2","3","4","5","6","7","8","9","10"]})", R"(["1","2","3","4","5","6","7","8"])"},
      {R"(x {"questions":[1,"a",null,"b"]} y)", R"(["a","b"])"},
      {R"({"questions":[]})", "未能生成事实题，请完善业务描述后重试"},
      {R"({"questions":"问一"})", "未能生成事实题，请完善业务描述后重试"},
      {"没有对象", "解析输出异常（非 JSON）"},
      {"} 反了 {", "解析输出异常（非 JSON）"},
  };
  for (const auto& r : replies) {
    plan_answer = r.answer;
    auto answer = call("prepare_fact_check", {{"projectId", "p1"}});
    // One column serves both outcomes: on success it holds the questions as JSON text, otherwise
    // the error message.
    if (answer.status == 200) {
      EXPECT_EQ(answer.body["questions"].dump(), r.expected) << r.answer;
    } else {
      EXPECT_EQ(answer.body, r.expected) << r.answer;
    }
  }
  // Braces in the right order around invalid JSON give a different message, which goes on with
  // details of the failure; only its fixed beginning is compared.
  plan_answer = "{1}";
  EXPECT_TRUE(error("prepare_fact_check", {{"projectId", "p1"}}).starts_with("解析输出异常："));

  // No usable probing key: refused before the model is asked.
  const size_t before = fake.requests().size();
  pool.execute("UPDATE provider_keys SET paused = 1");
  EXPECT_EQ(error("prepare_fact_check", {{"projectId", "p1"}}), "未配置可探测的平台 key（设置页）");
  EXPECT_EQ(error("run_fact_check", {{"projectId", "p1"}, {"questions", {"问"}}}), "未配置可探测的平台 key");
  // All keys are still paused here, so getting this message shows that the empty list is checked
  // before the keys.
  EXPECT_EQ(error("run_fact_check", {{"projectId", "p1"}, {"questions", json::array()}}), "问题列表为空");
  // An unchanged count proves that none of the three refusals reached a model.
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(FactCheck, BudgetGate) {
  // The estimate for one question on both platforms, used below to place the month's spending
  // right at the limit or 0.01 above it.
  const double est = probe::estimate_platform_cost(*platforms::platform_by_id("deepseek"), 1, 1).est_cost +
                     probe::estimate_platform_cost(*platforms::platform_by_id("kimi"), 1, 1).est_cost;
  struct Case {
    std::optional<std::string> setting;
    double spent;
    bool runs;
  };
  // Unreadable, negative, blank-led and absent settings all fall back to a budget of 20. The first
  // row spends 20 - est, so the total is exactly the budget and still runs; 0.01 more is refused.
  // Only the last row, with a proper 30, lets the higher spending through.
  const Case cases[] = {
      {"abc", 20 - est, true}, {"-5", 20 - est + 0.01, false}, {" 30", 20 - est + 0.01, false},
      {std::nullopt, 20 - est + 0.01, false}, {"30", 20 - est + 0.01, true},
  };
  // The spending rows inserted in the loop name this task as their owner.
  pool.execute("INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, config_json, created_at) "
               "VALUES ('t', 'p1', 'probe', '0 0 9 * * 1', 1, '{}', 1)");
  for (const auto& c : cases) {
    // Setting and runs are cleared on each pass, so spending from an earlier row can't add to the
    // next.
    pool.execute("DELETE FROM app_settings WHERE key = 'automation_budget_yuan'");
    if (c.setting) pool.execute("INSERT INTO app_settings (key, value) VALUES ('automation_budget_yuan', ?)", *c.setting);
    pool.execute("DELETE FROM automation_runs");
    // Started now, so the cost falls in the current month, the period the budget covers.
    pool.execute("INSERT INTO automation_runs (id, task_id, status, summary, detail_json, started_at, cost) "
                 "VALUES ('r', 't', 'success', '', '{}', strftime('%s','now'), ?)", c.spent);
    auto answer = call("run_fact_check", {{"projectId", "p1"}, {"questions", {"问"}}});
    EXPECT_EQ(answer.status == 200, c.runs) << (c.setting ? *c.setting : "absent") << " " << answer.body.dump();
  }
  // 0.1234 + 19.95 = 20.0734 is over 20. The estimate and the spending are shown with three
  // decimals, the budget with two.
  EXPECT_EQ(k::fact_budget_refusal({0.1234, 19.95, 20}).value_or(""), "已跳过：本次预估 ¥0.123 + 当月已花 ¥19.950 超出月预算 ¥20.00");
  // 0.5 + 19.5 is exactly 20, with no rounding in binary, and reaching the budget is allowed.
  EXPECT_FALSE(k::fact_budget_refusal({0.5, 19.5, 20}));
}

TEST_F(FactCheck, JudgementReadingAndAnswersText) {
  struct Case {
    std::string answer;
    int64_t correct;
    std::string discrepancies;
  };
  // The count must be a JSON integer that fits int64: 3.0, "3" and 2^64 - 1 all become 0, while -1
  // is passed on unchanged. In the long row, entries that aren't objects, the empty claim and the
  // entry with only a platform are dropped. The two that remain have a claim or evidence text, and
  // lose their non-text and unknown fields.
  const Case cases[] = {
      {R"({"correct_count":3.0})", 0, "[]"},
      {R"({"correct_count":"3","discrepancies":[]})", 0, "[]"},
      {R"({"correct_count":-1,"discrepancies":"无"})", -1, "[]"},
      // Whatever the model wrote, the page gets a list of objects with text fields.
      {R"({"discrepancies":null})", 0, "[]"},
      {R"({"discrepancies":{"claim":"x"}})", 0, "[]"},
      {R"({"discrepancies":[null,"x",3,{"claim":""},{"platform":"Kimi"},{"claim":"c","evidence":7,"extra":1},)"
       R"({"evidence":"e","correction":["y"]}]})",
       0, R"([{"claim":"c"},{"evidence":"e"}])"},
      {R"({"correct_count":18446744073709551615})", 0, "[]"},
  };
  for (const auto& c : cases) {
    judge_answer = c.answer;
    const json r = ok("run_fact_check", {{"projectId", "p1"}, {"questions", {"问"}}});
    EXPECT_EQ(r["correctCount"], c.correct) << c.answer;
    EXPECT_EQ(r["discrepancies"].dump(), c.discrepancies) << c.answer;
  }

  // The result and each discrepancy keep their declared member order, whatever order the model wrote.
  judge_answer = R"({"correct_count":2,"discrepancies":[{"correction":"r","evidence":"e","claim":"c","question":"问",)"
                 R"("platform":"Kimi"}]})";
  // The raw text is needed because a parsed nlohmann::json object sorts its keys, which would hide
  // the order being tested.
  const std::string text = ok_text("run_fact_check", {{"projectId", "p1"}, {"questions", {"问"}}});
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"discrepancies":\[\{"platform":"Kimi","question":"问","claim":"c",)"
                                                R"("evidence":"e","correction":"r"\}\],"correctCount":2,)"
                                                R"("totalAnswers":\d+,"cost":[-0-9.e]+\})")))
      << text;

  // A failure after the round keeps the round's rows.
  const int64_t rows_before = count("SELECT COUNT(*) FROM answer_snapshots");
  judge_answer = "不是 JSON";
  EXPECT_EQ(error("run_fact_check", {{"projectId", "p1"}, {"questions", {"问"}}}), "解析输出异常（非 JSON）");
  // One question on two platforms adds two rows, and they stay although the judgement failed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM answer_snapshots"), rows_before + 2);

  std::string long_answer;
  // Each 答 takes three bytes in UTF-8, so the expected cut at 1200 * 3 = 3600 bytes shows that the
  // limit counts characters and never splits one.
  for (int i = 0; i < 5000; ++i) long_answer += "答";
  // An id the catalogue doesn't know is printed as it is; a known one is replaced by its display
  // name.
  EXPECT_EQ(k::fact_answers_text({{"mystery", "问？", long_answer}, {"kimi", "问", "短"}}),
            "【mystery｜问？】\n" + long_answer.substr(0, 1200 * 3) + "\n\n【" +
                std::string(platforms::platform_by_id("kimi")->name) + "｜问】\n短\n\n");
  EXPECT_EQ(k::fact_answers_text({}), "");
}

TEST(FactSource, Table) {
  struct Case {
    std::string description, block, source;
  };
  // Both parts are trimmed. A blank description counts as absent and leaves no empty lines before
  // the heading. The block is different: an empty one gives no heading, but one holding just a
  // line break still does, with nothing after it.
  const Case cases[] = {
      {" 描述 ", "", "描述"},
      {"", "【FAQ】\n- a\n\n", "品牌知识库：\n【FAQ】\n- a"},
      {"描述", " 块 ", "描述\n\n品牌知识库：\n块"},
      {" ", "\n", "品牌知识库：\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(k::build_fact_source(c.description, c.block), c.source);
}

TEST_F(FactCheck, GeoAssets) {
  for (int i = 0; i < 13; ++i) {
    // i % 4 == 1 disables questions 1, 5 and 9, and the prompt takes the first six of the rest: 0,
    // 2, 3, 4, 6, 7. All rows share one creation time, and sorted as text q10 would come before
    // q2, so the expected list follows the order of insertion.
    pool.execute("INSERT INTO question_pool (id, project_id, question, category, enabled, created_at, updated_at) "
                 "VALUES (?, 'p1', ?, 'general', ?, 1, 1)",
                 "q" + std::to_string(i), "问题" + std::to_string(i), i % 4 == 1 ? 0 : 1);
  }
  const json r = ok("generate_geo_assets", {{"projectId", "p1"}});
  EXPECT_EQ(r, (json{{"llmsTxt", "# 飞鹤"}, {"faqJsonld", "{\"@type\":\"FAQPage\"}"}, {"provider", "deepseek"}}));
  const auto prompts = parser_prompts("你是 GEO 顾问");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0],
            "你是 GEO 顾问。根据品牌资料生成两份物料草稿，只输出 JSON："
            "{\"llms_txt\": \"完整 llms.txt 文件内容（格式：# 站点名\\n> 一句话定位\\n\\n## 核心页面\\n- [标题](路径): 一行说明，路径用 /about /products 等标准路径，官网为 "
            "http://site.test"
            "）\",\"faq_jsonld\": \"完整 FAQPage JSON-LD（schema.org，mainEntity 数组 4-6 条，question 取自下面的问题列表，answer 基于业务描述起草、每条 60 字内、事实不确定时写通用表述）\"}"
            "。【硬性约束】answer 是草稿，不得编造业务描述里没有的具体数字/年份；JSON 字符串内换行用 \\n。"
            "\n\n品牌：飞鹤\\n业务描述：婴幼儿奶粉\\n官网：http://site.test\\n\\n问题列表：\n"
            "问题0\n问题2\n问题3\n问题4\n问题6\n问题7");

  // Clears the recorded requests and the handlers, so the path is registered again and the second
  // prompt can be counted as the only one.
  fake.reset();
  for (const char* path : {"/ds/v1/chat/completions"}) {
    fake.on(path, [this](const RecordedRequest&) { return fake_ai::reply(200, fake_ai::chat_body(geo_answer)); });
  }
  // With no questions and a blank project, each part of the prompt shows its fallback. The missing
  // website has two: a sample address in the format instructions and 未配置 among the brand data.
  pool.execute("DELETE FROM question_pool");
  set_project("website", " ");
  set_project("description", " ");
  set_project("brand_name", "");
  // The reply may come inside a code fence here too.
  geo_answer = "```json\n{\"llms_txt\":\"a\",\"faq_jsonld\":\"b\"}\n```";
  ok("generate_geo_assets", {{"projectId", "p1"}});
  const auto second = parser_prompts("你是 GEO 顾问");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].find("官网为 https://www.example.com）"), std::string::npos);
  EXPECT_TRUE(second[0].ends_with("\n\n品牌：\\n业务描述：（未填写，写通用定位）\\n官网：未配置\\n\\n问题列表：\n"
                                  "（问题池为空，FAQ 由你按品牌业务拟 4 条常见问题）"))
      << second[0];

  // Both drafts must be non-empty strings. JSON-LD given as an object instead of text, an empty
  // draft and a missing one are all refused with the same message.
  for (const std::string bad : {R"({"llms_txt":"a","faq_jsonld":{"@type":"FAQPage"}})", R"({"llms_txt":"","faq_jsonld":"b"})",
                                R"({"llms_txt":"a"})"}) {
    geo_answer = bad;
    EXPECT_EQ(error("generate_geo_assets", {{"projectId", "p1"}}), "生成结果不完整，请重试") << bad;
  }
  // With every key gone the parser has none either, and the command refuses with a message that
  // points to the settings page.
  pool.execute("DELETE FROM provider_keys");
  EXPECT_EQ(error("generate_geo_assets", {{"projectId", "p1"}}), "需要配置解析模型 key（设置页）后才能生成");
}

}  // namespace
