// Knowledge generation end to end: the bridge, a real database, the fake AI platform and the brand's
// site on 127.0.0.1; the candidate filter as a table.

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "core/unicode.h"
#include "knowledge/generation.h"
#include "knowledge/knowledge_bridge.h"
#include "platforms/catalog.h"
#include "support/spreadsheet_fixtures.h"

namespace {

namespace fake_ai = veltora::testing::fake_ai;
namespace k = veltora::knowledge;
using nlohmann::json;
namespace site_reply = veltora::testing::site_reply;

// What the system message must hold for the model to return usable entries: the hard rules, in
// order, ending with the JSON form the reply is read in.
void expect_system_rules(const std::string& system) {
  // The helper is void, so a failed ASSERT ends only the helper and the calling test goes on. This
  // one must come first, because back() on an empty string is undefined.
  ASSERT_FALSE(system.empty());
  EXPECT_NE(system.back(), '\n');
  std::vector<std::string> lines;
  // Splits at newlines. The bound is <= so that an empty last line would still be counted, and
  // min() turns npos into the end of the text. For "a\nb", at goes 0, 2, 4 and yields "a" and "b";
  // 4 is past size 3 and ends the loop.
  for (std::size_t at = 0; at <= system.size();) {
    const std::size_t end = std::min(system.find('\n', at), system.size());
    lines.push_back(system.substr(at, end - at));
    at = end + 1;
  }
  // Fatal, because the checks below index up to lines[7]: one opening line, the heading, then six
  // rules.
  ASSERT_EQ(lines.size(), 8u) << system;
  EXPECT_EQ(lines[1], "【硬性约束】");
  // rfind with position 0 is a prefix test. The rule number is the index less one, so lines[2]
  // must start with "1. " and lines[7] with "6. ".
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + ". ", 0), 0u) << "rule " << i - 1 << " is numbered: " << lines[i];
  }
  struct Rule {
    std::size_t line;
    const char* says;
  };
  // The first field is an index into lines, not the printed rule number: {6, "不重复"} looks at rule
  // 5. An index may come twice when one rule must say two things.
  const Rule rules[] = {
      {2, "分类"},        {2, "category/title/content"}, {3, "禁止编造"}, {4, "绝对化"},
      {5, "title 不超过 20 字"}, {5, "30-200 字"},      {6, "不重复"},   {7, "只输出 JSON 数组"},
  };
  for (const auto& r : rules) EXPECT_NE(lines[r.line].find(r.says), std::string::npos) << lines[r.line];
  // The example of the reply is itself the JSON the reader takes: an array of entries with the three keys.
  const std::string& last = lines.back();
  // Parsing runs from the first bracket to the end of the line, so words after the example would
  // make it fail. With exceptions off, a failed parse gives a discarded value, which is_array()
  // then reports as false.
  const auto example = json::parse(last.substr(last.find('[')), nullptr, false);
  ASSERT_TRUE(example.is_array() && example.size() == 1u) << last;
  EXPECT_EQ(example[0].size(), 3u);
  for (const char* key : {"category", "title", "content"}) EXPECT_TRUE(example[0].contains(key)) << key;
}

// Wraps the text as the single choice of a chat completion. The finish reason "length" is how a
// test plays an answer cut off by the output limit.
std::string chat(const std::string& content, const char* finish = "stop") {
  json body;
  body["choices"] = json::array({{{"finish_reason", finish}, {"message", {{"role", "assistant"}, {"content", content}}}}});
  return body.dump();
}

json item(const std::string& category, const std::string& title, const std::string& content) {
  return {{"category", category}, {"title", title}, {"content", content}};
}

class KnowledgeGen : public veltora::testing::KnowledgeBridge {
 protected:
  // A null doc_path leaves docPath out of the arguments altogether, while a blank string is still
  // sent. The cancel tests rely on the fixed taskId "t-1".
  json args(json categories, json doc_path = nullptr) {
    json a = {{"projectId", "p1"}, {"categories", std::move(categories)}, {"taskId", "t-1"}};
    if (!doc_path.is_null()) a["docPath"] = std::move(doc_path);
    return a;
  }
  void answer(const std::string& content, const char* finish = "stop") {
    fake.enqueue(kChat, fake_ai::reply(200, chat(content, finish)));
  }
  // messages[1] is the user's message, after the system one. If no such request was recorded the
  // result is "", so a comparison fails with a readable difference instead of an index out of
  // range.
  std::string user_message(size_t i = 0) {
    auto seen = fake.requests_to(kChat);
    return seen.size() > i ? seen[i].body_json()["messages"][1]["content"].get<std::string>() : "";
  }
  veltora::testing::TempDir files;
};

TEST_F(KnowledgeGen, SourcesPromptAndCandidates) {
  // The first paragraph is split into two runs with a double space inside. The prompt below
  // expects the runs joined without a gap, the spaces collapsed to one, and a single space between
  // the paragraphs.
  veltora::testing::write_zip(
      files.path() / "手册.docx",
      {{"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>品牌手册：</w:t></w:r><w:r><w:t xml:space=\"preserve\"> 成立  1962</w:t></w:r></w:p>"
                             "<w:p><w:r><w:t>婴幼儿配方奶粉</w:t></w:r></w:p></w:body></w:document>"}});
  // Stored before the generation, so that the model's second entry, the same question without its
  // punctuation, is dropped as already known.
  ok("add_knowledge", {{"projectId", "p1"}, {"category", "FAQ"}, {"title", "奶源在哪里？"}, {"content", "奶源来自黑龙江自有牧场。"}});
  const std::string fact = "飞鹤成立于 1962 年，总部位于北京，专注婴幼儿配方奶粉。";
  // The array sits in a code fence between two sentences, and the reader must find it there. Of
  // its four entries the first is kept with its title trimmed, the second repeats the stored one,
  // the third has a category that was not asked for, and the fourth is kept.
  answer("好的，以下是条目：\n```json\n" +
         json::array({item("品牌事实", " 成立时间 ", fact), item("FAQ", "奶源在哪里", "奶源来自黑龙江自有牧场"),
                      item("竞品差异", "对比", "这一类没有被勾选所以会被丢弃。"), item("FAQ", "适合几段宝宝？", "覆盖一到三段，按月龄选择对应段数。")})
             .dump() +
         "\n```\n以上。");
  // "其他" is not a known category and must be missing from the category list in the prompt below.
  // The path has a space at each end and must still open the document.
  const json result = ok("ai_generate_knowledge", args({"FAQ", "品牌事实", "其他"}, " " + (files.path() / "手册.docx").string() + " "));

  EXPECT_EQ(result["entries"], json::array({item("品牌事实", "成立时间", fact),
                                            item("FAQ", "适合几段宝宝？", "覆盖一到三段，按月龄选择对应段数。")}));
  EXPECT_EQ(result["warnings"], json::array());
  EXPECT_EQ(result["siteReachable"], true);
  EXPECT_EQ(result["provider"], "deepseek");
  EXPECT_EQ(result["providerName"], std::string(veltora::platforms::platform_by_id("deepseek")->name));
  EXPECT_EQ(result["model"], "ds-gen");

  auto seen = fake.requests_to(kChat);
  ASSERT_EQ(seen.size(), 1u);
  // The fixture stores the key as " sk-ds " with spaces around it, so this also checks that they
  // are gone before the header is built.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-ds");
  const json body = seen[0].body_json();
  // Pins the whole request: model, max_tokens, temperature and messages, with no further field.
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body["model"], "ds-gen");
  EXPECT_EQ(body["max_tokens"], 4200);
  EXPECT_EQ(body["temperature"], 0.4);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0].size(), 2u);
  expect_system_rules(body["messages"][0]["content"].get<std::string>());
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // The whole message is compared, so any change of wording or order shows here. The description
  // loses its outer spaces, the line break inside the home page becomes a space, and the text of
  // /about follows that of the page linking to it.
  EXPECT_EQ(user_message(),
            "品牌：飞鹤（别名：FH）；竞品：美赞臣\n"
            "业务介绍：婴幼儿奶粉\n"
            "用户上传的文档（品牌资料，与官网内容冲突时以此为准）：\n---\n品牌手册： 成立 1962 婴幼儿配方奶粉\n---\n"
            "官网内容（可能截断，无法从其中确认的信息宁可不写）：\n---\n飞鹤 专注 奶粉 关于 成立于 1962 年\n---\n\n"
            "请只针对以下分类生成条目，每个分类最多 5 条，有把握几条写几条：FAQ、品牌事实\n"
            "竞品差异类须围绕已知竞品（美赞臣）写；上传文档与官网内容冲突时以上传文档为准。");

  // The accepted entries saved one by one list in category, then creation order.
  for (const auto& e : result["entries"]) {
    ok("add_knowledge", {{"projectId", "p1"}, {"category", e["category"]}, {"title", e["title"]}, {"content", e["content"]}});
  }
  std::vector<std::string> titles;
  for (const auto& e : ok("list_knowledge", {{"projectId", "p1"}})) titles.push_back(e["title"]);
  // "成立时间" was saved before "适合几段宝宝？" yet comes last, because both FAQ entries are listed ahead of
  // the other category.
  EXPECT_EQ(titles, (std::vector<std::string>{"奶源在哪里？", "适合几段宝宝？", "成立时间"}));
}

TEST_F(KnowledgeGen, PreconditionsInOrderBeforeAnyModelCall) {
  veltora::testing::write_file(files.path() / "doc.md", "资料");
  veltora::testing::write_file(files.path() / "doc.pdf", "%PDF");
  // A folder reached through a link is refused like a linked file: the model never gets a file the
  // user did not pick where it lies.
  std::filesystem::create_directory(files.path() / "real");
  veltora::testing::write_file(files.path() / "real" / "doc.md", "资料");
  std::filesystem::create_directory_symlink(files.path() / "real", files.path() / "linked");
  std::filesystem::create_directory_symlink("/proc/self", files.path() / "self");
  const std::string link_refusal = "文档或它所在的文件夹是符号链接，请直接选择文件的实际位置";
  struct Case {
    std::string column, value;
    json categories;
    json doc_path;
    std::string error;
  };
  // The order of the rows matters, since each changes one column and leaves it so for the next.
  // The second restores the brand name, and from the fourth on the website stays blank. The "self"
  // row names a file that does not exist, so its error shows that the link is refused before the
  // file is opened.
  const Case cases[] = {
      {"brand_name", " \u3000", {"FAQ"}, nullptr, "请先填写品牌名"},
      {"brand_name", "飞鹤", {"faq", " FAQ", "x"}, nullptr, "请至少选择一个要生成的分类"},
      {"competitors", "[]", {"竞品差异"}, nullptr, "模型没有生成合格的知识条目（可能资料不足），可补充业务描述或官网后重试"},
      {"website", " ", {"FAQ"}, nullptr, "没有可用的资料来源——请填写官网/业务描述，或上传文档"},
      {"website", " ", {"FAQ"}, (files.path() / "missing.txt").string(), "读取文档失败：No such file or directory"},
      {"website", " ", {"FAQ"}, (files.path() / "doc.pdf").string(), "暂只支持 .txt / .md / .docx 文档（PDF 后续支持）"},
      {"website", " ", {"FAQ"}, (files.path() / "linked" / "doc.md").string(), link_refusal},
      {"website", " ", {"FAQ"}, (files.path() / "self" / "environ.txt").string(), link_refusal},
      {"website", " ", {"FAQ"}, (files.path() / "doc.md").string(), "未配置任何平台 key，无法 AI 生成（请先到「设置」页配置）"},
  };
  // An empty description leaves the website and the document as the possible sources. With the key
  // deleted as well, a row that reports some other error proves that its check comes before the
  // one for a key.
  set_project("description", "");
  pool.execute("DELETE FROM provider_keys");
  for (const auto& c : cases) {
    set_project(c.column, c.value);
    EXPECT_EQ(error("ai_generate_knowledge", args(c.categories, c.doc_path)), c.error) << c.column << "=" << c.value;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(KnowledgeGen, MissingSourcesBecomeWarnings) {
  const std::string good = json::array({item("FAQ", "问", "这是一条足够长的标准答案。")}).dump();
  // This file exists and can be read but holds only white space. It must lead to a warning and a
  // generation without it, not to an error.
  veltora::testing::write_file(files.path() / "blank.txt", " \n\t ");
  struct Case {
    std::string website;
    std::string description;
    json doc_path;
    std::vector<std::string> warnings;
    bool reachable;
    std::string site_block;
  };
  const Case cases[] = {
      {"", "", (files.path() / "blank.txt").string(),
       {"上传的文档没有提取到有效文本——已忽略", "项目未填写官网——仅基于业务描述生成，建议补填官网后重新生成"}, false, "（无官网内容）"},
      {"", "", " ", {"项目未填写官网——仅基于业务描述生成，建议补填官网后重新生成"}, false, "（无官网内容）"},
      {"http://", "d", nullptr, {"官网抓取失败（URL 缺少域名）——仅基于业务描述生成"}, false, "（无官网内容）"},
      {"http://site.test/down", "d", nullptr,
       {"官网不可达（首页响应异常（HTTP 503），无法进行内容检查）——仅基于业务描述生成，信息量有限"}, false, "（无官网内容）"},
  };
  for (const auto& c : cases) {
    // user_message() reads the first recorded request, so the record has to start afresh for each
    // case.
    fake.reset();
    // The 503 is put on "/", although the address in that case ends in /down. The status in the
    // expected warning therefore shows that the home page is what was asked for.
    site.put("/", c.website.ends_with("down") ? site_reply::status(503) : site_reply::page("<p>首页</p>"));
    set_project("website", c.website);
    set_project("description", c.description);
    answer(good);
    json r = ok("ai_generate_knowledge", args({"FAQ"}, c.doc_path));
    EXPECT_EQ(r["warnings"], json(c.warnings)) << c.website;
    EXPECT_EQ(r["siteReachable"], c.reachable);
    const std::string user = user_message();
    EXPECT_EQ(user.find("用户上传的文档"), std::string::npos);
    EXPECT_NE(user.find("：\n---\n" + c.site_block + "\n---\n\n"), std::string::npos) << user;
    EXPECT_NE(user.find(c.description.empty() ? "业务介绍：（无）\n" : "业务介绍：d\n"), std::string::npos) << user;
  }

  // robots.txt refusing the audit crawler: its text is the reason, no page is read.
  fake.reset();
  // Forgets the page reads of the cases above, so that targets() below lists this generation's
  // requests alone.
  site.clear_requests();
  site.put("/robots.txt", site_reply::text("User-agent: *\nDisallow: /\n"));
  set_project("website", "http://site.test");
  set_project("competitors", "[]");
  // Aliases that are not valid JSON are read as none; the generation must not fail over them.
  set_project("aliases", "not json");
  answer(good);
  json r = ok("ai_generate_knowledge", args({"FAQ", "竞品差异"}));
  // With FAQ also chosen, the missing competitors cost one category and a warning. When "竞品差异" is
  // the sole choice, the same gap is an error, as the preconditions table shows. The warning about
  // the category comes before the one about the site.
  EXPECT_EQ(r["warnings"], json::array({"项目未配置竞品，「竞品差异」类已跳过（填竞品后可生成有依据的对比条目）",
                                         "官网不可达（robots.txt 禁止自动访问该站点（Disallow: /）——请先在 robots.txt 中允许 "
                                         "VeltoraAudit 抓取（Allow: /），或放宽全站限制后重试）——仅基于业务描述生成，信息量有限"}));
  EXPECT_EQ(r["siteReachable"], false);
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/robots.txt"});
  const std::string user = user_message();
  EXPECT_TRUE(user.starts_with("品牌：飞鹤（别名：（无））；竞品：（无）\n")) << user;
  EXPECT_TRUE(user.ends_with("有把握几条写几条：FAQ\n竞品差异类须围绕已知竞品（（未配置竞品））写；上传文档与官网内容冲突时以上传文档为准。"))
      << user;
}

TEST_F(KnowledgeGen, ModelAnswersThatFail) {
  // Without a website no page is fetched, and the fixture's description is the source that lets
  // these calls reach the model.
  set_project("website", "");
  struct Case {
    veltora::testing::ScriptedReply reply;
    std::string error;  // a prefix when it ends with "…"
  };
  const std::string long_body(300, 'x');
  // The first reply holds a valid array, so its error must come from the finish reason. The 429
  // body is cut to 120 characters, not bytes: 2 for "限流" plus 118 of the x's. "[1, 2] 和 [3]" fails
  // to parse because the text is taken from the first opening bracket to the last closing one.
  const Case cases[] = {
      {fake_ai::reply(200, chat("[" + item("FAQ", "t", "一条足够长的标准答案内容").dump() + "]", "length")),
       "生成内容超出输出长度上限被截断——请减少勾选的分类数量后重试"},
      {fake_ai::reply(429, "限流" + long_body, "text/plain"), "生成失败 HTTP 429: 限流" + long_body.substr(0, 118)},
      {fake_ai::reply(200, chat("{\"category\":\"FAQ\"}")), "模型未返回有效列表，可重试一次"},
      {fake_ai::reply(200, chat("] 然后 [")), "模型未返回有效列表，可重试一次"},
      {fake_ai::reply(200, chat("[1, 2] 和 [3]")), "[json.exception.parse_error…"},
      {fake_ai::reply(200, "<html>", "text/html"), "[json.exception.parse_error…"},
      {fake_ai::reply(200, chat("[1, \"文字\", {\"category\": \"FAQ\"}]")),
       "模型没有生成合格的知识条目（可能资料不足），可补充业务描述或官网后重试"},
  };
  for (const auto& c : cases) {
    fake.enqueue(kChat, c.reply);
    const std::string got = error("ai_generate_knowledge", args({"FAQ"}));
    if (c.error.ends_with("…")) {
      // The mark "…" takes three bytes in UTF-8, so dropping 3 leaves the prefix. The rest of such
      // a message is the JSON library's own wording and is not compared.
      EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
  }

  // The shared client's time-out and a connection that fails.
  veltora::http::test_hooks::set_timeout_cap(std::chrono::milliseconds(300));
  // The answer is held for 5 seconds against a cap of 300 ms, so the client gives up first. The
  // message still speaks of 5 minutes, as its text does not follow the cap.
  fake.enqueue(kChat, fake_ai::slow(std::chrono::seconds(5), fake_ai::reply(200, chat("[]"))));
  EXPECT_EQ(error("ai_generate_knowledge", args({"FAQ"})),
            "AI 平台 5 分钟内未响应（生成超时）——请减少勾选的分类或缩小上传文档后重试");
  // The cap outlasts the call it was set for, so it is put back before the next one, which has to
  // fail by its connection and not by time.
  veltora::http::test_hooks::set_timeout_cap(std::chrono::milliseconds(0));
  store_key("deepseek", "sk-ds", fake.fault_url(veltora::testing::Fault::Close) + "/v1", "ds-gen");
  EXPECT_TRUE(error("ai_generate_knowledge", args({"FAQ"})).starts_with("调用 deepseek 失败: "));
}

TEST_F(KnowledgeGen, CancelDuringASlowAnswer) {
  // The answer takes 30 seconds and the waits below allow 10, so a call that ends in time was
  // ended by the cancel.
  fake.on(kChat, [](const veltora::testing::RecordedRequest&) {
    return fake_ai::slow(std::chrono::seconds(30), fake_ai::reply(200, chat("[]")));
  });
  auto pending = std::async(std::launch::async, [&] { return error("ai_generate_knowledge", args({"FAQ"})); });
  // Cancelling waits until the platform has seen the request; sooner, the task might not be
  // registered yet or might still be reading the site.
  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(20)));
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("ai_generate_cancel", {{"taskId", "t-1"}}), nullptr);
  // Fatal, because get() on a future that is not ready would block until the slow answer arrives.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), "已取消生成");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  EXPECT_EQ(error("ai_generate_cancel", {{"taskId", "t-1"}}), "任务不存在或已结束");
  EXPECT_EQ(ok("list_knowledge", {{"projectId", "p1"}}), json::array());
}

TEST_F(KnowledgeGen, CancelDuringTheSiteFetch) {
  veltora::testing::SiteReply stalled = site_reply::page("<p>慢</p>");
  stalled.stall = std::chrono::seconds(30);
  site.put("/", stalled);
  auto pending = std::async(std::launch::async, [&] { return error("ai_generate_knowledge", args({"FAQ"})); });
  // Polls for at most 10 seconds (400 times 25 ms) until the site has seen two requests,
  // /robots.txt and then the stalled home page. Only then is the cancel sure to fall into the page
  // fetch.
  for (int i = 0; i < 400 && site.targets().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(site.targets().size(), 2u);
  EXPECT_EQ(ok("ai_generate_cancel", {{"taskId", "t-1"}}), nullptr);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), "已取消生成");
  EXPECT_TRUE(fake.requests().empty());
}

TEST(KnowledgeCandidates, FilterTable) {
  const std::string ten = "一二三四五六七八九十";
  auto chars = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i % 2 ? "甲" : "乙";
    return s;
  };
  std::string title80;
  for (int i = 0; i < 80; ++i) title80 += "标";
  const std::vector<veltora::db::BrandKnowledgeRow> stored = {{"id", "FAQ", "Stored Title", "Stored content!", 0}};
  // The content must have 10 to 600 characters, both ends included, so 9 and 601 fail. A title
  // that is not a string counts as empty and the entry is still accepted. The last entry has 11
  // characters and passes on length, but nothing is left of it once punctuation is ignored, so it
  // is refused.
  const json items = json::array({
      item("FAQ", "九", ten.substr(0, ten.size() - 3)),         // 9 characters
      item("FAQ", "十", ten),                                  // 10
      item("FAQ", "六百", chars(600)),
      item("FAQ", "六百零一", chars(601)),
      item("FAQ", title80, "  " + ten + "  "),                 // title cut to 60, content trimmed
      item("FAQ", "stored-title", "stored content"),           // the stored entry by alnum_key
      item("FAQ", "十", ten + "。"),                           // repeat within the answer
      item("客户案例", "不在列表", ten),
      json("字符串"),
      {{"category", "FAQ"}, {"title", 5}, {"content", "没有标题也可以接受的内容"}},
      item("FAQ", "", "。。。，，，！！！？？"),                    // empty key
  });
  const auto accepted = k::accept_candidates(items, {"FAQ", "品牌事实"}, stored);
  std::vector<std::string> got;
  // scalar_len counts characters where size() would count bytes: the entry of 600 has 1800 bytes.
  for (const auto& c : accepted) got.push_back(c.title + "|" + std::to_string(veltora::scalar_len(c.content)));
  EXPECT_EQ(got, (std::vector<std::string>{"十|10", "六百|600", std::string(title80.substr(0, 60 * 3)) + "|10", "|12"}));

  // A full category takes no more while others still do; 30 in all ends the walk.
  json quota = json::array();
  // Seven entries compete for five places in the first category; the last two are skipped and the
  // three FAQ entries after them still get in. Equal content does not make them repeats, since
  // their titles differ.
  for (int i = 0; i < 7; ++i) quota.push_back(item("品牌事实", "事实" + std::to_string(i), ten));
  for (int i = 0; i < 3; ++i) quota.push_back(item("FAQ", "问" + std::to_string(i), ten));
  std::vector<std::string> categories;
  for (const auto& c : k::accept_candidates(quota, {"FAQ", "品牌事实"}, {})) categories.push_back(c.category);
  EXPECT_EQ(categories, (std::vector<std::string>{"品牌事实", "品牌事实", "品牌事实", "品牌事实", "品牌事实", "FAQ", "FAQ", "FAQ"}));

  json many = json::array();
  const std::vector<std::string> six = {"品牌事实", "产品参数", "资质认证", "FAQ", "客户案例", "竞品差异"};
  // Six categories at five each reach 30 after the fifth round. The twelve entries of the last two
  // rounds and the extra FAQ entry are therefore left out.
  for (int round = 0; round < 7; ++round) {
    for (const auto& c : six) many.push_back(item(c, c + std::to_string(round), ten));
  }
  many.push_back(item("FAQ", "第三十一条", ten));
  EXPECT_EQ(k::accept_candidates(many, six, {}).size(), 30u);
}

}  // namespace
