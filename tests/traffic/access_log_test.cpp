// The access-log parser: the line grammar and its tables over single lines, then whole files (plain,
// gzip members, damaged input, files that are no regular file, bounded memory).

#include "traffic/access_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/test_support.h"
#include "traffic/log_files.h"

namespace veltora::traffic {
namespace {

using testing::combined_line;
using testing::kBrowser;

// Stands in wherever the time doesn't matter to a test. It is 20:55:36 UTC, or 971211336 in Unix
// seconds, and falls in local hour 13.
constexpr std::string_view kTime = "10/Oct/2000:13:55:36 -0700";

TEST(AccessLogLine, TheGrammarTakesPathStatusRefererAndAgent) {
  // For a line that must be rejected, `path` and `status` are placeholders that are never
  // compared.
  struct Case {
    std::string line;
    bool parsed;
    std::string path;
    uint16_t status;
  };
  // The path is the second whitespace-separated segment of the request, or the only one when there
  // is just one, cut at the first "?". So "GET /blog/post.html?id=1 HTTP/1.1" gives
  // /blog/post.html and a lone "GET" gives GET. A status that is missing or doesn't fit 16 bits
  // becomes 0 and the line still counts as parsed: 65535 is kept, while 70000, -1 and abc turn
  // into 0. A bad time, an unclosed quote or bracket, or missing quoted fields reject the whole
  // line.
  const Case cases[] = {
      {combined_line(kTime, "GET /blog/post.html?id=1 HTTP/1.1", "200", "-", "GPTBot/1.1"), true, "/blog/post.html", 200},
      {combined_line(kTime, "-", "400", "-", kBrowser), true, "-", 400},
      {combined_line(kTime, "GET", "400", "-", kBrowser), true, "GET", 400},
      {combined_line(kTime, "", "400", "-", kBrowser), true, "", 400},
      {combined_line(kTime, "OPTIONS * HTTP/1.1", "204", "-", kBrowser), true, "*", 204},
      {combined_line(kTime, "GET http://h.example/p?q=1 HTTP/1.1", "200", "-", kBrowser), true, "http://h.example/p",
       200},
      {combined_line(kTime, "GET  /two\t/spaces HTTP/1.1", "200", "-", kBrowser), true, "/two", 200},
      // U+3000 (ideographic space) separates segments; no decoding of %-escapes or \x escapes.
      {combined_line(kTime, "GET\xE3\x80\x80/%E4%B8%AD\\xE4 HTTP/1.1", "200", "-", kBrowser), true,
       "/%E4%B8%AD\\xE4", 200},
      {combined_line(kTime, "GET /?only=query HTTP/1.1", "+301", "-", kBrowser), true, "/", 301},
      {combined_line(kTime, "GET / HTTP/1.1", "abc", "-", kBrowser), true, "/", 0},
      {combined_line(kTime, "GET / HTTP/1.1", "-1", "-", kBrowser), true, "/", 0},
      {combined_line(kTime, "GET / HTTP/1.1", "70000", "-", kBrowser), true, "/", 0},
      {combined_line(kTime, "GET / HTTP/1.1", "65535", "-", kBrowser), true, "/", 65535},
      {"1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" \"-\" \"ua\"", true, "/", 0},
      {combined_line(" " + std::string(kTime) + " ", "GET / HTTP/1.1", "200", "-", kBrowser), true, "/", 200},
      // Common log format: no referer, no user agent.
      {"1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 2326", false, "", 0},
      {"1.2.3.4 - - 10/Oct/2000:13:55:36 -0700 \"GET / HTTP/1.0\" 200 1 \"-\" \"a\"", false, "", 0},
      {"1.2.3.4 - - [10/Oct/2000:13:55:36 -0700 \"GET / HTTP/1.0\" 200 1 \"-\" \"a\"", false, "", 0},
      {"1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"a", false, "", 0},
      {combined_line("31/Feb/2024:10:00:00 +0000", "GET / HTTP/1.1", "200", "-", kBrowser), false, "", 0},
      {combined_line("10/Oct/2000:13:55:36", "GET / HTTP/1.1", "200", "-", kBrowser), false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_log_line(c.line);
    // An ASSERT, because the checks below read through `parsed`; a mismatch ends the test at this
    // case.
    ASSERT_EQ(parsed.has_value(), c.parsed);
    if (!parsed) continue;
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->status, c.status);
  }
  // The loop has already shown that this line parses, so the result can be read without another
  // check.
  auto gpt = parse_log_line(cases[0].line);
  EXPECT_EQ(gpt->referer, "-");
  EXPECT_EQ(gpt->user_agent, "GPTBot/1.1");
  EXPECT_EQ(gpt->day, "2000-10-10");
  EXPECT_EQ(gpt->hour, 13);
  // The timestamp is UTC while day and hour stay local: 13:55:36 at -0700 is 20:55:36 UTC, yet the
  // hour is 13.
  EXPECT_EQ(gpt->ts, 971211336);
}

TEST(AccessLogLine, TimesAreCalendarCheckedAndKeepTheirOwnClock) {
  // An empty `ts` marks a text that must be rejected; its `hour` is then not compared.
  struct Case {
    std::string_view text;
    std::optional<int64_t> ts;
    int hour;
  };
  // The offset is subtracted from the local time: midnight on 1 January 1970 at +2359 is 23 h 59
  // min before the epoch, -(82800 + 3540) = -86340. At -0030 the last second of 2023 falls 1799
  // seconds into 2024 UTC. A one-digit day, a lower-case month and a colon in the offset are
  // accepted. Second 60, offset hour 24, offset minute 60, a two-digit year and trailing text are
  // not.
  const Case cases[] = {
      {"10/Oct/2000:13:55:36 -0700", 971211336, 13},
      {"31/Mar/2024:23:30:00 +0800", 1711899000, 23},  // day 2024-03-31 although UTC is 15:30
      {"29/Feb/2024:00:00:00 +0000", 1709164800, 0},
      {"01/Jan/1970:00:00:00 +2359", -86340, 0},
      {"31/Dec/2023:23:59:59 -0030", 1704068999, 23},
      {"31/Mar/2024:23:30:00 +08:00", 1711899000, 23},
      {"31/mar/2024:23:30:00 +0800", 1711899000, 23},
      {"1/Oct/2000:13:55:36 -0700", 970433736, 13},
      {"29/Feb/2023:00:00:00 +0000", std::nullopt, 0},
      {"31/Apr/2024:00:00:00 +0000", std::nullopt, 0},
      {"00/Apr/2024:00:00:00 +0000", std::nullopt, 0},
      {"10/Oct/2000:24:00:00 +0000", std::nullopt, 0},
      {"10/Oct/2000:23:60:00 +0000", std::nullopt, 0},
      {"10/Oct/2000:23:59:60 +0000", std::nullopt, 0},
      {"10/Oct/2000:13:55:36 +2400", std::nullopt, 0},
      {"10/Oct/2000:13:55:36 -0760", std::nullopt, 0},
      {"10/Oct/2000:13:55:36 0700", std::nullopt, 0},
      {"10/Okt/2000:13:55:36 -0700", std::nullopt, 0},
      {"10/Oct/00:13:55:36 -0700", std::nullopt, 0},
      {"10/Oct/2000:13:55:36 -0700 x", std::nullopt, 0},
      {"10/October/2000:13:55:36 -0700", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_log_time(c.text);
    ASSERT_EQ(t.has_value(), c.ts.has_value());
    if (!t) continue;
    EXPECT_EQ(t->ts, *c.ts);
    EXPECT_EQ(t->hour, c.hour);
  }
  // Reads the result without checking it, so it may only be given times that parse.
  auto day_of = [](std::string_view time) {
    return parse_log_line(combined_line(time, "GET / HTTP/1.1", "200", "-", kBrowser))->day;
  };
  EXPECT_EQ(day_of("31/Mar/2024:23:30:00 +0800"), "2024-03-31");
  // The same instant written by a server in another zone lands on another day.
  EXPECT_EQ(day_of("31/Mar/2024:08:30:00 -0700"), "2024-03-31");
  // 00:30 at +0900 is 15:30 UTC on 31 March, the same instant as both times above (1711899000).
  // The day comes from the local date in the line, not from the timestamp.
  EXPECT_EQ(day_of("01/Apr/2024:00:30:00 +0900"), "2024-04-01");
}

TEST(AccessLogTables, FirstCrawlerTokenWinsOverAsciiLowerCase) {
  struct Case {
    std::string_view agent;
    std::optional<std::string_view> name;
  };
  // The order of the table decides, not the position in the agent: "GPTBot Bytespider" gives
  // Bytespider although GPTBot is written first. Tokens match as plain substrings, so "xgptbotx"
  // is a hit too.
  const Case cases[] = {
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.1; +https://openai.com/gptbot)",
       "GPTBot"},
      {"MOZILLA (COMPATIBLE; GPTBOT/1.1)", "GPTBot"},
      {"ClaudeBot/1.0 Claude-SearchBot/1.0", "Claude-SearchBot"},  // row 7 precedes row 8
      {"GPTBot Bytespider", "Bytespider"},
      {"xgptbotx", "GPTBot"},
      {"Mozilla/5.0 (compatible; Meta-ExternalAgent/1.1)", "Meta-ExternalAgent"},
      {"CCBot/2.0 (https://commoncrawl.org/faq/)", "CCBot"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1)", std::nullopt},
      {kBrowser, std::nullopt},
      {"", std::nullopt},
      // Only A-Z are folded: the Kelvin sign is no "k".
      {"\xE2\x84\xAAlaudebot", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const CrawlerSignature* sig = match_crawler(c.agent);
    // No match is a null pointer. The ASSERT stops the test when only one side has a name, before
    // either is read.
    ASSERT_EQ(sig != nullptr, c.name.has_value());
    if (sig) {
      EXPECT_EQ(sig->name, *c.name);
    }
  }
  EXPECT_EQ(match_crawler("GPTBot/1.1")->vendor, "OpenAI（ChatGPT 训练采集）");
  // Pins the number of rows, so adding or removing a crawler has to be repeated here.
  EXPECT_EQ(crawler_table().size(), 17u);
  EXPECT_EQ(crawler_display_name("GPTBot"), "GPT 采集");
  EXPECT_EQ(crawler_display_name("CCBot"), "Common Crawl 语料");
  // Unlike match_crawler, this lookup is case-sensitive and takes the exact table name; a name it
  // doesn't know gives an empty string.
  EXPECT_EQ(crawler_display_name("gptbot"), "");
  EXPECT_EQ(crawler_display_name("Googlebot"), "");
}

TEST(AccessLogTables, ReferralHostsMatchWholeLabels) {
  struct Case {
    std::string_view referer;
    std::optional<std::string_view> source;
  };
  // A listed domain matches itself and any host ending in a dot plus that domain. So a.b.kimi.com
  // is Kimi, while notchatgpt.com fails for want of the dot and chatgpt.com.evil.example because
  // the domain isn't at the end. Case, surrounding blanks, a port and a missing scheme make no
  // difference, and a domain in the query string doesn't count. Of baidu.com only the yiyan host
  // is listed, so the bare domain gives nothing.
  const Case cases[] = {
      {"HTTPS://WWW.CHATGPT.COM/c/123", "ChatGPT"},
      {"https://chat.openai.com/", "ChatGPT"},
      {"https://chatgpt.com:443/x", "ChatGPT"},
      {"chatgpt.com/no-scheme", "ChatGPT"},
      {"  https://www.doubao.com/chat  ", "豆包"},
      {"https://www.perplexity.ai/search?q=a", "Perplexity"},
      {"https://yiyan.baidu.com/", "文心一言"},
      {"https://kimi.moonshot.cn/chat", "Kimi"},
      {"https://a.b.kimi.com/", "Kimi"},
      {"https://chatglm.cn/main", "智谱清言"},
      {"https://yuanbao.tencent.com/", "腾讯元宝"},
      {"https://copilot.microsoft.com/", "Copilot"},
      {"https://gemini.google.com/app", "Gemini"},
      {"https://chat.deepseek.com/", "DeepSeek"},
      {"https://deepseek.com/", "DeepSeek"},
      {"https://notchatgpt.com/", std::nullopt},
      {"https://chatgpt.com.evil.example/", std::nullopt},
      {"https://baidu.com/", std::nullopt},
      {"https://www.example.com/?from=chatgpt.com", std::nullopt},
      {"https://www.", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.referer);
    auto source = referral_source(c.referer);
    ASSERT_EQ(source.has_value(), c.source.has_value());
    if (source) {
      EXPECT_EQ(*source, *c.source);
    }
  }
  // The expected rows in table order. A new, removed or moved row fails here even when the lookups
  // above still pass.
  const std::string_view hosts[] = {"chatgpt.com",        "chat.openai.com",    "perplexity.ai",
                                    "doubao.com",         "yiyan.baidu.com",    "kimi.moonshot.cn",
                                    "kimi.com",           "chatglm.cn",         "yuanbao.tencent.com",
                                    "copilot.microsoft.com", "gemini.google.com", "chat.deepseek.com",
                                    "deepseek.com"};
  // Must hold before the loop, which indexes both tables with the same `i`.
  ASSERT_EQ(referral_table().size(), std::size(hosts));
  for (size_t i = 0; i < std::size(hosts); ++i) EXPECT_EQ(referral_table()[i].domain, hosts[i]);
}

TEST(AccessLogTables, StatusClassesAndTopDirectories) {
  // Only 200 to 599 have a class of their own. The rest is "other", including 0, which the parser
  // gives for a status it couldn't read.
  const std::pair<uint16_t, std::string_view> classes[] = {{0, "other"},   {100, "other"}, {199, "other"},
                                                           {200, "2xx"},   {299, "2xx"},   {304, "3xx"},
                                                           {404, "4xx"},   {599, "5xx"},   {600, "other"}};
  for (auto [status, klass] : classes) EXPECT_EQ(status_class(status), klass) << status;
  // The directory is the first segment, but only if another slash follows it: /blog/ gives /blog,
  // while /index.html lies directly in "/". In //x the first segment is empty, which also gives
  // "/". A path that doesn't start with a slash, such as "-" or a full URL, has no directory and
  // gives an empty string.
  const std::pair<std::string_view, std::string_view> dirs[] = {
      {"/blog/post.html", "/blog"}, {"/blog/", "/blog"}, {"/index.html", "/"}, {"/", "/"},
      {"-", ""},                    {"*", ""},           {"http://h/x", ""}, {"", ""},
      {"//x", "/"}};
  for (auto [path, dir] : dirs) EXPECT_EQ(path_top_dir(path), dir) << path;
}

// Each test gets a new fixture object and with it an empty folder of its own, so file names can
// repeat between tests.
class AccessLogFile : public ::testing::Test {
 protected:
  // Writing the same name again replaces the content; some tests below rely on that.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    testing::write_file(path, bytes);
    return path;
  }
  AccessLogStats parse(const std::filesystem::path& path, const ParseLimits& limits = {}) {
    auto stats = parse_access_log(path, limits);
    // An ASSERT can't be used in a function that returns a value. A failure is recorded here and
    // empty statistics are returned, so the test goes on and its own checks fail too.
    EXPECT_TRUE(stats.ok()) << (stats.ok() ? "" : stats.error());
    return stats.ok() ? std::move(*stats) : AccessLogStats{};
  }
  // The opposite of parse(): the call must fail, and an unexpected success gives an empty text
  // that matches none of the expected messages.
  std::string error_of(const std::filesystem::path& path) {
    auto stats = parse_access_log(path);
    EXPECT_FALSE(stats.ok());
    return stats.ok() ? std::string() : stats.error();
  }
  testing::TempDir dir_;
};

// A small log touching every tally: crawlers, referrals, a crawler with an assistant referer, blank,
// unparsed and CRLF lines, and a last line without its newline.
std::string mixed_log() {
  std::string log;
  log += combined_line("10/Oct/2000:13:55:36 -0700", "GET /blog/a.html?x=1 HTTP/1.1", "200", "-", "GPTBot/1.1") + "\n";
  // A crawler that also carries an assistant's referer. It must count as a crawler hit and not as
  // a referral as well.
  log += combined_line("10/Oct/2000:14:00:00 -0700", "GET /blog/b.html HTTP/1.1", "404", "https://chatgpt.com/",
                       "GPTBot/1.1") +
         "\r\n";
  log += "\n";
  log += "garbage line\n";
  log += combined_line("11/Oct/2000:01:00:00 -0700", "GET /docs/ HTTP/1.1", "500", "-", "ClaudeBot/1.0") + "\n";
  log += combined_line("11/Oct/2000:02:00:00 -0700", "GET /landing?a HTTP/1.1", "301", "https://WWW.Kimi.com/c",
                       kBrowser) +
         "\n";
  // The path of this request is "-", which has no top directory; it accounts for the empty key in
  // top_dirs.
  log += combined_line("11/Oct/2000:03:00:00 -0700", "-", "400", "-", "GPTBot/1.1") + "\n";
  // The last line has the earliest time, so the first timestamp must come from comparing values
  // and not from the order of the lines.
  log += combined_line("09/Oct/2000:23:00:00 -0700", "GET / HTTP/1.1", "200", "-", kBrowser);
  return log;
}

void expect_mixed_counts(const AccessLogStats& s) {
  // The blank line and the garbage line count here but not as parsed: 8 lines, 6 parsed.
  EXPECT_EQ(s.total_lines, 8u);
  EXPECT_EQ(s.parsed_lines, 6u);
  EXPECT_EQ(s.crawler_hits, 4u);
  // Only the Kimi line. The chatgpt.com referer came with GPTBot and went to the crawler side.
  EXPECT_EQ(s.referrer_hits, 1u);
  EXPECT_EQ(s.first_ts, 971157600);  // 2000-10-10 06:00:00 UTC
  EXPECT_EQ(s.last_ts, 971258400);   // 2000-10-11 10:00:00 UTC
  using Key = std::pair<std::string, std::string>;
  EXPECT_EQ(s.bot_days, (std::map<Key, uint64_t>{{{"2000-10-10", "GPTBot"}, 2},
                                                  {{"2000-10-11", "ClaudeBot"}, 1},
                                                  {{"2000-10-11", "GPTBot"}, 1}}));
  EXPECT_EQ(s.crawler_vendor.size(), 2u);
  EXPECT_EQ(s.crawler_vendor.at("ClaudeBot"), "Anthropic（Claude 采集）");
  EXPECT_EQ(s.bot_paths.size(), 4u);
  // Crawler hits only, which is why neither /landing nor the browser's "/" appears.
  EXPECT_EQ(s.top_dirs, (std::map<std::string, uint64_t>{{"/blog", 2}, {"/docs", 1}, {"", 1}}));
  EXPECT_EQ(s.bot_status, (std::map<std::string, uint64_t>{{"2xx", 1}, {"4xx", 2}, {"5xx", 1}}));
  // Covers every parsed line: the crawlers' four plus the browser's 200 and 301, six in total.
  EXPECT_EQ(s.all_status, (std::map<std::string, uint64_t>{{"2xx", 2}, {"3xx", 1}, {"4xx", 2}, {"5xx", 1}}));
  std::array<uint64_t, 24> hours{};
  // Local hours of the four crawler hits; the browser's lines at 02:00 and 23:00 leave their hours
  // at zero.
  hours[13] = 1;
  hours[14] = 1;
  hours[1] = 1;
  hours[3] = 1;
  EXPECT_EQ(s.bot_hours, hours);
  EXPECT_EQ(s.ref_days, (std::map<Key, uint64_t>{{{"2000-10-11", "Kimi"}, 1}}));
  ASSERT_EQ(s.ref_paths.size(), 1u);
  EXPECT_EQ(s.ref_paths[0].key, "Kimi");
  EXPECT_EQ(s.ref_paths[0].path, "/landing");
  EXPECT_EQ(s.all_days,
            (std::map<std::string, uint64_t>{{"2000-10-09", 1}, {"2000-10-10", 2}, {"2000-10-11", 3}}));
  EXPECT_FALSE(s.capped);
}

TEST_F(AccessLogFile, PlainAndMultiMemberGzipGiveTheSameCounts) {
  const std::string log = mixed_log();
  auto plain = parse(write("access.log", log));
  expect_mixed_counts(plain);
  EXPECT_EQ(plain.file_size, log.size());
  EXPECT_FALSE(plain.stopped_early);

  // Cut in the middle of a line, as a buffered gzip writer does; the extension plays no part.
  const size_t cut = log.size() / 2;
  // The decoder has to carry on into the second member and join the two halves of the split line.
  // Stopping after the first member, or treating its end as a line end, would change the counts.
  const std::string gz = testing::gzip_member(log.substr(0, cut)) + testing::gzip_member(log.substr(cut));
  auto zipped = parse(write("access.txt", gz));
  expect_mixed_counts(zipped);
  // The size is that of the file on disk, compressed, and not of the decoded text.
  EXPECT_EQ(zipped.file_size, gz.size());
  EXPECT_FALSE(zipped.stopped_early);
}

TEST_F(AccessLogFile, DamagedGzipKeepsTheLinesBeforeTheDamage) {
  std::string lines;
  for (int i = 0; i < 50; ++i) {
    lines += combined_line(kTime, "GET /p" + std::to_string(i) + " HTTP/1.1", "200", "-", "GPTBot") + "\n";
  }
  const std::string first = testing::gzip_member(lines);
  const std::string second = testing::gzip_member(lines);

  // The first member is intact and gives its 50 lines. How many more come out of half a second
  // member depends on the compressed data, so only the bounds are checked.
  auto cut = parse(write("cut.gz", first + second.substr(0, second.size() / 2)));
  EXPECT_GE(cut.total_lines, 50u);
  EXPECT_LT(cut.total_lines, 100u);
  EXPECT_EQ(cut.parsed_lines, cut.total_lines);  // a partial last line is no line
  EXPECT_TRUE(cut.stopped_early);

  // A gzip member ends with eight bytes, the CRC-32 and then the length, four each. Dropping four
  // removes just the length.
  auto no_trailer = parse(write("trailer.gz", first.substr(0, first.size() - 4)));
  EXPECT_EQ(no_trailer.total_lines, 50u);  // every line decoded, the length check missing
  EXPECT_TRUE(no_trailer.stopped_early);

  std::string flipped = first;
  // Six bytes from the end lies within the checksum, which takes up the eighth to the fifth byte
  // from the end. The number of lines is left open here.
  flipped[flipped.size() - 6] ^= 0x55;  // checksum no longer matches
  auto bad_crc = parse(write("crc.gz", flipped));
  EXPECT_TRUE(bad_crc.stopped_early);

  // The two magic bytes are right, but the method byte is 0 and not 8 (deflate). The explicit
  // length 11 is needed because the literal contains zero bytes. The valid lines after it must not
  // be read as plain text, so the total stays 0.
  auto bad_header = parse(write("header.gz", std::string("\x1f\x8b\x00\x00garbage", 11) + lines));
  EXPECT_EQ(bad_header.total_lines, 0u);
  EXPECT_TRUE(bad_header.stopped_early);

  auto junk_after = parse(write("junk.gz", first + "not a member"));
  EXPECT_EQ(junk_after.total_lines, 50u);
  EXPECT_TRUE(junk_after.stopped_early);
}

TEST_F(AccessLogFile, OnlyRegularFilesOfTwoBytesOrMoreAreRead) {
  // There are two message prefixes: this one for a file that opened but couldn't be read, and
  // 无法打开日志文件 for one that couldn't be opened or isn't of an accepted type.
  EXPECT_EQ(error_of(write("empty.log", "")), "无法读取日志文件：unexpected end of file");
  EXPECT_EQ(error_of(write("one.log", "x")), "无法读取日志文件：unexpected end of file");
  // Two bytes are enough: the file is read as plain text and gives one line that doesn't parse.
  auto two = parse(write("two.log", "ab"));
  EXPECT_EQ(two.total_lines, 1u);
  EXPECT_EQ(two.parsed_lines, 0u);

  EXPECT_EQ(error_of(dir_.path() / "missing.log"), "无法打开日志文件：No such file or directory");
  auto fifo = dir_.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open forever.
  EXPECT_EQ(error_of(fifo), "无法打开日志文件：not a regular file");
  EXPECT_EQ(error_of(dir_.path()), "无法打开日志文件：Is a directory");
  // Linux reports this procfs entry as a regular file of size 0, so the file mode alone doesn't
  // tell it apart. The expected text also shows that it isn't handled like an empty file.
  EXPECT_EQ(error_of("/proc/self/environ"), "无法打开日志文件：not a regular file");
  EXPECT_EQ(error_of("/dev/null"), "无法打开日志文件：not a regular file");
}

TEST_F(AccessLogFile, OversizedAndInvalidLinesAreSkippedAndCounted) {
  const std::string good = combined_line(kTime, "GET /ok HTTP/1.1", "200", "-", "GPTBot") + "\n";
  // About 70 KiB in one line must be skipped, while the 60 KiB line in `fits` must still parse, so
  // the limit on a line's length lies between the two.
  std::string huge = combined_line(kTime, "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1", "200", "-", "GPTBot");
  // C3 opens a two-byte UTF-8 sequence, but 28 is "(" and can't continue it.
  std::string bad_utf8 = combined_line(kTime, "GET /bad\xC3\x28 HTTP/1.1", "200", "-", "GPTBot");
  std::string fits = combined_line(kTime, "GET /" + std::string(60 * 1024, 'b') + " HTTP/1.1", "200", "-", "GPTBot");
  // Seven lines, of which the three good ones and `fits` parse. The second oversized line ends the
  // file without a newline and must still be counted.
  const std::string log = good + huge + "\n" + good + bad_utf8 + "\n" + good + fits + "\n" + huge;
  // Plain and compressed input have to give the same numbers. The second round overwrites the
  // first file.
  for (const auto& bytes : {log, testing::gzip_member(log)}) {
    auto s = parse(write("long.log", bytes));
    EXPECT_EQ(s.total_lines, 7u);
    EXPECT_EQ(s.parsed_lines, 4u);
    EXPECT_EQ(s.crawler_hits, 4u);
    // /ok, hit three times, and the long path of b's.
    EXPECT_EQ(s.bot_paths.size(), 2u);
    // Skipping a line isn't stopping: the flag stays false although three lines were dropped.
    EXPECT_FALSE(s.stopped_early);
  }
}

TEST_F(AccessLogFile, FullTalliesDropNewKeysButKeepTotalsExact) {
  std::string log;
  for (int day = 1; day <= 5; ++day) {
    for (int i = 0; i < 10; ++i) {
      const std::string time = "0" + std::to_string(day) + "/Jan/2024:10:00:00 +0000";
      log += combined_line(time, "GET /d" + std::to_string(i) + "/p HTTP/1.1", "200", "https://chatgpt.com/",
                           i % 2 ? "GPTBot" : std::string(kBrowser)) +
             "\n";
    }
  }
  // Only these three limits are lowered; the others keep their defaults.
  ParseLimits limits;
  limits.max_paths = 3;
  limits.max_dirs = 2;
  limits.max_days = 2;
  auto s = parse(write("many.log", log), limits);
  EXPECT_TRUE(s.capped);
  EXPECT_EQ(s.parsed_lines, 50u);
  EXPECT_EQ(s.crawler_hits, 25u);
  EXPECT_EQ(s.referrer_hits, 25u);
  // Each tally is held to its limit separately: crawler paths and referral paths both reach 3 out
  // of a possible 5, so they don't share one allowance.
  EXPECT_EQ(s.bot_paths.size(), 3u);
  EXPECT_EQ(s.ref_paths.size(), 3u);
  EXPECT_EQ(s.top_dirs.size(), 2u);
  EXPECT_EQ(s.all_days.size(), 2u);
  // The hours are a fixed array with no keys to drop, so they still add up to all 25 crawler hits
  // after the other tallies are full.
  uint64_t hours = 0;
  for (uint64_t h : s.bot_hours) hours += h;
  EXPECT_EQ(hours, 25u);
  EXPECT_EQ(s.all_status.at("2xx"), 50u);

  // The same log under the default limits. A path seen on five days is one entry, so 25 crawler
  // hits give 5 paths.
  auto roomy = parse(write("many.log", log));
  EXPECT_FALSE(roomy.capped);
  EXPECT_EQ(roomy.all_days.size(), 5u);
  EXPECT_EQ(roomy.bot_paths.size(), 5u);
}

}  // namespace
}  // namespace veltora::traffic
