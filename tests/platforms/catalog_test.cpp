/*
 * Pins the platform catalog, and the prices computed from it, to literal values, so that a changed
 * id, tier, price or wording fails here. The catalog tests look entries up by id, compare the JSON
 * listing with those lookups and walk the rule that picks a parser provider from stored keys. The
 * cost tests hand catalog entries to the estimator, first one platform at a time, then as a list
 * of ids with a total.
 */
#include "platforms/catalog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "probe/cost.h"

namespace {

using nlohmann::json;
using veltora::platforms::platform_by_id;
using veltora::platforms::resolve_parser_provider;

TEST(Catalog, LookupIsExact) {
  for (const char* id : {"ark", "qwen", "kimi", "zhipu", "deepseek", "wenxin", "yuanbao"}) {
    // ASSERT ends the test on a missing entry, since the lines below dereference the pointer.
    ASSERT_NE(platform_by_id(id), nullptr) << id;
    EXPECT_EQ(platform_by_id(id)->id, id);
    EXPECT_TRUE(platform_by_id(id)->base_url.starts_with("https://"));
    EXPECT_FALSE(platform_by_id(id)->base_url.ends_with("/"));
  }
  // Near misses give null: wrong case, empty, a trailing space. "custom" has no entry either,
  // although a key may be stored under that name.
  for (const char* id : {"ARK", "", "custom", "ark "}) EXPECT_EQ(platform_by_id(id), nullptr) << id;
}

TEST(Catalog, FrontEndListing) {
  json listing = veltora::platforms::platform_catalog_json();
  ASSERT_EQ(listing.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& entry : listing) {
    ids.push_back(entry["id"]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    // nlohmann iterates object keys in sorted order, so this list has to stay alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{"baseUrl", "calibrated", "calibreNote", "defaultModel", "id",
                                              "mentionAgreementPct", "name", "tier", "webVariant"}));
    EXPECT_EQ(entry["baseUrl"], std::string(platform_by_id(ids.back())->base_url));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ark", "qwen", "kimi", "zhipu", "deepseek", "wenxin", "yuanbao"}));
  EXPECT_EQ(listing[0]["mentionAgreementPct"], 90);
  EXPECT_EQ(listing[1]["mentionAgreementPct"], 70);
  // A platform without a figure reports null, which a reader can tell apart from 0 percent.
  for (size_t i = 2; i < 7; ++i) EXPECT_TRUE(listing[i]["mentionAgreementPct"].is_null());
  EXPECT_EQ(listing[0]["tier"], "T1");
  EXPECT_EQ(listing[6]["tier"], "Experimental");
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(listing[i]["tier"], "T2");
  EXPECT_EQ(listing[0]["name"], "豆包（火山方舟）");
  EXPECT_EQ(listing[0]["defaultModel"], "doubao-seed-2-0-lite-260428");
  EXPECT_EQ(listing[3]["webVariant"], "tool:web_search(zhipu)");
  EXPECT_EQ(listing[1]["calibrated"], true);
  EXPECT_EQ(listing[2]["calibrated"], false);
}

// A setting wins when a non-empty key is stored under exactly that name, even one outside the
// catalog such as "custom". Otherwise a platform with a non-empty key is chosen by preference:
// qwen beats kimi although the map holds kimi first. With deepseek set but its key empty, the
// choice moves on to wenxin; with no usable key there is no provider.
TEST(Catalog, ParserProviderChoice) {
  using Keys = std::map<std::string, std::string>;
  struct Case {
    Keys keys;
    std::optional<std::string> setting;
    std::optional<std::string> expected;
  };
  const Keys qwen_kimi = {{"qwen", "k1"}, {"kimi", "k2"}};
  const Case cases[] = {
      {qwen_kimi, "auto", "qwen"},
      {qwen_kimi, std::nullopt, "qwen"},
      {qwen_kimi, "", "qwen"},
      {qwen_kimi, "kimi", "kimi"},
      {qwen_kimi, "wenxin", "qwen"},
      {qwen_kimi, "Auto", "qwen"},
      {{}, std::nullopt, std::nullopt},
      {{{"deepseek", ""}, {"ark", ""}}, "deepseek", std::nullopt},
      {{{"deepseek", ""}, {"wenxin", "k"}}, "deepseek", "wenxin"},
      {{{"custom", "k"}, {"qwen", "k"}}, "custom", "custom"},
      {{{"Auto", "k"}, {"qwen", "k"}}, "Auto", "Auto"},
      {{{"wenxin", "k"}, {"yuanbao", "k"}, {"ark", "k"}}, std::nullopt, "ark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>"));
    EXPECT_EQ(resolve_parser_provider(c.keys, c.setting), c.expected);
  }
}

// Cost is calls times the token price plus the plugin fee. For ark, 10 questions x 3 samples = 30
// calls; (60 x 0.8 + 2000 x 2) / 1e6 = 0.004048, plus 0.01 is 0.014048 a call, so 0.42144. A zero
// count gives zero cost but still a full breakdown.
TEST(CostEstimate, PerPlatformFigures) {
  struct Case {
    const char* id;
    uint64_t questions, samples;
    uint64_t calls;
    double cost;
    const char* breakdown;
  };
  const Case cases[] = {
      {"ark", 10, 3, 30, 0.42144, "30 次调用 × (输入 60 tok × ¥0.8/M + 输出 2000 tok × ¥2/M)/1M + 插件费 ¥0.01/次"},
      {"qwen", 10, 3, 30, 0.4128, "30 次调用 × (输入 6200 tok × ¥0.8/M + 输出 4400 tok × ¥2/M)/1M"},
      {"deepseek", 1, 1, 1, 0.025, "1 次调用 × (输入 6000 tok × ¥2/M + 输出 1000 tok × ¥8/M)/1M + 插件费 ¥0.005/次"},
      {"kimi", 2, 1, 2, 2 * (60 * 4.0 + 1500 * 16.0) / 1e6, "2 次调用 × (输入 60 tok × ¥4/M + 输出 1500 tok × ¥16/M)/1M"},
      {"wenxin", 1, 1, 1, (60 * 0.8 + 1200 * 3.2) / 1e6, "1 次调用 × (输入 60 tok × ¥0.8/M + 输出 1200 tok × ¥3.2/M)/1M"},
      {"zhipu", 1, 1, 1, (60 * 2.0 + 1000 * 8.0) / 1e6, "1 次调用 × (输入 60 tok × ¥2/M + 输出 1000 tok × ¥8/M)/1M"},
      {"yuanbao", 1, 1, 1, (60 * 1.0 + 1000 * 4.0) / 1e6, "1 次调用 × (输入 60 tok × ¥1/M + 输出 1000 tok × ¥4/M)/1M"},
      {"ark", 0, 5, 0, 0.0, "0 次调用 × (输入 60 tok × ¥0.8/M + 输出 2000 tok × ¥2/M)/1M + 插件费 ¥0.01/次"},
      {"deepseek", 4, 0, 0, 0.0, "0 次调用 × (输入 6000 tok × ¥2/M + 输出 1000 tok × ¥8/M)/1M + 插件费 ¥0.005/次"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto estimate = veltora::probe::estimate_platform_cost(*platform_by_id(c.id), c.questions, c.samples);
    EXPECT_EQ(estimate.platform_id, c.id);
    EXPECT_EQ(estimate.calls, c.calls);
    EXPECT_DOUBLE_EQ(estimate.est_cost, c.cost);
    EXPECT_EQ(estimate.breakdown, c.breakdown);
  }
}

TEST(CostEstimate, CommandLinesAndTotal) {
  // Unknown ids are skipped and repeated ids are charged again, so four ids give three lines.
  json result = veltora::probe::estimate_probe_cost({"ark", "nope", "qwen", "qwen"}, 10, 3);
  ASSERT_EQ(result["lines"].size(), 3u);
  EXPECT_EQ(result["lines"][0]["platformId"], "ark");
  EXPECT_EQ(result["lines"][1], result["lines"][2]);
  EXPECT_EQ(result["lines"][1]["calls"], 30);
  EXPECT_DOUBLE_EQ(result["total"].get<double>(), 0.42144 + 2 * 0.4128);
  std::vector<std::string> keys;
  for (const auto& [key, value] : result["lines"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"breakdown", "calls", "estCost", "platformId"}));

  json empty = veltora::probe::estimate_probe_cost({}, 10, 3);
  EXPECT_EQ(empty["lines"], json::array());
  EXPECT_EQ(empty["total"], 0);

  // A count product beyond 64 bits saturates instead of wrapping to a small price.
  auto huge = veltora::probe::estimate_platform_cost(*platform_by_id("ark"), UINT64_MAX, 2);
  // Wrapped, the product would be UINT64_MAX - 1, so the comparison has to be exact.
  EXPECT_EQ(huge.calls, UINT64_MAX);
}

}  // namespace
