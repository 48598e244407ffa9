#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/text_keys.h"
#include "core/url_host.h"
#include "support/test_support.h"

namespace {

using veltora::alnum_key;
using veltora::normalize_domain;

TEST(TextKeys, AlnumKeyKeepsLettersAndDigitsLowerCased) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World!", "helloworld"},
      {"iPhone 15 Pro?", "iphone15pro"},
      {"品牌 GEO 监测（2024）", "品牌geo监测2024"},
      {"１２３", "１２３"},
      {"x²", "x²"},
      {"Ⅻ", "ⅻ"},
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ ΑΒ", "οδοσαβ"},
      {"ΣΑ", "σα"},
      {"e\u0301", "e"},
      {"\u00e9", "\u00e9"},
      {"İ", "i\u0307"},
      {"\u0307", ""},
      {"Привет, Мир", "приветмир"},
      {"!!!", ""},
      {"🙂", ""},
      {"", ""},
      {"a\tb\u3000c\x01", "abc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(alnum_key(in), want) << in;
  EXPECT_EQ(alnum_key("ΟΔΟΣ").substr(std::string("οδο").size()), "ς");
}

TEST(TextKeys, NormalizeDomainGivesTheSiteOfAUrl) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://WWW.Shop.Example:8443/a/b?c=d#e", "shop.example"},
      {"  https://shop.example/  ", "shop.example"},
      {"\u3000https://shop.example/\u3000", "shop.example"},
      {"\u00a0\thttps://shop.example/\n", "shop.example"},
      {"https://user:secret@www.shop.example/x", "shop.example"},
      {"https://www.www.shop.example/", "shop.example"},
      {"https://wwwshop.example/", "wwwshop.example"},
      {"https://www./", std::nullopt},
      {"https://shop.example./", "shop.example."},
      {"https://例子.测试/", "xn--fsqu00a.xn--0zwm56d"},
      {"http://127.0.0.1:8080/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[::1]/", "[::1]"},
      {"shop.example", std::nullopt},
      {"www.shop.example/path", std::nullopt},
      {"/relative", std::nullopt},
      {"shop.example:8080", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"data:,hello", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"foo://Shop.EXAMPLE/x", "shop.example"},
      {"foo://WWW.Shop/x", "shop"},
      {"http://exa mple.com/", std::nullopt},
      {"http://host:65536/", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_domain(in), want) << in;
}

// Hosts as a browser-grade parser gives them, recorded once from Node's URL (see
// tests/data/url_host_corpus.mjs). Node's IDNA step is laxer than UTS #46 in two places, where ICU
// (and so we) reject the host: an LTR label holding an RTL letter (the RFC 5893 bidi rule), and an
// "xn--" label that decodes to plain ASCII.
bool node_is_laxer(const std::string& input) {
  if (input.starts_with("foo://")) return false;  // opaque hosts: no IDNA
  return input.find("a\u05D0.com") != std::string::npos || input.find("xn--nxasmq6b-.com") != std::string::npos;
}

TEST(UrlHost, AgreesWithTheRecordedCorpus) {
  auto corpus = nlohmann::json::parse(veltora::testing::read_file(VELTORA_TEST_DATA_DIR "/url_host_corpus.json"));
  ASSERT_GT(corpus.size(), 500u);
  int mismatches = 0;
  for (const auto& entry : corpus) {
    const std::string input = entry["input"];
    std::optional<std::string> want;
    if (!entry["host"].is_null()) want = entry["host"].get<std::string>();
    std::optional<std::string> got = veltora::url_host(input);
    if (node_is_laxer(input)) {
      EXPECT_EQ(got, std::nullopt) << input;
      continue;
    }
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << ": want "
                    << (want ? nlohmann::json(*want).dump() : "failure") << ", got "
                    << (got ? nlohmann::json(*got).dump() : "failure");
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The memo keys plain URLs by their site: the domain must be the one the whole URL gives, for hosts
// the parser rewrites (numbers, trailing dots, empty labels) and for URLs that are not plain.
TEST(DomainMemo, GivesTheDomainOfTheWholeUrl) {
  const char* urls[] = {
      "https://www.a.com/x",     "https://a.com",          "http://a.com?q=1",      "https://a.com#top",
      "https://A.com/x",         "https://a.com:8080/x",   "https://a..com/x",      "https://1.2.3.4/x",
      "https://0x7f.1/x",        "https://a.com./x",       "https:///a.com/x",      "https://www./x",
      "https://xn--bcher-kva.example/p", "https://a.com\\b/x", "ftp://a.com/x", "  https://a.com/x",
      "https://999.1.1.1/x",     "https://www.www.a.com?x",
  };
  veltora::DomainMemo normalized([](std::string_view url) { return normalize_domain(url); });
  for (int round = 0; round < 2; ++round) {  // the second round reads what the first remembered
    for (const char* url : urls) EXPECT_EQ(normalized(url), normalize_domain(url)) << url;
  }
  EXPECT_EQ(veltora::DomainMemo::plain_front("https://a.com/x?y"), "https://a.com");
  EXPECT_EQ(veltora::DomainMemo::plain_front("https://A.com/x"), std::nullopt);
  EXPECT_EQ(veltora::DomainMemo::plain_front("https:///a.com"), std::nullopt);
}

}  // namespace
