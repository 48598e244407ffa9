// The BT panel's signed API without the network: address normalisation, the request token (against
// coreutils md5sum and the RFC 1321 vectors), the judgement of answers and the entries of a page.

#include "traffic/bt_panel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "traffic/sqlite_tool.h"

namespace veltora::traffic {
namespace {

using nlohmann::json;

// printf '%s' adds no line break and leaves backslashes and percent signs in the text alone, so
// exactly these bytes are hashed. The first 32 characters are the digest; md5sum prints a file
// name after it.
std::string md5sum_of(const std::string& text) {
  const std::string command = "printf '%s' " + testing::shell_quote(text) + " | md5sum";
  return testing::run_command(command).out.substr(0, 32);
}

// The token is md5(time + md5(key)), with the time as decimal text and the inner digest as hex.
// md5_hex is checked first against the published vectors, then the whole token against an outside
// program.
TEST(BtPanel, TokenIsMd5OfTimeAndKeyDigestAsCoreutilsComputesIt) {
  // The last two inputs need a second 64-byte block: 62 characters leave no room for the padding
  // and length, and 80 characters are longer than one block.
  const std::pair<std::string_view, std::string_view> rfc1321[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [text, digest] : rfc1321) EXPECT_EQ(md5_hex(text), digest) << text;

  // Quotes, spaces and multi-byte characters show that the key's bytes are hashed as they stand.
  const std::string key = "k3y with 中文 and 'quotes'";
  // For -5 the minus sign is part of the hashed text: "-5" followed by the 32 digits of the key's
  // digest.
  for (int64_t time : {int64_t{1700000000}, int64_t{0}, int64_t{-5}}) {
    const std::string token = bt_request_token(key, time);
    EXPECT_EQ(token, md5sum_of(std::to_string(time) + md5sum_of(key))) << time;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find(key), std::string::npos);
  }
  EXPECT_NE(bt_request_token(key, 1), bt_request_token(key, 2));
}

TEST(BtPanel, AddressesAreNormalised) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  1.2.3.4:8888//  ", "http://1.2.3.4:8888"},
      {"https://panel.example:8888/", "https://panel.example:8888"},
      {"\u3000http://h:1/entry/\t", "http://h:1/entry"},
      {"", ""},
      {" / ", ""},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(normalize_panel_url(input), expected) << input;
}

// The kind steers the caller: after Unsupported a pull tries the next way to read a file, after
// Fatal it stops, as RefusedDownloadsFallBackToTheWholeRead shows.
TEST(BtPanel, AnswersAreJudgedRowByRow) {
  // The first character after the 199 x takes bytes 200 to 202, so the length limit falls inside
  // it and the cut moves back to 199.
  const std::string long_body = std::string(199, 'x') + "中文" + std::string(50, 'y');
  struct Case {
    int status;
    std::string body;
    std::optional<PanelErrorKind> kind;  // nullopt: success
    std::string message;
  };
  // The HTTP status is judged before the body, so a 404 saying "status": true still fails. Within
  // a 200, only the boolean false is a refusal: the string "false", an object with no status and
  // an array all pass. Messages about the IP, the time or the key are Fatal and carry advice;
  // other refusals are Unsupported, and a msg that is absent or not a string becomes 未知错误.
  const Case cases[] = {
      {404, R"({"status": true})", PanelErrorKind::Unsupported, "HTTP 404：files 不存在"},
      {405, "", PanelErrorKind::Unsupported, "HTTP 405：files 不存在"},
      {500, long_body, PanelErrorKind::Fatal, "面板 HTTP 500：" + std::string(199, 'x')},  // cut before 中
      {200, "<html><body>login</body></html>", PanelErrorKind::Fatal,
       "面板返回了非 JSON 内容——API 地址不要带安全入口路径（安全入口只管网页登录），请确认面板地址与端口"},
      {200, "  参数错误: path  ", PanelErrorKind::Unsupported, "面板返回：参数错误: path"},
      {200, "请求无效", PanelErrorKind::Unsupported, "面板返回：请求无效"},
      {200, R"({"status": false, "msg": "IP校验失败,您的访问IP为[1.2.3.4]"})", PanelErrorKind::Fatal,
       "面板返回错误：IP校验失败,您的访问IP为[1.2.3.4]；解决：面板「设置→API接口」把你的公网 IP 加入白名单"},
      {200, R"({"status": false, "msg": "不在白名单中"})", PanelErrorKind::Fatal,
       "面板返回错误：不在白名单中；解决：面板「设置→API接口」把你的公网 IP 加入白名单"},
      {200, R"({"status": false, "msg": "Request Time out of range"})", PanelErrorKind::Fatal,
       "面板返回错误：Request Time out of range；服务器与本机时间偏差超过 60 秒，请校准系统时间"},
      {200, R"({"status": false, "msg": "密钥校验失败"})", PanelErrorKind::Fatal, "面板返回错误：密钥校验失败" + std::string(kPanelKeyHint)},
      {200, R"({"status": false, "msg": "指定目录不存在!"})", PanelErrorKind::Unsupported,
       "面板返回错误：指定目录不存在!"},
      {200, R"({"status": false})", PanelErrorKind::Unsupported, "面板返回错误：未知错误"},
      {200, R"({"status": false, "msg": 12})", PanelErrorKind::Unsupported, "面板返回错误：未知错误"},
      {200, R"({"status": true, "msg": "ok"})", std::nullopt, ""},
      {200, R"({"status": "false", "FILES": []})", std::nullopt, ""},
      {200, R"({"PATH": "/www/wwwlogs", "FILES": []})", std::nullopt, ""},
      {200, "[1, 2]", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = judge_panel_answer("files", c.status, c.body);
    // This must stop the test on a mismatch, because the error branch reads *c.kind, which is
    // empty in the success rows.
    ASSERT_EQ(answer.ok(), !c.kind.has_value());
    if (answer) {
      EXPECT_EQ(*answer, json::parse(c.body));
    } else {
      EXPECT_EQ(answer.error().kind, *c.kind);
      EXPECT_EQ(answer.error().message, c.message);
    }
  }
  // The text is 2 + 3 = 5 bytes, so a limit of 4 drops the whole last character and a limit of 5
  // keeps it.
  EXPECT_EQ(cut_utf8("ab中", 4), "ab");
  EXPECT_EQ(cut_utf8("ab中", 5), "ab中");
}

// nullopt means the answer is no listing at all, while an empty vector is a valid listing of an
// empty folder. Callers need both.
TEST(BtPanel, PageEntriesComeFromEveryKnownForm) {
  struct Case {
    std::string answer;
    std::optional<std::vector<std::string>> names;  // "name:size:mtime:dir"
  };
  // Text entries are "name;size;mtime;permissions", trimmed field by field. In FILES "short;1" has
  // too few fields and is dropped, and numbers that are unreadable or overflow become 0. An object
  // without perm counts as a folder if its name has no dot, so "noext" does and "z.log.gz" does
  // not. The first key present wins even when unusable: a numeric "filename" hides "name", and an
  // empty "DIRS" or a textual "DIR" hides "dirs".
  const Case cases[] = {
      {R"({"FILES": ["access.log;120;1700000000;-rw-r--r--", "sub;0;5;drwxr-xr-x", "short;1", ".;0;0;d",
                     " a.log ; +7 ; x ", "b.log;99999999999999999999;-3"], "DIR": ["x;1", "  y  "]})",
       std::vector<std::string>{"access.log:120:1700000000:0", "sub:0:5:1", "a.log:7:0:0", "b.log:0:-3:0",
                                "x:0:0:1", "y:0:0:1"}},
      {R"({"files": [{"filename": "f.log", "size": 3, "mtime": 4, "perm": "-rw"},
                     {"name": "noext", "size": 1.5}, {"name": "z.log.gz"}, {"filename": 7, "name": "shadowed"},
                     {"name": "d2", "perm": "drwx"}, {"name": "..", "perm": "d"}, 42],
          "DIRS": [], "dirs": ["ignored"]})",
       std::vector<std::string>{"f.log:3:4:0", "noext:0:0:1", "z.log.gz:0:0:0", "d2:0:0:1"}},
      {R"({"files": [], "DIR": "not an array", "dirs": ["ignored"]})", std::vector<std::string>{}},
      {R"({"FILES": [], "dirs": [{"filename": "w"}, {"name": 3}, "..", "v;x"]})",
       std::vector<std::string>{"w:0:0:1", "v:0:0:1"}},
      {R"({"FILES": "x;1;2", "files": []})", std::nullopt},
      {R"({"status": true})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto entries = panel_page_entries(json::parse(c.answer));
    // Both sides must agree before either is dereferenced below; rows without a listing end at the
    // next line.
    ASSERT_EQ(entries.has_value(), c.names.has_value());
    if (!entries) continue;
    std::vector<std::string> got;
    for (const auto& e : *entries) {
      got.push_back(e.name + ":" + std::to_string(e.size) + ":" + std::to_string(e.mtime) + ":" + (e.dir ? "1" : "0"));
    }
    EXPECT_EQ(got, *c.names);
  }
}

// An attempt passes only with the boolean true, so the string "true" reads as 不支持. A missing
// variant prints as "?", and messages and entry counts are left out.
TEST(BtPanel, AttemptsAreSummarisedInOrder) {
  EXPECT_EQ(summarize_bt_panel_attempts(json::array()), "");
  EXPECT_EQ(summarize_bt_panel_attempts(json::parse(
                R"([{"variant": "GetDir@files", "ok": false, "message": "x"},
                    {"variant": "GetFileList@files", "ok": true, "entries": 3}, {"ok": "true"}])")),
            "GetDir@files=不支持；GetFileList@files=通过；?=不支持");
}

}  // namespace
}  // namespace veltora::traffic
