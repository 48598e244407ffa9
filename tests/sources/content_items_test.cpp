// The register of the user's own articles through the bridge: adding with its checks, listing with
// live counts (checked against the per-item statement run by the sqlite3 tool on the same file),
// removing.

#include <gtest/gtest.h>

#include <cstdio>

#include "sources/content_items.h"
#include "sources/sources_bridge.h"

namespace {

using nlohmann::json;
using veltora::sources::testing::Answer;
using veltora::sources::testing::SourcesBridgeTest;

const std::string kLimitText =
    "登记数量已达上限（100 条/项目）。内容登记仅支持您本人发布的内容，如需登记更多请删除旧条目";

std::string sql_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Runs one statement with Debian's sqlite3 tool and returns its output without the line break.
std::string sqlite3_tool(const std::filesystem::path& db, const std::string& sql) {
  const std::filesystem::path script = db.parent_path() / "oracle.sql";
  veltora::testing::write_file(script, sql + ";\n");
  const std::string command = "sqlite3 -readonly '" + db.string() + "' < '" + script.string() + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class ContentItems : public SourcesBridgeTest {
 protected:
  void SetUp() override { project("p1"); }
  std::pair<int, json> add(const std::string& url, const json& title = nullptr, const std::string& note = "") {
    json args = {{"projectId", "p1"}, {"url", url}, {"note", note}};
    if (!title.is_null()) args["title"] = title;
    return call("add_content_item", args);
  }
  json list() { return ok("list_content_items", {{"projectId", "p1"}}); }
};

TEST_F(ContentItems, AddStoresTheUrlHostTitleAndNote) {
  auto [status, item] = add("  example.org/a ", "  ", "  备注 ");
  ASSERT_EQ(status, 200) << item;
  EXPECT_EQ(item["url"], "https://example.org/a");
  EXPECT_EQ(item["domain"], "example.org");
  EXPECT_EQ(item["title"], "example.org/a");
  EXPECT_EQ(item["note"], "备注");
  EXPECT_EQ(item["citationsMatched"], 0);
  EXPECT_EQ(item["lastStatus"], "已登记");
  EXPECT_EQ(item["lastCheckedAt"], nullptr);
  EXPECT_EQ(item["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(item["id"].get<std::string>()[14], '4');

  auto upper = add("HTTPS://WWW.Example.org/B", " 标题 ").second;
  EXPECT_EQ(upper["url"], "HTTPS://WWW.Example.org/B");  // the scheme test ignores case
  EXPECT_EQ(upper["domain"], "example.org");
  EXPECT_EQ(upper["title"], "标题");

  EXPECT_EQ(add("http://example.org/a").first, 200);  // http and https are two items
  json listed = list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2], item);  // newest first; the add's answer is what the list shows
}

TEST_F(ContentItems, RefusalsInTheirOrder) {
  EXPECT_EQ(add(""), std::make_pair(400, json("URL 无效")));
  EXPECT_EQ(add("https://bad host.org/x"), std::make_pair(400, json("URL 无效")));
  ASSERT_EQ(add("https://example.org/a").first, 200);
  EXPECT_EQ(add("  https://example.org/a  "), std::make_pair(400, json("该 URL 已登记过")));
  for (int i = 1; i < 100; ++i) ASSERT_EQ(add("https://example.org/n" + std::to_string(i)).first, 200) << i;
  EXPECT_EQ(add("https://example.org/new"), std::make_pair(400, json(kLimitText)));
  EXPECT_EQ(add("https://example.org/a"), std::make_pair(400, json("该 URL 已登记过")));
  EXPECT_EQ(list().size(), 100u);
  auto [status, text] = call("add_content_item", {{"projectId", "p1"}, {"url", "https://x.io/"}});
  EXPECT_NE(status, 200) << text;  // the note is required
}

TEST_F(ContentItems, RemoveTakesTheItemWhateverItsProjectAndIgnoresUnknownIds) {
  const std::string id = add("https://example.org/a").second["id"];
  EXPECT_EQ(ok("remove_content_item", {{"itemId", "no-such-id"}}), nullptr);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(ok("remove_content_item", {{"itemId", id}}), nullptr);
  EXPECT_EQ(list(), json::array());
}

TEST_F(ContentItems, LiveCountsFollowTheLikePatternsAndEqualTheStatement) {
  struct Item {
    std::string url;
    int64_t expected;
  };
  const Item items[] = {
      {"https://example.org/a", 4},  // host case, www., exact URL; not the subdomain or the port
      {"https://example.org/zzz", 4},
      {"https://exact.io", 1},       // equal to a citation without a slash after the host
      {"https://my_site.com/p", 3},  // "_" matches any one character, "é" included
  };
  run("p1", "qwen",
      {{json::array({"https://EXAMPLE.ORG/x", "http://www.example.org/y", "https://blog.example.org/z",
                     "https://example.org:8080/p", "https://example.org/a", "https://exact.io", "https://exact.io?q",
                     "https://my_site.com/", "https://myXsite.com/q", "https://myésite.com/q",
                     "https://myXXsite.com/q", "see //example.org/ inline"})
            .dump(),
        1}});
  run("p1", "ark", {{"{broken", 2}});
  project("p2");
  run("p2", "qwen", {{json::array({"https://example.org/x"}).dump(), 1}});
  for (const Item& item : items) ASSERT_EQ(add(item.url).first, 200) << item.url;

  json listed = list();
  ASSERT_EQ(listed.size(), std::size(items));
  for (const json& got : listed) {
    const std::string url = got["url"];
    const Item* want = nullptr;
    for (const Item& i : items) {
      if (i.url == url) want = &i;
    }
    ASSERT_NE(want, nullptr) << url;
    EXPECT_EQ(got["citationsMatched"], want->expected) << url;
  }

  // The per-item statement aborts on the malformed list: remove it before asking the tool.
  pool().execute("DELETE FROM answer_snapshots WHERE citations = '{broken'");
  for (const json& got : list()) {
    const std::string sql =
        "SELECT COUNT(*) FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id, json_each(s.citations) je "
        "WHERE pr.project_id = 'p1' AND (je.value LIKE '%//' || " + sql_quote(got["domain"]) +
        " || '/%' OR je.value LIKE '%//www.' || " + sql_quote(got["domain"]) + " || '/%' OR je.value = " +
        sql_quote(got["url"]) + ")";
    EXPECT_EQ(sqlite3_tool(pool().path(), sql), std::to_string(got["citationsMatched"].get<int64_t>())) << got["url"];
  }
}

// A host in its own script is stored in its ASCII form; citations count whichever form they use.
TEST_F(ContentItems, HostsInChineseScriptMatchBothForms) {
  run("p1", "qwen",
      {{json::array({"https://例子.中国/a", "https://www.例子.中国/b", "https://xn--fsqu00a.xn--fiqs8s/c",
                     "https://%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD/d", "https://例子.中国:8080/e",
                     "https://子.例子.中国/f", "https://别的.中国/g"})
            .dump(),
        1}});
  auto [status, item] = add("https://例子.中国/a");
  ASSERT_EQ(status, 200) << item;
  EXPECT_EQ(item["domain"], "xn--fsqu00a.xn--fiqs8s");
  auto [status2, ascii] = add("xn--fsqu00a.xn--fiqs8s/z");
  ASSERT_EQ(status2, 200) << ascii;
  // Both items: the four citations of the host, in either form; not the port, the subdomain or
  // another host.
  for (const json& got : list()) EXPECT_EQ(got["citationsMatched"], 4) << got["url"];
}

TEST(ContentItemMatch, LikeSemanticsOfTheHostPatterns) {
  using veltora::sources::citation_matches;
  struct Case {
    std::string value, domain, url;
    bool matches;
  };
  const Case cases[] = {
      {"https://A.io/x", "a.io", "-", true},
      {"https://www.WWW.a.io/x", "a.io", "-", false},  // one "www." only
      {"x//www.a.io/", "a.io", "-", true},
      {"https://a.io", "a.io", "-", false},
      {"https://a.io", "a.io", "https://a.io", true},
      {"https://a.iox/", "a.io", "-", false},
      {"https://b_c.io/", "b_c.io", "-", true},
      {"https://b/c.io/", "b_c.io", "-", true},  // "_" even matches a slash
      {"https://b%c.io/", "b%c.io", "-", true},
      {"https://bxyzc.io/", "b%c.io", "-", true},
      {"https://bc.io/", "b%c.io", "-", true},
  };
  for (const Case& c : cases) EXPECT_EQ(citation_matches(c.value, c.domain, c.url), c.matches) << c.value;
}

}  // namespace
