// Table tests of the analysis rules that need neither the database nor the network.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "analysis/calibration.h"
#include "analysis/concurrency.h"
#include "analysis/metric_card.h"
#include "analysis/variant_probe.h"

namespace {

namespace a = veltora::analysis;
using nlohmann::json;

// Checks the small rules behind the analysis on fixed inputs: reading the concurrency setting,
// running jobs in parallel, and building the texts, counts and reports for metric cards,
// calibration and variant probes. Most tests compare whole strings or JSON dumps, so a change in
// wording, key order or rounding shows up here. The runner test is the one that starts threads;
// the others call a function and look at its result.
TEST(AnalyzeConcurrency, EnvironmentValues) {
  struct Case {
    std::optional<std::string_view> value;
    std::size_t n;
  };
  // Numbers are clamped to 1 to 16, and whatever can't be parsed gives the default of 5. A leading
  // plus is accepted, blanks and a minus are not. The largest 64-bit value still parses and
  // becomes 16; one more overflows and falls back to 5.
  const Case cases[] = {{std::nullopt, 5}, {"0", 1}, {"1", 1}, {"7", 7}, {"16", 16}, {"32", 16}, {"1000", 16},
                        {"+8", 8},         {" 8", 5}, {"8 ", 5}, {"-1", 5}, {"abc", 5}, {"", 5},     {"+", 5},
                        {"18446744073709551615", 16}, {"18446744073709551616", 5}, {"\xff", 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(a::analyze_concurrency_from(c.value), c.n) << (c.value ? *c.value : "<unset>");
  }
}

TEST(BoundedRunner, NeverMoreThanNInFlightAndStoresEveryResultOnce) {
  for (std::size_t n : {1u, 3u, 16u}) {
    std::atomic<int> in_flight{0}, peak{0};
    // Plain ints are enough: each job writes only its own element, and the caller reads it after
    // that job has finished.
    std::vector<int> judged(40, 0);
    // A multiset keeps repeats. 40 entries of which 40 are distinct means that each index was
    // stored exactly once.
    std::multiset<std::size_t> stored;
    std::thread::id caller = std::this_thread::get_id();
    a::run_bounded(
        judged.size(), n,
        [&](std::size_t i) {
          int now = ++in_flight;
          int old = peak.load();
          // Raises the peak without a lock. A failed exchange reloads old, so the loop ends as
          // soon as another thread has recorded a value at least as high.
          while (now > old && !peak.compare_exchange_weak(old, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          judged[i] = 1;
          --in_flight;
        },
        [&](std::size_t i) {
          // Results are stored on the calling thread alone, which is why stored needs no lock.
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(judged[i], 1);
          stored.insert(i);
        });
    // An upper bound only, since the scheduler may never let all n jobs overlap.
    EXPECT_LE(peak.load(), static_cast<int>(n));
    EXPECT_EQ(stored.size(), judged.size());
    EXPECT_EQ(std::set<std::size_t>(stored.begin(), stored.end()).size(), judged.size());
  }
}

TEST(MetricCardRules, Digest) {
  struct Case {
    const char* data;
    const char* digest;
  };
  const std::string tail = "本条为数字摘要——在设置里配置解析模型 Key 后，点击图标可获得 AI 通俗解读（含变化原因与建议）。";
  // Missing parts get placeholders instead of an error: a provider entry that is no object prints
  // "? ?", and one without a value prints "?". A fractional sample count becomes 0, while a
  // negative whole number is printed as it stands.
  const Case cases[] = {
      {R"({"valueText":"42%","deltaText":"↑ 3%（上升）","byProvider":[{"name":"通义","value":"40%"},7,{"name":"Kimi"}],"samples":12})",
       "提及率 当前 42%，↑ 3%（上升）。各平台：通义 40%、? ?、Kimi ?。样本 12 条。"},
      {R"({"samples":12.5})", "提及率 当前 —，（无上轮对比）。各平台：。样本 0 条。"},
      {"not json", "提及率 当前 —，（无上轮对比）。各平台：。样本 0 条。"},
      {R"([1,2])", "提及率 当前 —，（无上轮对比）。各平台：。样本 0 条。"},
      {R"({"samples":-3})", "提及率 当前 —，（无上轮对比）。各平台：。样本 -3 条。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a::metric_card_digest("提及率", c.data), c.digest + tail) << c.data;
  }
  // A "lines" array switches to the list form, even when it is empty. Elements that are no
  // strings, such as the 3, are left out.
  EXPECT_EQ(a::metric_card_digest("竞品榜", R"({"lines":["甲领先",3,"乙第二"]})"),
            "竞品榜（数字摘要）：\n甲领先\n乙第二\n本条为数字摘要——在设置里配置解析模型 Key 后，可获得 AI 通俗解读（含原因与建议）。");
  EXPECT_EQ(a::metric_card_digest("竞品榜", R"({"lines":[]})"),
            "竞品榜（数字摘要）：\n本条为数字摘要——在设置里配置解析模型 Key 后，可获得 AI 通俗解读（含原因与建议）。");
}

TEST(MetricCardRules, PromptForms) {
  const std::string head =
      "你是 GEO 监测软件的看板解读助手。以下 JSON 是一张指标卡的数据（所有数字均已算好且绝对正确）。请用通俗中文向企业老板解读这张卡。\n"
      "【硬性约束】\n1. 只能引用 JSON 中出现的数字与名称，禁止推算或编造。\n"
      "2. 不使用任何\"保证/承诺/一定\"类表述；下降时优先说明样本构成变化、AI 回答随机性等常见原因，不制造恐慌。\n";
  // Blank knowledge drops its whole section, and an empty focus counts as none, so the short
  // 120-character form is used.
  EXPECT_EQ(a::metric_card_prompt("趋势", R"({"b": 1, "a": "值", "focus": ""})", "  \n"),
            head + "3. 120 字以内，2-3 句，口语化，不要列表符号和开场白。\n\n指标卡 JSON：\n" +
                R"({"a":"值","b":1,"focus":""})" + "\n（卡片标题：趋势）");
  // A focus raises the limit to 300 characters and adds a line of its own. The knowledge text
  // loses its outer line breaks before it is put in.
  EXPECT_EQ(a::metric_card_prompt("看板", R"({"focus":"为什么降"})", "\n【品牌事实】\n- 成立于 2001\n"),
            head + "3. 300 字以内，3-6 句，口语化，不要列表符号和开场白；突出可执行的下一步动作。\n【解读侧重】为什么降\n\n" +
                "品牌知识库（如涉及品牌卖点以此为准，禁止编造其中没有的事实）：\n【品牌事实】\n- 成立于 2001\n\n" +
                "指标卡 JSON：\n" + R"({"focus":"为什么降"})" + "\n（卡片标题：看板）");
  // Data that can't be parsed is replaced by an empty object, so the prompt still holds valid
  // JSON.
  EXPECT_TRUE(a::metric_card_prompt("x", "{bad", "").ends_with("指标卡 JSON：\n{}\n（卡片标题：x）"));
}

TEST(MetricCardRules, CacheEntry) {
  EXPECT_EQ(a::metric_card_cache_key("p1", "mentionRate"), "ai_source_analysis:metric:p1:mentionRate");
  std::string fp = a::metric_card_fingerprint("mentionRate", R"({"a":1})");
  EXPECT_EQ(fp, R"(mentionRate|{"a":1})");
  a::MetricCardResult r{"解读", "llm", std::string("qwen"), 1700000000, fp, false};
  std::string stored = a::metric_card_cache_value(r);
  EXPECT_EQ(stored, R"({"fingerprint":"mentionRate|{\"a\":1}","generatedAt":1700000000,"provider":"qwen","source":"llm","text":"解读"})");
  auto hit = a::metric_card_cache_hit(stored, fp);
  ASSERT_TRUE(hit);
  EXPECT_EQ((*hit)["cached"], true);
  EXPECT_EQ((*hit)["generatedAt"], 1700000000);
  // A single extra space in the data is enough for a miss, because fingerprints are compared as
  // text.
  EXPECT_FALSE(a::metric_card_cache_hit(stored, R"(mentionRate|{"a": 1})"));
  EXPECT_FALSE(a::metric_card_cache_hit("not json", fp));
  // A stored entry of the wrong shape is a miss too, not an exception.
  EXPECT_FALSE(a::metric_card_cache_hit(R"({"fingerprint":5})", fp));
}

TEST(CalibrationRules, CountsPercentagesAndDetails) {
  EXPECT_EQ(a::calibration_question_count(std::nullopt), 8);
  EXPECT_EQ(a::calibration_question_count(0), 1);
  EXPECT_EQ(a::calibration_question_count(-5), 1);
  EXPECT_EQ(a::calibration_question_count(100), 15);
  // Rounded to one decimal: 2 of 3 is 66.67 and gives 66.7, while 1 of 16 is 6.25 and goes up to
  // 6.3.
  EXPECT_EQ(a::calibration_agreement_pct(2, 3), 66.7);
  EXPECT_EQ(a::calibration_agreement_pct(1, 8), 12.5);
  EXPECT_EQ(a::calibration_agreement_pct(1, 16), 6.3);
  EXPECT_EQ(a::calibration_agreement_pct(3, 3), 100.0);
  // Each element keeps its place, even one that is no object; fields that are missing or of the
  // wrong type become empty strings.
  auto entries = a::calibration_entries(json::parse(R"([{"questionId":"q1","question":"问","answer":"答"},5,{"answer":7}])"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].question_id, "q1");
  EXPECT_EQ(entries[1].answer, "");
  EXPECT_EQ(entries[2].answer, "");
  // agree is worked out from the two verdicts and stays null unless both are present, as only 丙
  // has here.
  std::vector<a::CalibrationDetail> details = {{"甲", std::nullopt, std::nullopt, "回答为空，跳过"},
                                               {"乙", std::nullopt, true, "无 API 对照（该题未在该平台最新一轮探测中）"},
                                               {"丙", true, false, ""}};
  EXPECT_EQ(veltora::analysis::calibration_details_json(details).dump(),
            R"([{"agree":null,"apiMentioned":null,"manualMentioned":null,"note":"回答为空，跳过","question":"甲"},)"
            R"({"agree":null,"apiMentioned":null,"manualMentioned":true,"note":"无 API 对照（该题未在该平台最新一轮探测中）","question":"乙"},)"
            R"({"agree":false,"apiMentioned":true,"manualMentioned":false,"note":"","question":"丙"}])");
}

TEST(VariantProbeRules, CountsPromptAndReplies) {
  EXPECT_EQ(a::variant_count(std::nullopt), 3);
  // Clamped to 1 to 5, with 3 when no count is given.
  EXPECT_EQ(a::variant_count(0), 1);
  EXPECT_EQ(a::variant_count(9), 5);
  EXPECT_EQ(a::variant_prompt(3, "问"),
            "为以下问题生成 3 个语义等价但措辞不同的改写（模拟不同用户问同一件事）。只输出 JSON：{\"variants\":[\"改写1\",\"改写2\",...]}"
            "。要求：改写后意思不变、字数相近、用词和句式有差异。\\n\\n原问题：问");
  // The code fence is ignored, and the empty string and the number are dropped, which leaves one
  // usable variant.
  auto v = a::variants_from_reply("```json\n{\"variants\":[\"\",3,\"真的\"]}\n```");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::vector<std::string>{"真的"});
  auto err = [](std::string_view reply) {
    auto r = a::variants_from_reply(reply);
    return r ? std::string("<variants>") : r.error();
  };
  // Three failures with different messages: valid JSON without variants, text with no object at
  // all, and braces whose content can't be parsed.
  EXPECT_EQ(err(R"({"variants":[]})"), "未能生成变体");
  EXPECT_EQ(err("none"), "解析输出异常（非 JSON）");
  EXPECT_TRUE(err("{bad}").starts_with("解析输出异常：")) << err("{bad}");
}

TEST(VariantProbeRules, TextsBudgetRefusalAndReport) {
  // The original goes first. Trimmed and without the empty one, the list is 问, 问, 变1, 变1, 问; only
  // neighbouring repeats merge, so the last 问 stays.
  EXPECT_EQ(a::variant_texts(" 问 ", {"问", " 变1 ", "", "变1", "问"}),
            (std::vector<std::string>{"问", "变1", "问"}));
  // The values are the estimate, the amount already spent and the budget. 0.2 + 19.9 exceeds 20
  // and is refused, while 0.5 + 19.5 meets it exactly and passes. A budget of 0 is a real limit,
  // so even 0.001 is refused.
  EXPECT_EQ(*a::variant_budget_refusal({0.2, 19.9, 20}), "已跳过：预估 ¥0.200 + 当月已花 ¥19.900 超出预算 ¥20.00");
  EXPECT_FALSE(a::variant_budget_refusal({0.5, 19.5, 20}));
  EXPECT_TRUE(a::variant_budget_refusal({0.001, 0, 0}));

  std::vector<std::string> texts = {"问", "变1"};
  std::vector<a::VariantPlatformVerdicts> platforms = {
      {"通义", {true, true}}, {"Kimi", {false, false}}, {"智谱", {true, false}}, {"豆包", {true, std::nullopt}}};
  auto report = a::variant_report(" 问", texts, platforms, 0.12345);
  // A platform agrees when its verdicts are all alike, even all false. 豆包 lacks a verdict and is
  // left out, so 通义 and Kimi make 2 of 3, or 66.7.
  EXPECT_EQ(report["agreementPct"], 66.7);
  EXPECT_EQ(report["agreedCount"], 2);
  EXPECT_EQ(report["totalPlatforms"], 3);
  EXPECT_EQ(report["totalQuestions"], 2);
  EXPECT_EQ(report["cost"], 0.123);
  // The text equal to the trimmed original is shown as (原文) instead of being repeated.
  EXPECT_EQ(report["results"][0].dump(),
            R"x({"agreed":true,"details":[{"mentioned":true,"question":"(原文)"},{"mentioned":true,"question":"变1"}],"platform":"通义"})x");
  // With no platforms the percentage is 0 and not the result of dividing by zero.
  auto empty = a::variant_report("问", texts, {}, 0);
  EXPECT_EQ(empty["agreementPct"], 0.0);
  EXPECT_EQ(empty["totalPlatforms"], 0);
}

}  // namespace
