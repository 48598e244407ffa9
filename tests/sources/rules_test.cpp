// The classification rules on their own: host -> category, owner class, resolution order, which
// hosts go to the model, site hosts, week labels and the reading of a model reply.

#include <gtest/gtest.h>

#include <climits>

#include "core/text_keys.h"
#include "sources/categories.h"
#include "sources/competitor_sites.h"
#include "sources/source_map.h"

namespace {

using namespace veltora;
using namespace veltora::sources;

TEST(DomainCategory, TableMatchesPlainSubstringsInRowOrder) {
  struct Case {
    std::string input;  // a cited URL, reduced the way citations are
    std::optional<std::string_view> category;
  };
  const Case cases[] = {
      {"HTTPS://WWW.ZHIHU.COM/question/123", "UGC 与社媒"},
      {"https://zhuanlan.zhihu.com/p/1", "UGC 与社媒"},  // row 32 matches before its column sub-site
      {"https://mp.weixin.qq.com/s/x", "UGC 与社媒"},
      {"https://www.beijing.gov.cn/a", "百科与权威"},
      {"https://pku.edu.cn/", "百科与权威"},
      {"https://myedu.cnn.example/", "百科与权威"},  // merely containing "edu.cn" is enough
      {"https://www.amazon.co.jp/dp/1", "电商与平台"},
      {"https://amazonia.org/", std::nullopt},  // "amazon" without the dot
      {"https://news.china.com.cn/", "新闻媒体"},
      {"https://cloud.tencent.com/developer", "开发者社区"},
      {"https://tencent.com/", std::nullopt},  // only the sub-site is in the table
      {"https://unknown.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> host = normalize_domain(c.input);
    // The assertion has to stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(host) << c.input;
    EXPECT_EQ(classify_domain_category(*host), c.category) << c.input;
  }
  EXPECT_EQ(classify_domain_category("ZHIHU.COM"), "UGC 与社媒");  // the rule lower-cases ASCII itself
  // A non-ASCII label passes through the lower-casing unharmed and the ASCII part behind it still
  // matches.
  EXPECT_EQ(classify_domain_category("知乎.zhihu.com"), "UGC 与社媒");
  EXPECT_EQ(classify_domain_category(""), std::nullopt);
}

// Each step is tried in turn and must yield a real category to win. For "junk.io" the table has no
// row, the stored "垃圾" is no category, and the fresh "新闻媒体" is taken; "bad.io" fails at all three
// and ends as "其他".
TEST(DomainCategory, ResolutionOrderTableThenStoredThenFresh) {
  const DomainClasses stored = {{"vertical.io", "行业垂直"}, {"junk.io", "垃圾"}, {"zhihu.com", "新闻媒体"}};
  const DomainClasses fresh = {{"junk.io", "新闻媒体"}, {"fresh.io", "开发者社区"}, {"bad.io", "不知道"}};
  struct Case {
    std::string host;
    std::string_view category;
  };
  const Case cases[] = {
      {"vertical.io", "行业垂直"},
      {"zhihu.com", "UGC 与社媒"},  // the table beats a stored class
      {"junk.io", "新闻媒体"},      // a stored non-category does not stop the fresh class
      {"fresh.io", "开发者社区"},
      {"bad.io", "其他"},
      {"nothing.io", "其他"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_domain_category(c.host, stored, fresh), c.category) << c.host;
  // With no fresh classes the same host has nothing left after its unusable stored value, so the
  // fallback applies.
  EXPECT_EQ(resolve_domain_category("junk.io", stored, {}), "其他");
}

// A host is sent to the model when the table, the stored classes, the own domain and the
// competitor map all fail to claim it. Own and competitor hosts are compared whole, which is why
// "blog.example.org" is still sent while "example.org" is not.
TEST(DomainCategory, OnlyUnknownThirdPartyHostsGoToTheModel) {
  const DomainClasses stored = {{"junk.io", "垃圾"}, {"known.io", "新闻媒体"}};
  const CompetitorHosts competitors = {{"rival.com", "Rival"}};
  const std::optional<std::string> own = "example.org";
  EXPECT_TRUE(needs_model_class("new.io", stored, own, competitors));
  EXPECT_TRUE(needs_model_class("blog.example.org", stored, own, competitors));
  EXPECT_FALSE(needs_model_class("zhihu.com", stored, own, competitors));
  // This is looser than resolve_domain_category, which skips such a value: a host stored with a
  // non-category is not asked about again, yet resolves to "其他" without a fresh class.
  EXPECT_FALSE(needs_model_class("junk.io", stored, own, competitors));  // any stored value counts
  EXPECT_FALSE(needs_model_class("known.io", stored, own, competitors));
  EXPECT_FALSE(needs_model_class("example.org", stored, own, competitors));
  EXPECT_FALSE(needs_model_class("rival.com", stored, own, competitors));
  EXPECT_TRUE(needs_model_class("example.org", stored, std::nullopt, competitors));
}

// "example.org" is both the own domain and the competitor "Twin". The own check comes first, so
// "Twin" shows up only in the last row, where no own domain is set.
TEST(OwnerClassRule, OwnBeatsCompetitorAndSubdomainsAreThirdParties) {
  const CompetitorHosts competitors = {{"example.org", "Twin"}, {"rival.com", "Rival"}};
  const std::optional<std::string> own = normalize_domain("https://example.org");
  struct Case {
    std::string url;
    std::optional<std::string> own;
    OwnerClass::Kind kind;
    std::string name;
  };
  const Case cases[] = {
      {"http://www.Example.org:8080/a/b", own, OwnerClass::Kind::Own, ""},
      {"https://blog.example.org/", own, OwnerClass::Kind::Third, ""},
      {"https://www.rival.com/x", own, OwnerClass::Kind::Competitor, "Rival"},
      {"https://shop.rival.com/x", own, OwnerClass::Kind::Third, ""},
      {"https://example.org/", std::nullopt, OwnerClass::Kind::Competitor, "Twin"},
  };
  for (const Case& c : cases) {
    OwnerClass got = owner_class(*normalize_domain(c.url), c.own, competitors);
    EXPECT_EQ(got.kind, c.kind) << c.url;
    EXPECT_EQ(got.competitor, c.name) << c.url;
  }
}

TEST(SiteHost, FullUrlsAndBareHostsGiveTheBareHost) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" HTTPS://www.Rival.com:8443/path?q=1 ", "rival.com"},
      {"rival.com", "rival.com"},
      {"www.www.Rival.com/x", "rival.com"},
      {"\u3000rival.com\u3000", "rival.com"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"bad host.com", std::nullopt},
      {"http://", std::nullopt},  // behind "https://" its scheme would pass for the host
      {"https://bad host.org/x", std::nullopt},
  };
  for (const auto& [site, host] : cases) EXPECT_EQ(site_host(site), host) << site;
  // Two competitors share one host and a single entry remains, under "A". "C" has no site and adds
  // no entry, so an empty host never becomes a key.
  EXPECT_EQ(competitor_hosts({{"B", "https://same.io"}, {"A", "same.io"}, {"C", ""}}),
            (CompetitorHosts{{"same.io", "A"}}));
}

// Times before 1970 must round down, not towards zero: -1 is Wednesday 1969-12-31 and belongs to
// the same Monday, 1969-12-29, as 0. The accepted range runs from the first second of year 1 to
// the last of year 9999, and the INT64 limits give nothing rather than an overflowed date.
TEST(WeekLabel, MondayOfTheUtcWeekAndNothingForImpossibleTimes) {
  const std::pair<int64_t, std::optional<std::string>> cases[] = {
      {1704670200, "2024-01-01"},  // Sunday 2024-01-07 23:30 UTC
      {1704672600, "2024-01-08"},  // Monday 2024-01-08 00:10 UTC
      {1704067200, "2024-01-01"},  // the Monday itself at midnight
      {0, "1969-12-29"},
      {-1, "1969-12-29"},
      {-62135596800, "0001-01-01"},
      {-62135596801, std::nullopt},
      {253402300799, "9999-12-27"},
      {253402300800, std::nullopt},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const auto& [t, label] : cases) EXPECT_EQ(week_label(t), label) << t;
}

TEST(ModelReply, ClassesFromTheBracedObject) {
  using Classes = std::map<std::string, std::string>;
  // Keys are lower-cased and values that are not strings or not known categories are dropped one
  // by one, so "b.io" and "d.io" vanish while their neighbours stay. When two keys fold to the
  // same host the later one in byte order overwrites the earlier. A reply with no complete object
  // between braces gives an empty map, not an error.
  const std::pair<std::string, Classes> cases[] = {
      {R"(好的：{"A.io": "行业垂直", "b.io": "不是类别", "dclass:C.io": "新闻媒体", "d.io": 3} 以上)",
       {{"a.io", "行业垂直"}, {"c.io", "新闻媒体"}}},
      {R"({"www.X.io": "其他"})", {{"www.x.io", "其他"}}},  // only "dclass:" is removed from keys
      {R"({"x.io": "其他", "X.io": "新闻媒体"})", {{"x.io", "其他"}}},  // "x.io" sorts after "X.io"
      {R"(["x.io"])", {}},
      {R"({})", {}},
      {R"(} {)", {}},
      {R"(no json)", {}},
      {R"({"x.io": )", {}},
  };
  for (const auto& [reply, classes] : cases) EXPECT_EQ(classes_from_reply(reply), classes) << reply;
}

}  // namespace
