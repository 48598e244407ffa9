/*
 * Runs the site checks over small pages built in memory, with no network and a fixed clock, and
 * pins the status and the exact detail text of each outcome. A table row describes a site, which
 * is turned into the fetched form, put through the whole set of checks and searched for the one id
 * the row is about. Later tests keep the real checks but overwrite their statuses, so that group
 * and overall scores depend on the weights alone. The last ones pin the text extraction that the
 * checks rest on and the JSON in which checks and groups are stored.
 */
#include "siteaudit/checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "siteaudit/fetcher.h"

namespace {

using namespace veltora::siteaudit;
using std::chrono::sys_days;

// The freshness check takes the current year from the time passed in, so 2026 is fresh and 2025 is
// stale on whatever day the tests run. A date in June keeps a time zone shift from changing the
// year.
const auto kMid2026 = std::chrono::system_clock::time_point(sys_days(std::chrono::year(2026) / 6 / 1));

// An empty initialiser means an HTTPS site whose home page is one short paragraph and which has no
// robots.txt, llms.txt or sitemap. Designated initialisers must follow the declaration order, so
// moving a field here breaks the tables below.
struct Site {
  std::optional<std::string> home = "<p>x</p>";
  std::vector<std::string> pages;
  std::optional<std::string> robots, llms;
  uint64_t sitemap = 0;
  std::string base = "https://a.test";

  FetchedSite fetched() const {
    FetchedSite s;
    s.base_url = base;
    if (home) s.home = FetchedPage{base, *home};
    for (size_t i = 0; i < pages.size(); ++i) s.pages.push_back({base + "/p" + std::to_string(i), pages[i]});
    s.robots_txt = robots;
    s.llms_txt = llms;
    s.sitemap_url_count = sitemap;
    // A nullopt home stands for a home page that was not fetched, which differs from one that is
    // empty.
    s.home_fetched = home.has_value();
    return s;
  }
};

AuditCheck check_of(const Site& site, const std::string& id, const std::string& brand = "Acme") {
  for (auto& c : run_site_checks(site.fetched(), brand, kMid2026)) {
    if (c.id == id) return c;
  }
  // An unknown id is a non-fatal failure, so the remaining rows of the table still run, against an
  // empty check.
  ADD_FAILURE() << "no check " << id;
  return {};
}

struct Case {
  const char* id;
  Site site;
  CheckStatus status;
  std::string detail;
  std::string brand = "Acme";
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    AuditCheck got = check_of(c.site, c.id, c.brand);
    EXPECT_EQ(got.status, c.status) << c.id << ": " << c.detail;
    EXPECT_EQ(got.detail, c.detail) << c.id;
    // The advice is empty exactly when the check passes; a warning or a failure must come with a
    // fix.
    EXPECT_EQ(got.fix.empty(), c.status == CheckStatus::pass) << c.id << ": " << c.detail;
  }
}

constexpr auto P = CheckStatus::pass;
constexpr auto W = CheckStatus::warn;
constexpr auto F = CheckStatus::fail;

TEST(AuditChecks, CrawlerGroup) {
  // Five links are just enough for the link rule, and the heading, the ">" line and the section
  // meet the others. A byte order mark in front must not hide the heading.
  const std::string good_llms = "# A\n> s\n## P\n- [a](1)\n- [b](2)\n- [c](3)\n- [d](4)\n- [e](5)\n";
  // A crawler's own group in robots.txt beats "*": with an empty Disallow for GPTBot and
  // "Disallow: /" for the rest, 12 of the 13 are listed as blocked. A blocked domestic crawler
  // makes the check fail, while blocking just overseas ones is a warning. With no llms.txt its
  // structure check passes, so that the missing file is counted once, by llms_txt.
  expect_outcomes({
      {"robots_exists", {.robots = "x"}, P, "robots.txt 可访问"},
      {"robots_exists", {}, F, "站点根目录未发现 robots.txt"},
      {"robots_ai_allow", {}, W, "无 robots.txt，无法确认对 AI 爬虫的策略"},
      {"robots_ai_allow", {.robots = "User-agent: *\nAllow: /"}, P, "13 个已知 AI 爬虫均放行"},
      {"robots_ai_allow", {.robots = "User-agent: GPTBot\nAllow: /"}, P, "13 个已知 AI 爬虫均放行"},
      {"robots_ai_allow", {.robots = "User-agent: SomeBot\nDisallow: /"}, W, "未显式声明任何 AI 爬虫"},
      {"robots_ai_allow",
       {.robots = "User-agent: Bytespider\nDisallow: /\n\nUser-agent: GPTBot\nDisallow: /\n\nUser-agent: CCBot\n"
                  "Disallow: /\n\nUser-agent: *\nAllow: /"},
       F, "国内相关被拦截：Bytespider；海外被拦截：GPTBot、CCBot"},
      {"robots_ai_allow", {.robots = "User-agent: Baiduspider\nDisallow: /private\n\nUser-agent: *\nAllow: /"}, F,
       "国内相关被拦截：Baiduspider"},
      {"robots_ai_allow", {.robots = "User-agent: Meta-ExternalAgent\nDisallow: /\n\nUser-agent: *\nAllow: /"}, W,
       "海外被拦截：Meta-ExternalAgent"},
      {"robots_ai_allow", {.robots = "User-agent: ClaudeBot\nDisallow: /x\n\nUser-agent: *\nAllow: /"}, W,
       "部分路径限制：ClaudeBot"},
      {"robots_ai_allow", {.robots = "User-agent: GPTBot\nDisallow:\n\nUser-agent: *\nDisallow: /"}, F,
       "国内相关被拦截：Bytespider、PetalBot、Baiduspider；海外被拦截：OAI-SearchBot、ChatGPT-User、ClaudeBot、"
       "PerplexityBot、Google-Extended、Applebot-Extended、CCBot、Amazonbot、Meta-ExternalAgent"},
      {"llms_txt", {.llms = "x"}, P, "llms.txt 可访问，AI 可据此了解站点结构"},
      {"llms_txt", {}, F, "未发现 llms.txt（AI 时代的站点说明文件）"},
      {"llms_txt_structure", {}, P, "未部署 llms.txt（由「llms.txt 已部署」项评估）"},
      {"llms_txt_structure", {.llms = good_llms}, P, "结构符合 llmstxt 规范（H1 / 简介行 / 分节 / 链接齐备）"},
      {"llms_txt_structure", {.llms = "\xEF\xBB\xBF" + good_llms}, P,
       "结构符合 llmstxt 规范（H1 / 简介行 / 分节 / 链接齐备）"},
      {"llms_txt_structure", {.llms = "# A\n## B\n"}, W,
       "缺少简介行（以 > 开头的一句话定位）；链接行仅 0 条（建议 ≥5 条核心页面）"},
      {"sitemap", {.sitemap = 3}, P, "sitemap.xml 包含 3 个 URL"},
      {"sitemap", {}, W, "未发现 sitemap（robots 声明与根路径均未命中）"},
  });
}

TEST(AuditChecks, SchemaGroup) {
  const std::string ld = "<script type=\"application/ld+json\">";
  // jsonld_present counts the media type as text in either case, so the mention in the paragraph
  // makes 2. Types are read inside the script element and must match as whole words regardless of
  // case, hence "organization" passes and "Organizations" does not. Subpages count for types and
  // og tags, but the description must be on the home page. Attributes need double quotes and no
  // blanks around "=". Lengths are in characters, untrimmed: "Acme 做东西" is 8 and " x " is 3.
  expect_outcomes({
      {"jsonld_present", {.home = ld + "{}</script><p>APPLICATION/LD+JSON</p>"}, P, "发现 2 处 JSON-LD 标记"},
      {"jsonld_present", {}, F, "未发现 JSON-LD 结构化数据"},
      {"jsonld_org", {.home = ld + "{\"@type\": \"organization\"}</script>"}, P, "已有组织实体标记，AI 可确认品牌主体"},
      {"jsonld_org", {.pages = {ld + "{\"@type\":[ \"Thing\", \"LocalBusiness\"]}</script>"}}, P,
       "已有组织实体标记，AI 可确认品牌主体"},
      // Quoted texts after the array are taken too.
      {"jsonld_org", {.home = ld + "{\"@type\": [\"WebSite\"], \"name\": \"Organization\"}</script>"}, P,
       "已有组织实体标记，AI 可确认品牌主体"},
      {"jsonld_org", {.home = ld + "{\"@type\": \"Organizations\"}</script>"}, W,
       "缺 Organization 结构化标记，品牌主体信息依赖正文猜测"},
      {"jsonld_org", {.home = "<p>\"@type\": \"Organization\"</p>"}, W,
       "缺 Organization 结构化标记，品牌主体信息依赖正文猜测"},
      {"jsonld_faq", {.pages = {"<p>x</p>", ld + "{\"@type\":\"FAQPage\"}</script>"}}, P,
       "已有 FAQPage 标记，问答内容更易被 AI 直接引用"},
      {"jsonld_faq", {}, W, "缺 FAQPage 标记，问答内容被引用概率降低"},
      {"og_tags",
       {.pages = {"<meta property=\"og:title\" content=\"t\">",
                  "<META CONTENT=\"\" PROPERTY=\"OG:TITLE\"><meta name=\"og:description\" content=\"d\">"}},
       P, "og:title / og:description 齐全"},
      {"og_tags", {.home = "<meta property='og:title' content='t'><meta property='og:description' content='d'>"}, W,
       "缺 OpenGraph 标签，页面摘要信息不完整"},
      {"meta_desc", {.home = "<META CONTENT=\"Acme 做东西\" NAME=\"Description\">"}, P, "已配置（8 字）"},
      {"meta_desc", {.home = "<meta name=\"description\"><meta name=\"description\" content=\" x \">"}, P,
       "已配置（3 字）"},
      {"meta_desc", {.home = "<meta name=\"description\" content=\"\">"}, W, "首页缺 meta description"},
      {"meta_desc", {.home = "<meta name = \"description\" content=\"x\">"}, W, "首页缺 meta description"},
      {"meta_desc", {.home = std::nullopt, .pages = {"<meta name=\"description\" content=\"x\">"}}, W,
       "首页缺 meta description"},
  });
}

TEST(AuditChecks, ContentGroup) {
  // H1 is counted on the home page alone, H2 and H3 over all pages with 3 needed. Tags are matched
  // by their beginning, so "<h1x>" counts as an H1. Keywords are searched in the visible text with
  // case kept: "faq" and "Tl;Dr" are not found, nor are words inside a script. For lists the
  // opening tags of ul, ol and the like count, so "<ul>" and "<OL>" make 2.
  expect_outcomes({
      {"h1_unique", {.home = "<H1 class=x>a</H1>"}, P, "首页有唯一 H1 主标题"},
      {"h1_unique", {.home = "<h1>a</h1><H1>b</H1>"}, W, "发现 2 个 H1，AI 难以判断页面主旨"},
      {"h1_unique", {.home = "<h1>a</h1><h1x>"}, W, "发现 2 个 H1，AI 难以判断页面主旨"},
      {"h1_unique", {.home = "<p>x</p>", .pages = {"<h1>a</h1>"}}, F, "首页没有 H1 主标题"},
      {"h1_unique", {.home = std::nullopt}, F, "首页没有 H1 主标题"},
      {"h2h3_structure", {.home = "<h2>a</h2>", .pages = {"<H3>b</H3><h2>c</h2>"}}, P, "共 3 个 H2/H3 小节标题"},
      {"h2h3_structure", {.home = "<h2>a</h2><h3>b</h3>"}, W, "H2/H3 仅 2 个，正文层级过浅"},
      {"faq_block", {.home = "<h2>FAQ</h2>"}, P, "发现问答类内容板块"},
      {"faq_block", {.pages = {"<p>答疑</p>"}}, P, "发现问答类内容板块"},
      {"faq_block", {.home = "<h2>faq</h2><script>常见问题</script>"}, W, "未发现 FAQ/问答板块"},
      {"summary_block", {.home = "TL;DR: x"}, P, "发现摘要或总结性内容"},
      {"summary_block", {.home = "Tl;Dr"}, W, "未发现摘要/总结块，AI 需自行归纳要点"},
      {"list_table", {.home = "<ul><li>a</li></ul><OL>"}, P, "发现 2 处列表/表格结构"},
      {"list_table", {.home = "<table>"}, W, "列表/表格少于 2 处，内容偏段落化"},
  });
}

TEST(AuditChecks, CitableGroup) {
  // A number is a run of ASCII digits: "2026-05-01 a1b2c3 45 67 8" has 3 + 3 + 3 = 9, one short of
  // the 10 needed. Full-width digits do not count, and removing tags leaves no gap, so "<b>1</b>2"
  // is the single number 12. The year is searched as plain text, which is why the telephone number
  // containing 2026 matches.
  expect_outcomes({
      {"fact_density", {.home = "1 2 3 4 5 6 7 8 9 10"}, P, "正文含 10 处数字（年份/参数/指标等）"},
      {"fact_density", {.home = "2026-05-01 a1b2c3 45 67 8"}, W, "正文含 9 处数字（年份/参数/指标等）"},
      {"fact_density", {.home = "１２３ <b>1</b>2"}, W, "正文含 1 处数字（年份/参数/指标等）"},
      {"date_fresh", {.home = "© 2026 Acme"}, P, "内容含当年（2026）时效信号"},
      {"date_fresh", {.home = "电话 4001202612"}, P, "内容含当年（2026）时效信号"},
      {"date_fresh", {.home = "© 2025"}, W, "未发现当年日期/更新标识，内容新鲜度不明"},
      {"eeat_signals", {.pages = {"<p>客户案例</p>"}}, P, "发现作者/资质/案例类信任信息"},
      {"eeat_signals", {}, W, "缺作者、资质、案例等信任背书信号"},
      {"contact_info", {.home = "400-123-4567"}, P, "发现联系方式信息"},
      {"contact_info", {}, W, "未发现电话/邮箱等联系方式"},
  });
}

TEST(AuditChecks, BrandGroup) {
  // One character over the 40 that the detail quotes, so it is cut and gets "…"; the row with
  // exactly 40 is shown whole.
  const std::string long_title = std::string(41, 'a');
  // An empty brand is contained in any text, even an empty title or description, but a missing
  // description still warns. A title without its closing tag counts as missing, which has its own
  // message. Brand matching ignores case, and the title is trimmed before it is quoted.
  expect_outcomes({
      {"brand_title", {.home = "<TITLE>  ACME 官网 </title>"}, P, "标题「ACME 官网」含品牌词"},
      {"brand_title", {.home = "<title>品牌官网</title>"}, P, "标题「品牌官网」含品牌词", "品牌"},
      {"brand_title", {.home = "<title>Other</title>"}, F, "标题「Other」未含品牌词"},
      {"brand_title", {.home = "<title></title>"}, F, "标题「」未含品牌词"},
      {"brand_title", {.home = "<title></title>"}, P, "标题「」含品牌词", ""},
      {"brand_title", {.home = "<title>" + long_title + "</title>"}, F,
       "标题「" + std::string(40, 'a') + "…」未含品牌词"},
      {"brand_title", {.home = "<title>" + std::string(40, 'a') + "</title>"}, F,
       "标题「" + std::string(40, 'a') + "」未含品牌词"},
      {"brand_title", {.home = "<title>no end"}, F, "首页缺 <title> 标签"},
      {"brand_title", {.home = std::nullopt}, F, "首页缺 <title> 标签"},
      {"brand_desc", {.home = "<meta name=\"description\" content=\"acme makes\">"}, P, "meta description 含品牌词"},
      {"brand_desc", {.home = "<meta name=\"description\" content=\"\">"}, W, "meta description 未含品牌词"},
      {"brand_desc", {.home = "<meta name=\"description\" content=\"\">"}, P, "meta description 含品牌词", ""},
      {"brand_desc", {}, W, "meta description 未含品牌词", ""},
      {"https", {}, P, "站点使用 HTTPS"},
      {"https", {.base = "http://a.test"}, F, "站点未使用 HTTPS"},
      {"viewport", {.home = "<META NAME=\"VIEWPORT\" content=\"w\">"}, P, "viewport 声明正常"},
      {"viewport", {.home = "<meta name='viewport'>"}, W, "缺 viewport 声明，移动端体验存疑"},
  });
}

TEST(AuditChecks, TableOrderAndWeights) {
  auto checks = run_site_checks(Site{}.fetched(), "Acme", kMid2026);
  ASSERT_EQ(checks.size(), 23u);
  std::map<std::string, double> totals;
  for (const auto& c : checks) totals[c.group] += c.weight;
  // Group scores divide by these sums, so changing one weight or moving a check to another group
  // shifts stored scores and must show up here.
  EXPECT_EQ(totals, (std::map<std::string, double>{
                        {"crawler", 6.0}, {"schema", 5.5}, {"content", 5.5}, {"citable", 4.5}, {"brand", 4.5}}));
  EXPECT_EQ(checks.front().id, "robots_exists");
  EXPECT_EQ(checks.back().id, "viewport");
}

// Keeps the real ids, groups and weights and replaces the statuses. An id in the exceptions that
// matches no check changes nothing and raises no error.
std::vector<AuditCheck> with_statuses(CheckStatus all, std::vector<std::pair<std::string, CheckStatus>> except = {}) {
  auto checks = run_site_checks(Site{}.fetched(), "Acme", kMid2026);
  for (auto& c : checks) {
    c.status = all;
    for (const auto& [id, status] : except) {
      if (c.id == id) c.status = status;
    }
  }
  return checks;
}

TEST(AuditScores, GroupAndOverall) {
  struct Case {
    const char* name;
    std::vector<AuditCheck> checks;
    const char* group;
    double group_score;
    double overall;
  };
  // A pass earns the full weight, a warning half, a failure nothing. H1 weighs 1.5 of the 5.5 in
  // its group: 4 / 5.5 gives 72.7, and at a group weight of 20 the overall loses 5.45, leaving
  // 94.5. The crawler warning loses 0.75 of 6, so 87.5, and 30 x 0.125 = 3.75 off the overall
  // gives 96.3. An unknown group or an empty list scores 0.
  const Case cases[] = {
      {"all pass", with_statuses(P), "brand", 100.0, 100.0},
      {"all fail", with_statuses(F), "crawler", 0.0, 0.0},
      {"H1 fails", with_statuses(P, {{"h1_unique", F}}), "content", 72.7, 94.5},
      {"JSON-LD fails", with_statuses(P, {{"jsonld_present", F}}), "schema", 72.7, 93.2},
      {"AI crawlers warn", with_statuses(P, {{"robots_ai_allow", W}}), "crawler", 87.5, 96.3},
      {"unknown group", with_statuses(P), "nope", 0.0, 100.0},
      {"no checks", {}, "crawler", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    // Scores are rounded to one decimal, so they can be compared exactly with the literals.
    EXPECT_EQ(group_score(c.checks, c.group), c.group_score) << c.name;
    EXPECT_EQ(overall_audit_score(c.checks), c.overall) << c.name;
  }
}

TEST(AuditExtraction, Rules) {
  EXPECT_EQ(page_title("<TITLE> a b </TITLE>"), "a b");
  EXPECT_EQ(page_title("<title>open"), std::nullopt);
  // An empty title is a value, not nullopt; brand_title relies on the difference to choose its
  // message.
  EXPECT_EQ(page_title("<title></title>"), "");
  // The name matches in either case while the content keeps its own, and a tag without content is
  // passed over for the next one.
  EXPECT_EQ(meta_content("<meta name=\"x\"><META CONTENT=\"Va\" NAME=\"X\">", "x"), "Va");
  EXPECT_EQ(meta_content("<meta name='x' content='v'>", "x"), std::nullopt);
  EXPECT_EQ(count_tag_opens("<h1><H1 a><h2>", "h1"), 2u);
  EXPECT_EQ(jsonld_types("<script type=\"application/ld+json\">{\"@type\": \"Org\"}</script>"),
            (std::vector<std::string>{"Org"}));
  // After an array, the later quoted texts of the object are taken as well, keys included: "name",
  // "N" and "x" follow A and B. Texts are trimmed, and the empty one is dropped.
  EXPECT_EQ(jsonld_types("<script type=\"application/ld+json\">{\"@type\": [\"A\", \" B \"], \"name\": \"N\", "
                         "\"x\": \"\"}</script>"),
            (std::vector<std::string>{"A", "B", "name", "N", "x"}));
  Site one{.home = "<p>only</p>"};
  EXPECT_EQ(site_text(one.fetched()), "only");
  Site two{.home = "<p>a</p>", .pages = {"<p>b</p>"}};
  // Pages are joined with a blank, so words or digits at the edge of two pages do not run
  // together.
  EXPECT_EQ(site_text(two.fetched()), "a b");
}

TEST(AuditJson, StoredForms) {
  auto checks = run_site_checks(Site{.home = "<title>Acme</title>", .robots = "User-agent: *\nAllow: /"}.fetched(),
                                "Acme", kMid2026);
  // Leaves the first two checks of the table, robots_exists and robots_ai_allow, which both pass
  // with this robots.txt.
  checks.resize(2);
  EXPECT_EQ(checks_json(checks),
            R"([{"detail":"robots.txt 可访问","fix":"","group":"crawler","id":"robots_exists","status":"pass",)"
            R"("title":"robots.txt 已部署","weight":1.0},{"detail":"13 个已知 AI 爬虫均放行","fix":"","group":"crawler",)"
            R"("id":"robots_ai_allow","status":"pass","title":"主流 AI 爬虫放行","weight":1.5}])");
  // Groups come in the order of the checks, not by name, and their weights add up to 100. The 87.5
  // is the crawler warning worked out in the score table above.
  EXPECT_EQ(groups_json(with_statuses(P, {{"robots_ai_allow", W}})),
            R"([{"key":"crawler","label":"AI 爬虫可达","score":87.5,"weight":30.0},)"
            R"({"key":"schema","label":"结构化数据","score":100.0,"weight":25.0},)"
            R"({"key":"content","label":"内容结构","score":100.0,"weight":20.0},)"
            R"({"key":"citable","label":"可引用信号","score":100.0,"weight":15.0},)"
            R"({"key":"brand","label":"品牌与基础","score":100.0,"weight":10.0}])");
}

}  // namespace
