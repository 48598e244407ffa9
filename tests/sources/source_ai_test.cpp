// The model-backed source commands through the bridge: the cited-source analysis, source authority,
// brand source discovery, and content review and rewrite, with the fake platform recording every
// request body.

#include <gtest/gtest.h>

#include <future>

#include "database/settings.h"
#include "fakes/fake_ai_platform.h"
#include "probe/adapter.h"
#include "sources/brand_discovery.h"
#include "sources/source_analysis.h"
#include "sources/sources_bridge.h"

namespace {

using nlohmann::json;
using veltora::sources::testing::Answer;
using veltora::sources::testing::SourcesBridgeTest;
using veltora::testing::Fault;
namespace fake_ai = veltora::testing::fake_ai;

// This must equal the base address set in parser() plus "/chat/completions"; otherwise queued
// replies are not served and the request counts stay at zero.
constexpr const char* kParserPath = "/deepseek/v1/chat/completions";
const std::string kNoData = "还没有引用数据——先到看板点「立即探测」";

// The count is in units, not bytes: repeat("字", 80) is 80 characters but 240 bytes of UTF-8, which
// is what lets the length tests tell the two apart.
std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Gives the citation list as JSON array text, the form run() takes for an answer.
std::string cited(const std::vector<std::string>& urls) { return json(urls).dump(); }

// The tests share one route: set up rows with project() and run(), queue a reply on fake_, issue a
// command with ok() or call(), then inspect the recorded request and the stored setting.
// GoogleTest builds a new fixture for each test, so requests and replies do not carry over between
// tests.
class SourceAi : public SourcesBridgeTest {
 protected:
  // The blanks around the key are deliberate input: the Authorization header is later expected to
  // carry "sk-p" without them.
  void parser() { parser_key("deepseek", "  sk-p  ", fake_.url("/deepseek/v1")); }
  // Must run before the command that is to receive the text, since the command waits for its
  // reply.
  void answer(const std::string& text) { fake_.enqueue(kParserPath, fake_ai::reply(200, fake_ai::chat_body(text))); }
  size_t parser_requests() { return fake_.requests_to(kParserPath).size(); }
  // Needs at least one earlier parser request, because back() on an empty list is undefined.
  json last_parser_body() { return fake_.requests_to(kParserPath).back().body_json(); }
  std::string last_prompt() { return last_parser_body()["messages"][0]["content"].get<std::string>(); }
  // A project whose analysed answers cite two zhihu URLs (a table host: no classification call).
  void cited_project() {
    project("p1");
    // Two citations of two different URLs on one site give the fingerprint "2:2" that the analysis
    // tests compare against.
    run("p1", "qwen", {{cited({"https://zhihu.com/q/1", "https://www.zhihu.com/q/2"})}});
  }
  json analyze(const std::string& kind, bool refresh = false) {
    return ok("analyze_source_data", {{"projectId", "p1"}, {"kind", kind}, {"refresh", refresh}});
  }
  veltora::testing::FakeAiPlatform fake_;
};

// ---- cited-source analysis ----

TEST_F(SourceAi, AnalysisRefusesAnUnknownKindFirstThenMissingData) {
  project("p1");
  run("p1", "qwen", {{cited({"https://zhihu.com/q/1"}), 1, false}});  // cited but not analysed
  // A working key is set so that the zero request count at the end shows the refusals themselves
  // stopped the call, not a lack of configuration.
  parser();
  struct Case {
    json args;
    std::string error;
  };
  // The project has no analysed citations, so the first row would also qualify for the
  // missing-data error; getting the kind error shows which check runs first. Asking for a refresh
  // does not get past the data check either.
  const Case cases[] = {
      {{{"projectId", "p1"}, {"kind", "other"}}, "未知分析类型"},
      {{{"projectId", "p1"}, {"kind", "sources"}}, kNoData},
      {{{"projectId", "p1"}, {"kind", "topcited"}, {"refresh", true}}, kNoData},
      {{{"projectId", "none"}, {"kind", "topcited"}}, kNoData},
  };
  for (const Case& c : cases) EXPECT_EQ(call("analyze_source_data", c.args), std::make_pair(400, json(c.error))) << c.args;
  EXPECT_EQ(parser_requests(), 0u);
}

TEST_F(SourceAi, WithoutAParserKeyTheRuleTextIsReturnedAndNothingIsStored) {
  cited_project();
  // The stored fingerprint "9:9" differs from the current "2:2", so this text may not be served.
  // It also has to survive, since a rule result must not replace an earlier model result.
  const std::string stale = R"({"fingerprint":"9:9","generatedAt":1,"provider":"deepseek","source":"llm","text":"旧"})";
  pool().execute("INSERT INTO app_settings (key, value) VALUES ('ai_source_analysis:p1:sources', ?)", stale);
  for (const char* kind : {"sources", "topcited"}) {
    json r = analyze(kind);
    EXPECT_EQ(r["source"], "rule") << kind;
    EXPECT_EQ(r["cached"], false);
    EXPECT_EQ(r["fingerprint"], "2:2");
    EXPECT_FALSE(r.contains("provider"));
    EXPECT_TRUE(r["generatedAt"].is_number_integer());
  }
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the text free.
  EXPECT_EQ(analyze("sources")["text"].get<std::string>().rfind("- 总体：全部探测共被引 2 次。\n", 0), 0u);
  EXPECT_EQ(analyze("topcited")["text"].get<std::string>().rfind("- 榜首：www.zhihu.com/q/2 被引 1 次", 0), 0u);
  EXPECT_EQ(setting("ai_source_analysis:p1:sources"), stale);
  EXPECT_EQ(setting("ai_source_analysis:p1:topcited"), std::nullopt);
}

// The limit applies to characters left after trimming. The first reply would have 83 with its
// blanks and 240 bytes without them, so counting either way would wrongly accept it.
TEST_F(SourceAi, AModelAnswerCountsOnlyAboveEightyCharacters) {
  cited_project();
  parser();
  struct Case {
    std::string reply;
    const char* source;
  };
  const Case cases[] = {
      {" \n" + repeat("字", 80) + "\u3000", "rule"},
      {" \n" + repeat("字", 81) + "\n", "llm"},
  };
  for (const Case& c : cases) {
    answer(c.reply);
    // Refresh skips any stored entry, so both replies are really requested and judged.
    json r = analyze("sources", true);
    EXPECT_EQ(r["source"], c.source);
    // Checked for both cases: the request is the same whether its answer is then used or replaced
    // by the rule text.
    const json body = last_parser_body();
    EXPECT_EQ(body["temperature"], 0.4);
    EXPECT_EQ(body["max_tokens"], 1100);
    EXPECT_EQ(last_prompt().rfind("你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「AI 引用信源」", 0), 0u);
  }
  EXPECT_EQ(fake_.requests_to(kParserPath).back().header("Authorization"), "Bearer sk-p");
  // The entry comes from the second case alone, as the 80-character answer fell back to the rule
  // text and was not stored.
  const std::optional<std::string> stored = setting("ai_source_analysis:p1:sources");
  ASSERT_TRUE(stored);
  const json entry = json::parse(*stored);
  EXPECT_EQ(entry.dump(), *stored);  // compact, keys in byte order
  EXPECT_EQ(entry["text"], repeat("字", 81));
  EXPECT_EQ(entry["provider"], "deepseek");
  EXPECT_EQ(entry["fingerprint"], "2:2");
  // "cached" describes how one call was served, so it is added to the result and kept out of the
  // stored entry.
  EXPECT_FALSE(entry.contains("cached"));
}

TEST_F(SourceAi, AStoredAnalysisServesWhileTheFiguresHoldAndRefreshReplacesIt) {
  cited_project();
  parser();
  answer(repeat("甲", 90));
  // Fills the cache: this answer is stored under the kind "sources" with the fingerprint "2:2".
  EXPECT_EQ(analyze("sources")["source"], "llm");

  json hit = analyze("sources");
  // Comparing the whole object shows that a cached result leaves out "provider", although the
  // stored entry has it. generatedAt is taken from the result itself because it depends on the
  // clock.
  EXPECT_EQ(hit, json({{"text", repeat("甲", 90)},
                       {"source", "llm"},
                       {"generatedAt", hit["generatedAt"]},
                       {"fingerprint", "2:2"},
                       {"cached", true}}));
  // Still one request, so the second call was answered from the stored entry.
  EXPECT_EQ(parser_requests(), 1u);

  // Same fingerprint, separate entry: the other kind asks the model.
  answer(repeat("乙", 90));
  json top = analyze("topcited");
  EXPECT_EQ(top["text"], repeat("乙", 90));
  EXPECT_EQ(top["cached"], false);
  EXPECT_EQ(parser_requests(), 2u);
  EXPECT_EQ(last_prompt().rfind("你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「被 AI 引用最多的内容」", 0), 0u);

  answer(repeat("丙", 90));
  // The figures have not changed, so without the refresh flag this call would return the "甲" text
  // and leave the queued reply unused.
  EXPECT_EQ(analyze("sources", true)["text"], repeat("丙", 90));
  EXPECT_EQ(json::parse(*setting("ai_source_analysis:p1:sources"))["text"], repeat("丙", 90));

  // A new citation changes the fingerprint: a miss, and a model failure now gives the rule text
  // while the older entry stays.
  run("p1", "ark", {{cited({"https://zhihu.com/q/3"})}});
  fake_.enqueue(kParserPath, fake_ai::reply(500, fake_ai::error_body("down")));
  json miss = analyze("sources");
  // The older text is not offered as a substitute, because it describes two citations and there
  // are now three.
  EXPECT_EQ(miss["source"], "rule");
  EXPECT_EQ(miss["fingerprint"], "3:3");
  EXPECT_EQ(json::parse(*setting("ai_source_analysis:p1:sources"))["fingerprint"], "2:2");
}

TEST_F(SourceAi, AStoredEntryThatIsNoUsableJsonIsAMiss) {
  cited_project();
  parser();
  // One value fails to parse, one has no fingerprint and one has a number in its place. None can
  // equal the string "2:2", and none may make the command fail.
  for (const char* stored : {"not json", R"({"text":"旧","source":"llm"})", R"({"fingerprint":22,"text":"旧"})"}) {
    // The replacement is needed in each round: the previous round stored a valid entry with the
    // current fingerprint, which would otherwise be a hit.
    pool().execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('ai_source_analysis:p1:topcited', ?)",
                   std::string(stored));
    // 81 characters is the shortest answer that counts, so each round ends with a stored model
    // result.
    answer(repeat("新", 81));
    EXPECT_EQ(analyze("topcited")["cached"], false) << stored;
  }
  // One request for each bad value confirms that none of them was served.
  EXPECT_EQ(parser_requests(), 3u);
}

TEST_F(SourceAi, TheAnalysisOwnsItsPoolAndArgumentsWhenItsCallerStopsWaiting) {
  cited_project();
  parser();
  // The delay keeps the call waiting on the model while the inner scope below closes; an immediate
  // reply could finish before the locals are destroyed and prove nothing.
  fake_.enqueue(kParserPath, fake_ai::slow(std::chrono::milliseconds(300),
                                           fake_ai::reply(200, fake_ai::chat_body(repeat("慢", 90)))));
  // Declared outside the scope because the destructor of a future from std::async waits for the
  // task, which would keep the locals alive until the call had ended.
  std::future<json> pending;
  {
    // A second pool on the same database file, so the result can still be read through pool()
    // after this handle is gone.
    auto local = veltora::db::DbPool::open(veltora::db::PoolOptions::read_write(pool().path()));
    std::string project = "p1";
    // std::async copies its arguments for the new thread, so the task does not depend on local or
    // project. The async policy starts it at once; a deferred task would run only inside get().
    pending = std::async(std::launch::async, veltora::sources::analyze_cited_sources, local, project,
                         std::string("sources"), false);
  }  // the caller's pool handle and texts are gone while the call waits for the model
  // get() blocks until the delayed reply has been handled, so the entry is already written when
  // the next line reads it.
  EXPECT_EQ(pending.get()["source"], "llm");
  EXPECT_EQ(json::parse(*setting("ai_source_analysis:p1:sources"))["text"], repeat("慢", 90));
}

// ---- source authority ----

TEST_F(SourceAi, AuthorityScoringFailuresKeepTheEarlierEntry) {
  project("p1");
  const std::string earlier = R"({"scores":[]})";
  pool().execute("INSERT INTO app_settings (key, value) VALUES ('source_authority:p1', ?)", earlier);
  // With neither citations nor a key, the missing data is reported. Once a run exists the same
  // call gets as far as the key check.
  EXPECT_EQ(call("score_source_authority", {{"projectId", "p1"}}), std::make_pair(400, json("还没有引用数据")));
  run("p1", "qwen", {{cited({"https://zhihu.com/q/1"})}});
  EXPECT_EQ(call("score_source_authority", {{"projectId", "p1"}}), std::make_pair(400, json("需要配置解析模型 key")));
  EXPECT_EQ(parser_requests(), 0u);

  // The address now points at a connection fault, so no HTTP status exists and the error text
  // comes from the transport, unlike the 500 reply below.
  parser_key("deepseek", "sk-p", fake_.fault_url(Fault::Close));
  auto [status, transport] = call("score_source_authority", {{"projectId", "p1"}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(transport.get<std::string>().rfind("llm http: ", 0), 0u) << transport;

  // Only the address changes, so the following failures come from replies the model side really
  // sends.
  pool().execute("UPDATE provider_keys SET base_url = ? WHERE provider = 'deepseek'", fake_.url("/deepseek/v1"));
  struct Case {
    veltora::testing::ScriptedReply reply;
    std::string error;  // exact, or the start when it ends in "："
  };
  // The object is taken from the first "{" to the last "}". In "} 反了 {" that span is reversed, so
  // there is no object; in the last row it covers two objects, which is not valid JSON and adds
  // the parser's message after the colon.
  const Case cases[] = {
      {fake_ai::reply(500, fake_ai::error_body("down")), "解析模型无响应"},
      {fake_ai::reply(200, fake_ai::chat_body("没有对象")), "解析输出异常"},
      {fake_ai::reply(200, fake_ai::chat_body("} 反了 {")), "解析输出异常"},
      {fake_ai::reply(200, fake_ai::chat_body(R"({"a":1} {"b":2})")), "解析输出异常："},
  };
  for (const Case& c : cases) {
    fake_.enqueue(kParserPath, c.reply);
    auto [code, error] = call("score_source_authority", {{"projectId", "p1"}});
    EXPECT_EQ(code, 400);
    if (c.error.ends_with("：")) {
      EXPECT_EQ(error.get<std::string>().rfind(c.error, 0), 0u) << error;
      // A longer text than the prefix shows that a parser message follows, without tying the test
      // to its wording.
      EXPECT_GT(error.get<std::string>().size(), c.error.size());
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // Read once after all the failures: any one of them that wrote to the setting would show here.
  EXPECT_EQ(setting("source_authority:p1"), earlier);
}

TEST_F(SourceAi, AuthorityScoresTheFifteenMostCitedRowsAndCachesTheObjectAsWritten) {
  project("p1");
  // Before any scoring the answer is null, not an error.
  EXPECT_EQ(ok("get_source_authority", {{"projectId", "p1"}}), nullptr);
  // 16 rows: zhihu.com for two platforms (21 and 20 citations), then h01..h14 with 19..6.
  std::vector<std::string> qwen(21, "https://zhihu.com/q"), ark(20, "https://www.zhihu.com/a");
  std::string expected_list = "zhihu.com、zhihu.com";
  for (int i = 1; i <= 14; ++i) {
    char host[16];
    std::snprintf(host, sizeof host, "h%02d.io", i);
    // Host number i gets 20 - i citations, so h01 has 19 and h14 has 6. The strictly falling
    // counts leave no ties that could change the order.
    for (int n = 0; n < 20 - i; ++n) qwen.push_back(std::string("https://") + host + "/p");
    // Two zhihu rows and thirteen hosts make fifteen; h14 is the sixteenth row and must be missing
    // from the prompt.
    if (i <= 13) expected_list += std::string("、") + host;
  }
  run("p1", "qwen", {{cited(qwen)}});
  run("p1", "ark", {{cited(ark)}});
  parser();
  // The object sits inside prose and a code fence, both of which are ignored. Its "极高" is not
  // among the levels the prompt asks for and "extra" is an unknown field, yet both come back, so
  // the contents are not checked against the prompt.
  fake_.enqueue(kParserPath, fake_ai::reply(200, fake_ai::chat_body(
                                                     "评估如下：\n```json\n{\"scores\": [{\"domain\": \"zhihu.com\", "
                                                     "\"authority\": \"极高\"}], \"extra\": 1}\n```")));
  const json scored = ok("score_source_authority", {{"projectId", "p1"}});
  EXPECT_EQ(scored, json::parse(R"({"extra":1,"scores":[{"authority":"极高","domain":"zhihu.com"}]})"));
  const json body = last_parser_body();
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 600);
  EXPECT_EQ(last_prompt(),
            "评估以下网站域名在品牌可见性（GEO）场景下的权威度。只输出 JSON：{\"scores\":[{\"domain\":\"...\",\"authority\":"
            "\"high\"|\"medium\"|\"low\",\"reason\":\"简短理由(20字内)\"}]}。权威度标准：政府/学术/权威媒体=high，行业垂直/"
            "知名平台=medium，不知名/UGC/低质=low。\n\n域名列表：" +
                expected_list);
  // The stored text is the parsed object written again, compact and with sorted keys, which is why
  // "extra" now precedes "scores".
  EXPECT_EQ(setting("source_authority:p1"), R"({"extra":1,"scores":[{"authority":"极高","domain":"zhihu.com"}]})");
  EXPECT_EQ(ok("get_source_authority", {{"projectId", "p1"}}), scored);
  // Damaged stored text must read as if no score existed instead of failing the command.
  pool().execute("UPDATE app_settings SET value = '{broken' WHERE key = 'source_authority:p1'");
  EXPECT_EQ(ok("get_source_authority", {{"projectId", "p1"}}), nullptr);
}

// ---- brand source discovery ----

TEST(AdapterErrorDebug, EachVariantAndTheEscapes) {
  using veltora::probe::AdapterError;
  using veltora::sources::adapter_error_debug;
  struct Case {
    AdapterError error;
    std::string expected;
  };
  const Case cases[] = {
      {AdapterError::rate_limited(), "RateLimited { retry_after: None }"},
      {AdapterError::auth_failed("无效 \"key\" \\ ok"), R"(Auth("无效 \"key\" \\ ok"))"},
      {AdapterError::not_found(std::string("a\nb\rc\td\0e", 9)), R"(NotFound("a\nb\rc\td\0e"))"},
      {AdapterError::http(502, "x\x01\x7f\u0085\u200b\u200f\u2028\u202e\u2066\u2069\u00ady"),
       R"(Http { status: 502, message: "x\u{1}\u{7f}\u{85}\u{200b}\u{200f}\u{2028}\u{202e}\u{2066}\u{2069})"
       "\u00ady\" }"},
      {AdapterError::network("timed out"), R"(Network("timed out"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(adapter_error_debug(c.error), c.expected);
}

TEST_F(SourceAi, DiscoveryPicksTheFirstSearchPlatformWithAKey) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;  // platform, key
    const char* paused;
    std::string chosen;  // empty: refused without a request
  };
  // The choice follows a fixed platform order, not the order in which keys were added: zhipu is
  // inserted first in the first row and qwen is still chosen.
  const Case cases[] = {
      {"qwen over zhipu", {{"zhipu", "sk-z"}, {"qwen", "sk-q"}}, nullptr, "qwen"},
      {"an empty ark key is passed over", {{"ark", ""}, {"kimi", "sk-k"}, {"zhipu", "sk-z"}}, nullptr, "kimi"},
      {"a paused platform is still used", {{"zhipu", "sk-z"}}, "zhipu", "zhipu"},
      {"deepseek alone does not search", {{"deepseek", "sk-d"}}, nullptr, ""},
  };
  // The name has outer blanks, and the expected question quotes it as 「Acme」 without them.
  project("p1", "", "{}", "  Acme  ");
  for (const Case& c : cases) {
    pool().execute("DELETE FROM provider_keys");
    // Clears the recorded requests, because each case expects exactly one request or none at all.
    fake_.reset();
    // Each platform gets its own path on the fake, so the path that was called reveals which
    // platform was chosen.
    for (const auto& [id, key] : c.keys) parser_key(id, key, fake_.url("/" + id + "/v1"));
    if (c.paused) pool().execute("UPDATE provider_keys SET paused = 1 WHERE provider = ?", std::string(c.paused));
    auto [status, body] = call("discover_brand_sources", {{"projectId", "p1"}});
    if (c.chosen.empty()) {
      EXPECT_EQ(std::make_pair(status, body),
                std::make_pair(400, json("需要至少一个支持联网的平台 key（推荐先在「设置」页配置豆包）")))
          << c.name;
      // The refusal must happen before any network traffic, even though the deepseek key would
      // work for a plain chat.
      EXPECT_TRUE(fake_.requests().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(status, 200) << c.name << body;
    EXPECT_EQ(body["provider"], c.chosen) << c.name;
    auto sent = fake_.requests_to("/" + c.chosen + "/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].body_json()["messages"].back()["content"],
              "有哪些网站和平台上有介绍「Acme」的内容？请列出具体的网站或平台名称（如知乎、行业媒体、官网等），按可靠性排序，不要展开介绍。");
  }
}

TEST_F(SourceAi, DiscoveryListsTheFirstTwelveDistinctDomainsWithTheStoredModelAndAddress) {
  project("p1");
  // Model and address both differ from the defaults, so the checks at the end can tell stored
  // settings from catalogue values.
  parser_key("qwen", "  sk-q  ", fake_.url("/custom/v1"), "qwen-custom");
  // 20 URLs on 15 domains; the adapter lists them in byte order, upper case first.
  std::string content = "来源：https://D04.cn/u https://baike.baidu.com/x https://d01.cn/b https://www.D02.cn/x "
                        "https://d03.cn/c https://d05.cn/e";
  for (int i = 1; i <= 14; ++i) {
    char url[32];
    std::snprintf(url, sizeof url, " https://d%02d.cn/a", i);
    content += url;
  }
  fake_.enqueue("/custom/v1/chat/completions", fake_ai::reply(200, fake_ai::chat_body(content)));
  const json found = ok("discover_brand_sources", {{"projectId", "p1"}});
  // "D04.cn" sorts first because upper case precedes lower case in byte order, and its later
  // lower-case form is skipped as a duplicate.
  json domains = json::array({{{"domain", "d04.cn"}, {"category", "其他"}},
                              {{"domain", "baike.baidu.com"}, {"category", "百科与权威"}}});
  // These ten and the two above make twelve, so d12, d13 and d14 are cut off. Their hosts match no
  // table row and therefore show the fallback category.
  for (const char* d : {"d01.cn", "d02.cn", "d03.cn", "d05.cn", "d06.cn", "d07.cn", "d08.cn", "d09.cn", "d10.cn", "d11.cn"}) {
    domains.push_back({{"domain", d}, {"category", "其他"}});
  }
  EXPECT_EQ(found, json({{"provider", "qwen"}, {"providerName", "通义千问（百炼）"}, {"answer", content}, {"domains", domains}}));
  auto sent = fake_.requests_to("/custom/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body_json()["model"], "qwen-custom");
  // The search switch has to be in the request, or the model would answer without looking at the
  // web.
  EXPECT_EQ(sent[0].body_json()["enable_search"], true);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-q");
}

TEST_F(SourceAi, DiscoveryOnTheCatalogueAddressAndItsFailures) {
  // Must stay alive for the whole test: with an empty stored address the adapter uses the public
  // one, and this object sends that traffic to the fake under "/zhipu".
  veltora::testing::PublicHostsToFake redirect{fake_};
  parser_key("zhipu", "sk-z", "");
  const std::string path = "/zhipu/chat/completions";
  fake_.enqueue(path, fake_ai::reply(200, fake_ai::chat_body("没有链接的回答")));
  // The project does not exist, yet the command succeeds and the question uses the placeholder
  // name 「我的品牌」.
  const json found = ok("discover_brand_sources", {{"projectId", "no-such-project"}});
  EXPECT_EQ(found["answer"], "没有链接的回答");
  // An answer without links gives an empty array, so a caller can loop over it without a null
  // check.
  EXPECT_EQ(found["domains"], json::array());
  const json body = fake_.requests_to(path).back().body_json();
  EXPECT_EQ(body["model"], "glm-5");
  EXPECT_NE(body["messages"].back()["content"].get<std::string>().find("「我的品牌」"), std::string::npos);

  // The 429 message "slow down" does not appear in the result, as the rate-limit variant carries
  // only its retry time.
  fake_.enqueue(path, fake_ai::reply(429, fake_ai::error_body("slow down")));
  EXPECT_EQ(call("discover_brand_sources", {{"projectId", "p1"}}),
            std::make_pair(400, json("联网代查失败：RateLimited { retry_after: None }")));
  // The quotes in the reply are escaped in the final text because the error is shown in its debug
  // form.
  fake_.enqueue(path, fake_ai::reply(401, fake_ai::error_body("bad \"key\"")));
  EXPECT_EQ(call("discover_brand_sources", {{"projectId", "p1"}}),
            std::make_pair(400, json(R"(联网代查失败：Auth("bad \"key\""))")));
}

// ---- content review and rewrite ----

TEST_F(SourceAi, LengthIsCheckedBeforeAnyKey) {
  struct Case {
    const char* command;
    std::string text;
    std::string error;
  };
  // Three characters on each side, so 99 characters of text would measure 105 if the blanks were
  // counted and would wrongly pass.
  const std::string pad = " \u3000\n";
  // The limits are inclusive: 100 and 50 characters get as far as the missing key. Characters are
  // counted, not bytes, since 99 of "字" already take 297 bytes.
  const Case cases[] = {
      {"review_content", pad + repeat("字", 99) + pad, "内容太短——请粘贴至少 100 字的文章草稿"},
      {"review_content", pad + repeat("字", 100) + pad, "需要配置解析模型 key（设置页）后才能分析内容"},
      {"rewrite_content", pad + repeat("a", 49) + pad, "内容太短"},
      {"rewrite_content", pad + repeat("a", 50) + pad, "需要配置解析模型 key（设置页）"},
  };
  for (const Case& c : cases) {
    json args = {{"text", c.text}};
    // An empty fixes list is accepted; the rewrite still goes on to its length check.
    if (std::string_view(c.command) == "rewrite_content") args["fixes"] = json::array();
    EXPECT_EQ(call(c.command, args), std::make_pair(400, json(c.error))) << c.command << " " << c.text.size();
  }
}

TEST_F(SourceAi, ReviewSendsTheFirstFourThousandCharactersAndReadsTheObject) {
  parser();
  const std::string article = repeat("一二三四五六七八九十", 1000);  // 10,000 characters
  // The score of 120 is above the range named in the prompt and "other" is not requested, but the
  // object is returned unchanged.
  fake_.enqueue(kParserPath, fake_ai::reply(200, fake_ai::chat_body("好的：{\"score\": 120, \"other\": [1]} 完")));
  EXPECT_EQ(ok("review_content", {{"text", "\n  " + article + "  "}}), json::parse(R"({"other":[1],"score":120})"));
  const json body = last_parser_body();
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 800);
  // Trimming comes before the cut: 400 repeats of ten characters are exactly 4,000, and they start
  // at "一" with none of the allowance spent on the leading blanks.
  EXPECT_EQ(last_prompt(),
            "你是 GEO（生成引擎优化）内容评审。评审以下文章草稿的「AI 可引用性」，只输出 JSON：{\"score\": 0-100 整数总分,"
            "\"facts\": 0-100 事实密度（具体数字/参数/日期等可验证事实）,\"faq\": 0-100 问答适配（是否有明确的问题-答案结构）,"
            "\"quotable\": 0-100 可摘录性（是否有 AI 能直接引用的结论句）,\"brand\": 0-100 品牌关联（品牌与核心卖点的绑定清晰度）,"
            "\"strengths\": [\"2-3 条最容易被 AI 引用的优点\"],\"fixes\": [\"3-5 条最值得改的具体建议，每条不超过 50 字\"]}。"
            "【硬性约束】只基于草稿实际内容评价，禁止编造草稿里没有的信息。\n\n草稿：\n" +
                repeat("一二三四五六七八九十", 400));

  struct Case {
    veltora::testing::ScriptedReply reply;
    std::string error;
  };
  // Text without braces is reported as no JSON, an HTTP error as no response, and braces around
  // invalid JSON as a parse error with details. The last is why the loop compares only the start
  // of the message.
  const Case cases[] = {
      {fake_ai::reply(200, fake_ai::chat_body("没有 JSON")), "解析输出异常（非 JSON）"},
      {fake_ai::reply(500, "{}"), "解析模型无响应"},
      {fake_ai::reply(200, fake_ai::chat_body("{\"score\": }")), "解析输出异常："},
  };
  for (const Case& c : cases) {
    fake_.enqueue(kParserPath, c.reply);
    auto [status, error] = call("review_content", {{"text", article}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(error.get<std::string>().rfind(c.error, 0), 0u) << error;
  }
}

TEST_F(SourceAi, RewriteReturnsTheAnswerUntouched) {
  parser();
  const std::string article = repeat("文", 60);
  struct Case {
    std::vector<std::string> fixes;
    std::string list;
  };
  // Each fix becomes a "- " line with its own blanks kept, which gives the two spaces before "加".
  // Lines are joined without a final newline, and an empty list leaves the section blank instead
  // of removing its heading.
  const Case cases[] = {{{}, ""}, {{"补数字", " 加 FAQ "}, "- 补数字\n-  加 FAQ "}};
  for (const Case& c : cases) {
    // The blanks around this answer must reach the caller, although the analysis command trims its
    // answers and the article itself is trimmed before it enters the prompt.
    answer("\n\n  改写后的正文  \n");
    EXPECT_EQ(ok("rewrite_content", {{"text", "  " + article + "\n"}, {"fixes", c.fixes}}),
              json({{"rewritten", "\n\n  改写后的正文  \n"}}));
    const json body = last_parser_body();
    EXPECT_EQ(body["temperature"], 0.3);
    EXPECT_EQ(body["max_tokens"], 2000);
    EXPECT_EQ(last_prompt(),
              "你是 GEO 内容改写专家。以下是文章草稿和优化建议。按建议重写文章，保持原意和事实不变，只优化结构和表达方式。\n\n"
              "优化建议：\n" + c.list + "\n\n原文：\n" + article + "\n\n只输出改写后的文章全文（不要说明、不要标题标记）。");
  }
}

}  // namespace
