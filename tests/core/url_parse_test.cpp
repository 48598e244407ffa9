#include <gtest/gtest.h>

#include <string>

#include "core/url_host.h"

namespace {

using veltora::parse_url;
using veltora::percent_decode;
using veltora::query_value;
using veltora::UrlErrorKind;

TEST(UrlParse, SerialisesLikeTheStandard) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"  https://example.com/a b\t\n ", "https://example.com/a%20b"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2E%2E/b", "https://example.com/b"},
      {"https://example.com\\x\\y", "https://example.com/x/y"},
      {"https://example.com/中?q=中 '#frag ment", "https://example.com/%E4%B8%AD?q=%E4%B8%AD%20%27#frag%20ment"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://Bücher.example/", "https://xn--bcher-kva.example/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"https:example.com/x", "https://example.com/x"},
      {"foo://Host/p?q", "foo://Host/p?q"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParse, FailuresSayWhy) {
  struct Case {
    const char* input;
    UrlErrorKind kind;
  };
  const Case cases[] = {
      {"example.com", UrlErrorKind::MissingScheme},
      {"", UrlErrorKind::MissingScheme},
      {"https://", UrlErrorKind::MissingHost},
      {"https://user@/x", UrlErrorKind::MissingHost},
      {"https://exa mple.com", UrlErrorKind::InvalidHost},
      {"https://[::1", UrlErrorKind::InvalidHost},
      {"http://256.1.1.1", UrlErrorKind::InvalidHost},
      {"https://example.com:99999", UrlErrorKind::InvalidPort},
      {"https://example.com:8a", UrlErrorKind::InvalidPort},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error().kind, c.kind) << c.input;
    EXPECT_FALSE(url.error().message.empty());
  }
}

// A malformed escape stays as written; "+" is a space only where a query says so.
TEST(PercentDecode, DecodesWholeEscapesOnly) {
  struct Case {
    const char* input;
    bool plus_is_space;
    const char* decoded;
  };
  const Case cases[] = {
      {"/a%20b%2Fc", false, "/a b/c"},     {"%e4%b8%AD", false, "中"},   {"100%", false, "100%"},
      {"%4", false, "%4"},                 {"%zz%41", false, "%zzA"},    {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},            {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input, c.plus_is_space), c.decoded) << c.input;
}

TEST(QueryValue, FindsTheFirstDecodedKey) {
  EXPECT_EQ(query_value("path=%2Ftmp%2Fa+b.csv&x=1", "path"), "/tmp/a b.csv");
  EXPECT_EQ(query_value("a=1&to%6Ben=t&token=u", "token"), "t");
  EXPECT_EQ(query_value("token", "token"), "");
  EXPECT_EQ(query_value("tokens=1", "token"), "");
  EXPECT_EQ(query_value("", "token"), "");
}

}  // namespace
