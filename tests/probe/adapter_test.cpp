/*
 * Checks both sides of the platform adapter: the requests it sends and the answer or error it
 * returns. The first tests cover the helpers for URL scanning, answer parsing and error text
 * without a server. The fixture tests queue scripted replies by path on a fake server, ask a
 * question, then read the recorded requests. Replies are queued in the order the adapter should
 * use them up, and a chat path with nothing queued answers with a default success. Within one test
 * the request log and the set of uncapped models carry over from ask to ask, so scenarios that
 * count requests reset the fake first.
 */
#include "probe/adapter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_ai_platform.h"
#include "probe/adapter_json.h"
#include "probe/citations.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using veltora::probe::AdapterError;
using veltora::probe::AskResult;
using veltora::platforms::platform_by_id;
using veltora::platforms::PlatformSpec;
using veltora::probe::UncappedModels;
using veltora::testing::Fault;
using veltora::testing::FakeAiPlatform;
namespace fake_ai = veltora::testing::fake_ai;

using Kind = AdapterError::Kind;

// The id has to be in the catalog, because the lookup result is dereferenced unchecked.
const PlatformSpec& catalog_entry(const char* id) { return *platform_by_id(id); }

TEST(CitedUrls, ScannerTable) {
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"", {}},
      {"no links here", {}},
      {"see https://a.example/x.", {"https://a.example/x"}},
      {"(https://a.example/x).", {"https://a.example/x"}},
      {"'https://a.example/x'", {"https://a.example/x"}},
      {"https://a.example/x]),.", {"https://a.example/x"}},
      {"https://a.example/路径", {"https://a.example/"}},
      {"https://a.example/x，下一句", {"https://a.example/x"}},
      {R"({"u":"https://a.example/q?x=1&y=2"})", {"https://a.example/q?x=1&y=2"}},
      {R"(https://a.example/a\nhttps://b.example)", {"https://a.example/a", "https://b.example"}},
      {"http:// https://", {}},
      {"http://a.b", {}},       // 10 bytes: too short
      {"http://a.bc", {"http://a.bc"}},  // 11 bytes: kept
      {"https://x.io/a https://x.io/a", {"https://x.io/a", "https://x.io/a"}},
      {"httphttps://q.example/1", {"https://q.example/1"}},
      {"https://a.example/https://b.example/c", {"https://a.example/https://b.example/c"}},
      {"ftp://x.example/a http:/bad https://ok.example/p_1-2~3", {"https://ok.example/p_1-2~3"}},
      {"[1](https://a.example/x)", {"https://a.example/x"}},
      {"https://a.example/x(1)", {"https://a.example/x(1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(veltora::probe::normalize_cited_url(c.text), c.urls);
  }
}

// The match is on a lower-case extension anywhere in the URL, so "a.png/page" counts while "p.PNG"
// does not. "png.example/jpg" has no dot in front of either word and stays a page. The byteimg
// address counts without an extension, by its host.
TEST(CitedUrls, ImageUrls) {
  for (const char* url : {"https://a.example/p.png", "https://a.example/p.jpg?x=1", "https://a.example/p.jpeg",
                          "https://a.example/x.gif", "https://a.example/x.webp", "https://a.example/a.png/page",
                          "https://p3-sign.byteimg.com/tos/abc"}) {
    EXPECT_TRUE(veltora::probe::is_image_url(url)) << url;
  }
  for (const char* url : {"https://a.example/p.PNG", "https://a.example/page", "https://png.example/jpg"}) {
    EXPECT_FALSE(veltora::probe::is_image_url(url)) << url;
  }
}

// Links are gathered from the answer text and from the structured lists at the top level and
// inside the choice, under either "url" or "link". Entries that are not objects, or have no or an
// empty url, are skipped. The result is sorted and free of repeats: t.example/a occurs in the text
// and in a list but is returned once.
TEST(ChatAnswer, ContentCitationsAndUsage) {
  json answer = json::parse(R"({
    "choices": [{
      "message": {"content": "见 https://t.example/a 和 https://img.example/x.png。"},
      "search_result": [{"url": "https://s1.example/"}, {"url": ""}, {"title": "no url"}],
      "search_results": [{"url": "https://t.example/a"}],
      "web_search": [{"link": "https://w.example/l"}, {"link": "https://w.example/p.jpg"}],
      "search_info": {"search_results": [{"url": "https://si.example/z"}]}
    }, "not an object"],
    "search_results": [{"url": "https://a0.example/"}, 7],
    "usage": {"prompt_tokens": 11, "completion_tokens": 22}
  })");
  auto parsed = veltora::probe::parse_chat_answer(answer);
  EXPECT_EQ(parsed.content, "见 https://t.example/a 和 https://img.example/x.png。");
  // The image written in the text stays; the structured image link is dropped.
  EXPECT_EQ(parsed.citations, (std::vector<std::string>{"https://a0.example/", "https://img.example/x.png",
                                                        "https://s1.example/", "https://si.example/z",
                                                        "https://t.example/a", "https://w.example/l"}));
  EXPECT_EQ(parsed.prompt_tokens, 11u);
  EXPECT_EQ(parsed.completion_tokens, 22u);

  // Null content becomes an empty string. A negative or fractional token count becomes 0; cast to
  // unsigned, -3 would turn into a huge count.
  auto odd = veltora::probe::parse_chat_answer(json::parse(
      R"({"choices":[{"message":{"content":null,"tool_calls":[]}}],"usage":{"prompt_tokens":-3,"completion_tokens":1.5},
          "search_results":[{"url":"https://only.example/"}]})"));
  EXPECT_EQ(odd.content, "");
  EXPECT_EQ(odd.citations, std::vector<std::string>{"https://only.example/"});
  EXPECT_EQ(odd.prompt_tokens, 0u);
  EXPECT_EQ(odd.completion_tokens, 0u);

  // A top-level array has no choices to read and must give an empty answer instead of throwing.
  EXPECT_EQ(veltora::probe::parse_chat_answer(json::array()).content, "");
}

// These texts reach log lines, as the search step warning below shows. A rate limit carries no
// detail, and the status number appears just in the http kind.
TEST(AdapterErrors, Texts) {
  EXPECT_EQ(AdapterError::rate_limited().text(), "rate limited");
  EXPECT_EQ(AdapterError::auth_failed("bad key").text(), "auth failed: bad key");
  EXPECT_EQ(AdapterError::not_found("m").text(), "not found: m");
  EXPECT_EQ(AdapterError::http(502, "oops").text(), "http 502: oops");
  EXPECT_EQ(AdapterError::network("reset").text(), "network: reset");
}

// GoogleTest builds a new fixture for each test, so queued replies, recorded requests and
// remembered models do not leak between tests.
class AdapterAgainstFake : public ::testing::Test {
 protected:
  // The platform id doubles as the first path segment, which keeps the queues and recorded
  // requests of different platforms apart on one server.
  AskResult ask(const char* id, const std::string& model = "m1", const std::string& question = "Q?") {
    return veltora::probe::ask_platform(client, catalog_entry(id), fake.url("/" + std::string(id)), "sk-test", model, question,
                                        {}, uncapped);
  }
  // Too few requests give a null JSON value, so a request that was not sent fails the comparison
  // instead of reading past the end.
  json body_of(const std::string& path, size_t index = 0) {
    auto seen = fake.requests_to(path);
    return index < seen.size() ? seen[index].body_json() : json();
  }

  FakeAiPlatform fake;
#ifdef VELTORA_TEST_HOOKS
  // Has to be declared after the fake it refers to, so that it is built later and destroyed
  // earlier.
  veltora::testing::PublicHostsToFake public_hosts{fake};  // ark's own endpoint at "/ark"
#endif
  veltora::http::Client client = veltora::http::client_with_timeout(5s);
  // Shared by the asks of one test: once a model is in here, later asks to the same platform and
  // model start without an output limit.
  UncappedModels uncapped;
};

// The error text is the message inside the error object when that is a string, otherwise the raw
// body, as with the numeric message 7. A JSON 429 drops its message altogether.
TEST_F(AdapterAgainstFake, StatusAndBodyClassification) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {401, fake_ai::error_body("invalid api key", "invalid_api_key"), "application/json", Kind::AuthFailed,
       "auth failed: invalid api key"},
      {403, R"({"error":{"message":7}})", "application/json", Kind::AuthFailed, R"(auth failed: {"error":{"message":7}})"},
      {404, R"({"detail":"x"})", "application/json", Kind::NotFound, R"(not found: {"detail":"x"})"},
      {429, fake_ai::error_body("slow down"), "application/json", Kind::RateLimited, "rate limited"},
      {500, fake_ai::error_body("boom"), "application/json", Kind::Http, "http 500: boom"},
      {400, R"({"code":1})", "application/json", Kind::Http, R"(http 400: {"code":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // kimi's first request carries a web search switch, and this 400 uses up the fallback it
    // allows. The case's own reply then answers the plain retry. Without this line the 400 case
    // would itself trigger the retry and end in the default success.
    fake.enqueue("/kimi/chat/completions", fake_ai::reply(400, fake_ai::error_body("variant refused")));
    fake.enqueue("/kimi/chat/completions", fake_ai::reply(c.status, c.body, c.content_type));
    auto result = ask("kimi");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text(), c.text);
  }

  // Bodies that are not JSON are Http with the real status, whatever it is.
  const std::pair<int, std::string> non_json[] = {
      {502, "<html><body>Bad Gateway</body></html>"}, {429, "Too Many Requests"}, {200, ""}, {200, "{\"a\":"}};
  for (const auto& [status, body] : non_json) {
    SCOPED_TRACE(body);
    // One reply is enough here: none of these statuses is 400, so no retry follows. Even a 429
    // counts as Http when its body is not JSON, and a 200 with an empty or cut-off body is an
    // error too.
    fake.enqueue("/deepseek/chat/completions", fake_ai::reply(status, body, "text/html"));
    // The kimi entry is sent to the deepseek path, since the base URL argument decides where a
    // chat request goes.
    auto result = veltora::probe::ask_platform(client, catalog_entry("kimi"), fake.url("/deepseek"), "k", "m", "q", {},
                                               uncapped);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::Http);
    EXPECT_EQ(result.error().status, status);
    EXPECT_TRUE(result.error().body.starts_with("non-json body: ")) << result.error().body;
  }
}

TEST_F(AdapterAgainstFake, TransportFaultsAreNetworkErrors) {
  for (Fault fault : {Fault::Close, Fault::Reset}) {
    auto result =
        veltora::probe::ask_platform(client, catalog_entry("qwen"), fake.fault_url(fault), "k", "m", "q", {}, uncapped);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::Network);
    EXPECT_TRUE(result.error().text().starts_with("network: "));
  }
  // The reply takes 10 s against a client limit of 300 ms, so the timeout ends the call.
  fake.enqueue("/qwen/chat/completions", fake_ai::slow(10s, fake_ai::reply(200, fake_ai::chat_body("late"))));
  auto slow = veltora::probe::ask_platform(veltora::http::client_with_timeout(300ms), catalog_entry("qwen"),
                                           fake.url("/qwen"), "k", "m", "q", {}, uncapped);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, Kind::Network);
  // A base URL that may not carry a key is refused without a request.
  auto refused = veltora::probe::ask_platform(client, catalog_entry("qwen"), "http://user:pw@127.0.0.1:1", "k", "m", "q", {},
                                              uncapped);
  EXPECT_EQ(refused.error().kind, Kind::Network);
  // The slow request is recorded on the fake's thread, which may come after the client gave up.
  EXPECT_TRUE(veltora::testing::eventually([&] { return fake.requests().size() >= 3u; }));
  // The wait above sets just a lower bound; this line catches an extra request, such as a retry
  // after a network error.
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(AdapterAgainstFake, ChatBodiesPerPlatform) {
  // nlohmann reads a list of string-keyed pairs as an object; the additional braces around the
  // message make "messages" an array holding one object.
  const json base = {{"model", "m1"}, {"messages", {{{"role", "user"}, {"content", "Q?"}}}}, {"max_tokens", 2048}};
  struct Case {
    const char* id;
    json extra;
  };
  const Case cases[] = {
      {"qwen", {{"enable_search", true}}},
      {"wenxin", {{"web_search", {{"enable", true}, {"enable_citation", true}, {"enable_trace", true}}}}},
      {"kimi",
       {{"tools", {{{"type", "builtin_function"}, {"function", {{"name", "$web_search"}}}}}}, {"tool_choice", "auto"}}},
      {"zhipu", {{"tools", {{{"type", "web_search"}, {"web_search", {{"enable", true}}}}}}}},
      {"yuanbao", {{"enable_enhancement", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Nothing is queued, so the content "OK" and the counts 12 and 34 come from the fake's default
    // reply.
    auto result = ask(c.id);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result.value().content, "OK");
    EXPECT_EQ(result.value().prompt_tokens, 12u);
    EXPECT_EQ(result.value().completion_tokens, 34u);
    json expected = base;
    expected.update(c.extra);
    const std::string path = "/" + std::string(c.id) + "/chat/completions";
    // The whole body is compared, so a stray field fails as surely as a missing switch.
    EXPECT_EQ(body_of(path), expected);
    auto seen = fake.requests_to(path);
    // One request means that the switch was accepted and no fallback ran.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  }
  // Entries whose variant is not a chat switch add nothing.
  json plain = base;
  // ark searches through its responses endpoint and deepseek through a separate search call, so
  // neither has a field to add. The false result tells the caller that no switch is present which
  // a 400 could be blamed on.
  EXPECT_FALSE(veltora::probe::apply_web_variant(plain, catalog_entry("ark")));
  EXPECT_FALSE(veltora::probe::apply_web_variant(plain, catalog_entry("deepseek")));
  EXPECT_EQ(plain, base);
}

TEST_F(AdapterAgainstFake, RefusedVariantFallsBackOnceToAPlainRequest) {
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(400, fake_ai::error_body("enable_search not supported")));
  auto result = ask("qwen");
  // With one reply queued, the retry gets the default success.
  ASSERT_TRUE(result.ok());
  auto seen = fake.requests_to("/qwen/chat/completions");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].body_json().contains("enable_search"));
  // The retry has to be the plain body, with no trace of the refused switch.
  EXPECT_EQ(seen[1].body_json(), veltora::probe::base_chat_body("m1", "Q?", true));

  // Clears the recorded requests, so the count of 2 below belongs to this scenario alone.
  fake.reset();
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(400, fake_ai::error_body("no")));
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(400, fake_ai::error_body("still no")));
  auto twice = ask("qwen");
  ASSERT_FALSE(twice.ok());
  // After two refusals the caller sees the error of the second, plain request, which no longer
  // involves the switch.
  EXPECT_EQ(twice.error().text(), "http 400: still no");
  EXPECT_EQ(fake.requests().size(), 2u);

  // Other statuses are not retried.
  fake.reset();
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(500, fake_ai::error_body("down")));
  EXPECT_EQ(ask("qwen").error().text(), "http 500: down");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(AdapterAgainstFake, ThinkingModelsAreRetriedUncappedAndRemembered) {
  // Whitespace counts as an empty answer, and 2048 completion tokens equal the limit sent.
  // Together they mean that the limit was used up before any text came, so the question is asked
  // again without it.
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(200, fake_ai::chat_body("  \n", 5, 2048)));
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(200, fake_ai::chat_body("real answer", 5, 3000)));
  auto result = ask("qwen", "think-1");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().content, "real answer");
  auto seen = fake.requests_to("/qwen/chat/completions");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body_json()["max_tokens"], 2048);
  EXPECT_FALSE(seen[1].body_json().contains("max_tokens"));
  // Entries have the form platform/model, which lets the same model name stay capped on another
  // platform.
  EXPECT_TRUE(uncapped.contains("qwen/think-1"));

  // Remembered for this platform and model; the same model elsewhere is still capped.
  ask("qwen", "think-1");
  ask("kimi", "think-1");
  // Index 2 is the third qwen request, after the capped try and its retry: the remembered model
  // starts uncapped at once.
  EXPECT_FALSE(fake.requests_to("/qwen/chat/completions")[2].body_json().contains("max_tokens"));
  EXPECT_EQ(body_of("/kimi/chat/completions")["max_tokens"], 2048);

  // Empty answers below the limit stay as they are; no usage at all counts as the limit.
  fake.reset();
  // 1500 tokens are below 2048, so the limit did not cut this answer off and a retry would not
  // help.
  fake.enqueue("/zhipu/chat/completions", fake_ai::reply(200, fake_ai::chat_body("", 5, 1500)));
  auto short_empty = ask("zhipu", "m-short");
  ASSERT_TRUE(short_empty.ok());
  EXPECT_EQ(short_empty.value().content, "");
  EXPECT_EQ(fake.requests().size(), 1u);

  // The retry is empty as well. It is still returned as a success, without a third try, and the
  // model is remembered all the same.
  fake.enqueue("/zhipu/chat/completions", fake_ai::reply(200, R"({"choices":[{"message":{"content":""}}]})"));
  fake.enqueue("/zhipu/chat/completions", fake_ai::reply(200, R"({"choices":[{"message":{"content":""}}]})"));
  auto no_usage = ask("zhipu", "m-nousage");
  ASSERT_TRUE(no_usage.ok());
  // There was no reset since the short answer, so the total is its one request plus these two.
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_TRUE(uncapped.contains("zhipu/m-nousage"));

#ifdef VELTORA_TEST_HOOKS
  // The responses mode uses max_output_tokens and is retried the same way.
  fake.enqueue("/ark/responses", fake_ai::reply(200, fake_ai::responses_body("", {}, 1, 2048)));
  ask("ark", "seed");
  auto ark = fake.requests_to("/ark/responses");
  ASSERT_EQ(ark.size(), 2u);
  EXPECT_EQ(ark[0].body_json()["max_output_tokens"], 2048);
  EXPECT_FALSE(ark[1].body_json().contains("max_output_tokens"));
#endif
}

#ifdef VELTORA_TEST_HOOKS
TEST_F(AdapterAgainstFake, ResponsesModeForArk) {
  // Links come from the search call's sources, the text and the annotations. src.example/b occurs
  // twice and is merged, and the annotated webp image is dropped. The refusal part, the message
  // whose content is not an array and the bare string have to be passed over without an error.
  json answer = {
      {"output",
       {{{"type", "web_search_call"}, {"action", {{"sources", {{{"url", "https://src.example/b"}}}}}}},
        {{"type", "message"},
         {"content",
          {{{"type", "output_text"},
            {"text", "第一段 https://txt.example/a，"},
            {"annotations", {{{"url", "https://src.example/b"}}, {{"url", "https://pic.example/i.webp"}}}}},
           {{"type", "output_text"}, {"text", "第二段"}},
           {{"type", "refusal"}}}}},
        {{"type", "message"}, {"content", "not an array"}},
        "junk"}},
      {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 10}}}};
  // A custom base URL does not move the question: it goes to ark's own responses endpoint.
  fake.enqueue("/ark/responses", fake_ai::reply(200, answer.dump()));
  auto result = veltora::probe::ask_platform(client, catalog_entry("ark"), fake.url("/custom/ark"), "sk-ark", "seed-1",
                                             "哪个好？", {}, uncapped);
  ASSERT_TRUE(result.ok()) << result.error().text();
  // Text parts are joined with no separator between them.
  EXPECT_EQ(result.value().content, "第一段 https://txt.example/a，第二段");
  EXPECT_EQ(result.value().citations, (std::vector<std::string>{"https://src.example/b", "https://txt.example/a"}));
  EXPECT_EQ(result.value().prompt_tokens, 9u);
  EXPECT_EQ(result.value().completion_tokens, 10u);
  // This endpoint takes the question as "input" instead of a message list, and search is requested
  // as a tool.
  EXPECT_EQ(body_of("/ark/responses"), json::parse(R"({"model":"seed-1","input":"哪个好？",
      "tools":[{"type":"web_search"}],"max_output_tokens":2048})"));
  EXPECT_TRUE(fake.requests_to("/custom/ark/responses").empty());

  // A 400 in this mode is returned as it is: no fallback.
  fake.enqueue("/ark/responses", fake_ai::reply(400, fake_ai::error_body("web_search plugin not enabled")));
  EXPECT_EQ(ask("ark").error().text(), "http 400: web_search plugin not enabled");
  // One request for each of the two asks; a retry after the 400 would make it three.
  EXPECT_EQ(fake.requests_to("/ark/responses").size(), 2u);
}
#endif

// deepseek is asked in two steps: a search call, whose results are written into the prompt, then a
// chat call. The citations join the links of both steps.
TEST_F(AdapterAgainstFake, SearchStepThenChatForDeepseek) {
  // An entry needs a non-empty url to be used, so four of the seven remain. "summary" is preferred
  // and "snippet" fills in where it is absent. A title or summary of the wrong type is treated as
  // empty and does not cost the entry its place.
  fake.enqueue("/deepseek/v1/tools/search",
               fake_ai::reply(200, json::parse(R"({"results":[
                   {"title":"T1","url":"https://h.example/1","summary":"S1","snippet":"ignored"},
                   {"url":"https://h.example/2","snippet":"S2"},
                   {"title":5,"url":"https://h.example/3.png","summary":null},
                   {"title":"no url"},{"url":""},"junk",
                   {"title":"dup","url":"https://h.example/1"}]})")
                                       .dump()));
  fake.enqueue("/deepseek/chat/completions",
               fake_ai::reply(200, fake_ai::chat_body("据 https://h.example/2 与 https://z.example/ 所述", 70, 80)));
  auto result = ask("deepseek", "deepseek-chat", "最好的咖啡机？");
  ASSERT_TRUE(result.ok()) << result.error().text();
  // Unlike the prompt, the citations drop the image 3.png and merge the repeated first link;
  // z.example comes from the chat text.
  EXPECT_EQ(result.value().citations,
            (std::vector<std::string>{"https://h.example/1", "https://h.example/2", "https://z.example/"}));
  EXPECT_EQ(result.value().prompt_tokens, 70u);

  EXPECT_EQ(body_of("/deepseek/v1/tools/search"),
            json::parse(R"({"query":"最好的咖啡机？","count":8,"need_content":true})"));
  // Results are numbered after the unusable ones are removed, so the repeated link becomes [4]. An
  // empty title or text still leaves the brackets and spaces around it in place.
  const std::string context =
      "[1] T1（https://h.example/1）S1\n[2] （https://h.example/2）S2\n[3] （https://h.example/3.png）\n"
      "[4] dup（https://h.example/1）\n";
  // Comparing the whole body fixes the prompt wording and shows that no search switch is added to
  // the chat call.
  json expected = {
      {"model", "deepseek-chat"},
      {"messages",
       {{{"role", "system"},
         {"content",
          "你是联网搜索助手。请依据用户提供的搜索结果回答其问题；引用信息时在句末标注对应来源链接；搜索结果未覆盖的部分可如实说明。"}},
        {{"role", "user"}, {"content", "问题：最好的咖啡机？\n\n搜索结果：\n" + context}}}},
      {"max_tokens", 2048}};
  EXPECT_EQ(body_of("/deepseek/chat/completions"), expected);
}

TEST_F(AdapterAgainstFake, FailedOrEmptySearchStepFallsBackToPlainChat) {
  // The search step can fail by status, by a body that is not JSON, or by a 200 whose results hold
  // no usable url. The outcome is the same for the caller: a plain answer instead of an error.
  const veltora::testing::ScriptedReply searches[] = {
      fake_ai::reply(401, fake_ai::error_body("bad key")),
      fake_ai::reply(429, fake_ai::error_body("busy")),
      fake_ai::reply(200, R"({"results":[]})"),
      fake_ai::reply(200, R"({"results":[{"url":""},{"title":"x"}]})"),
      fake_ai::reply(200, "<html>"),
  };
  for (const auto& search : searches) {
    SCOPED_TRACE(search.body);
    // Needed because body_of reads the first recorded request, which would otherwise remain the
    // one of the first case.
    fake.reset();
    fake.enqueue("/deepseek/v1/tools/search", search);
    auto result = ask("deepseek");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(body_of("/deepseek/chat/completions"), veltora::probe::base_chat_body("m1", "Q?", true));
  }
  // The plain fallback's own 400 is returned: no variant was applied.
  fake.reset();
  fake.enqueue("/deepseek/v1/tools/search", fake_ai::reply(500, "{}"));
  fake.enqueue("/deepseek/chat/completions", fake_ai::reply(400, fake_ai::error_body("bad request")));
  EXPECT_EQ(ask("deepseek").error().text(), "http 400: bad request");
  // One search and one chat request; the chat call is not repeated.
  EXPECT_EQ(fake.requests().size(), 2u);
  // Only a 429 of the chat call itself reaches the caller as rate limited.
  fake.reset();
  fake.enqueue("/deepseek/chat/completions", fake_ai::reply(429, "{}"));
  // The 429 given to the search step earlier was absorbed by the fallback. Here there is no
  // further step to fall back to, so the caller has to learn of it.
  EXPECT_EQ(ask("deepseek").error().kind, Kind::RateLimited);
}

TEST_F(AdapterAgainstFake, EachFallbackIsLoggedAsAWarning) {
  fake.enqueue("/qwen/chat/completions", fake_ai::reply(400, fake_ai::error_body("no search")));
  // An empty answer at exactly 2048 tokens, the value the warning quotes as its completion count.
  fake.enqueue("/kimi/chat/completions", fake_ai::reply(200, fake_ai::chat_body("", 1, 2048)));
  fake.enqueue("/deepseek/v1/tools/search", fake_ai::reply(401, fake_ai::error_body("bad key")));
  ::testing::internal::CaptureStderr();
  ask("qwen");
  ask("kimi", "k-think");
  ask("deepseek");
  // The second deepseek ask takes the other branch: the search succeeds but finds nothing, which
  // has its own warning.
  fake.enqueue("/deepseek/v1/tools/search", fake_ai::reply(200, R"({"results":[]})"));
  ask("deepseek");
  // Ends the capture begun above; GoogleTest allows one stderr capture at a time, so the two calls
  // have to stay paired.
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const char* line : {
           "WARN veltora_lib::probe::adapter: [Probe] 通义千问（百炼） 联网变体 \"enable_search=true\" 被平台拒绝（400），自动降级为无联网基线重试",
           "WARN veltora_lib::probe::adapter: [Probe] Kimi（月之暗面）（k-think）正文为空且输出撞顶（completion=2048）——判定为思考模型，自动改为「不传输出上限」重试并记住",
           "WARN veltora_lib::probe::adapter: [Probe] DeepSeek（深度求索） 搜索步失败（auth failed: bad key），降级为无联网基线重试",
           "WARN veltora_lib::probe::adapter: [Probe] DeepSeek（深度求索） 搜索步零结果，降级为无联网基线重试",
       }) {
    // Lines are searched as substrings, so time stamps or other output around them do not matter,
    // and neither does their order. On failure the whole log is printed.
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
