// The report run through run-now on a real bridge, mailing to local SMTP servers (TLS from the
// first byte and STARTTLS), read back with Python's email package; the mailbox parser and header
// encodings on their own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <ctime>
#include <memory>

#include "auth/crypto.h"
#include "automation/report_chain.h"
#include "automation/report_mail.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/unicode.h"
#include "database/db_fixture.h"
#include "database/settings.h"
#include "fakes/fake_smtp_server.h"
#include "projects/project_bridge.h"
#include "reports/generate.h"
#include "scheduler/executor.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::automation::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kUser = "robot@veltora.test";
constexpr const char* kBrand = "星河跑鞋";
using testing::kFakeSmtpPassword;

// The fixture's messages keep a part's payload as base64 text, so it is turned back into raw bytes
// here and can be compared byte for byte with a file.
std::string decoded(const json& entity) {
  const auto bytes = base64_decode(entity.at("payload").get<std::string>());
  return std::string(bytes.begin(), bytes.end());
}

class ZoneScope {
 public:
  // The C library reads TZ when tzset runs, so the call has to come after env_ has set the
  // variable; member initialisation guarantees that order.
  explicit ZoneScope(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ZoneScope() { tzset(); }

 private:
  testing::ScopedEnv env_;
};

// ---- the mailbox parser and encodings on their own ----

TEST(ReportMailParts, MailboxParserTakesOneMailboxOnly) {
  // One row serves both outcomes. A null name marks a text that must be refused, and address then
  // holds the exact reason instead of an address. An empty name is different: the text is accepted
  // and has no display name.
  struct Case {
    const char* text;
    const char* name;     // expected display name, nullptr when refused
    const char* address;  // or the reason
  };
  const Case cases[] = {
      {"boss@example.test", "", "boss@example.test"},
      {"  老板 <boss@example.test> ", "老板", "boss@example.test"},
      {"\"Doe, John\" <j.doe+r@mail.example.test>", "Doe, John", "j.doe+r@mail.example.test"},
      {"<boss@example.test>", "", "boss@example.test"},
      {"品牌 <robot@[127.0.0.1]>", "品牌", "robot@[127.0.0.1]"},
      {"a@x.test, b@x.test", nullptr, "只能填写一个地址"},
      {"A <a@x.test>, B <b@x.test>", nullptr, "只能填写一个地址"},
      {"a@x.test;b@x.test", nullptr, "只能填写一个地址"},
      {"boss.example.test", nullptr, "缺少 @"},
      {"老板 <boss.example.test>", nullptr, "缺少 @"},
      {"品牌\r\nBcc: x@y.test <a@x.test>", nullptr, "不能包含换行等控制字符"},
      {"a@x.test\n", nullptr, "不能包含换行等控制字符"},
      {"老板 <boss@example.test", nullptr, "尖括号不成对"},
      {"老板 boss@example.test>", nullptr, "尖括号不成对"},
      {"", nullptr, "地址为空"},
      {"   ", nullptr, "地址为空"},
      {"a@", nullptr, "@ 前后都不能为空"},
      {"a..b@x.test", nullptr, "@ 之前含有不允许的字符"},
      {"a@x..test", nullptr, "域名格式不正确"},
      {"a b@x.test", nullptr, "地址中不能有空格或引号"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_mailbox(c.text);
    if (c.name) {
      ASSERT_TRUE(parsed) << c.text << " -> " << parsed.error();
      EXPECT_EQ(parsed->name, c.name) << c.text;
      EXPECT_EQ(parsed->address, c.address) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.address) << c.text;
    }
  }
  const auto with_nul = parse_mailbox(std::string_view("a@x.test\0b@y.test", 17));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "不能包含换行等控制字符");
}

TEST(ReportMailParts, HeaderWordsKeepWholeCharactersAndDecodeBack) {
  // Long enough to need several encoded words. The second text has 12 + 120 + 3 = 135 bytes, which
  // is 180 base64 characters, while one word of at most 75 characters has room for 63 besides its
  // 12 of framing.
  const std::string name(120, 'x');
  for (const std::string& text : {std::string("GEO 监测报告 · 2026-12-18"), std::string("品牌监测") + name + "尾"}) {
    const std::string encoded = encode_header_words(text);
    std::string back;
    size_t pos = 0;
    while ((pos = encoded.find("=?UTF-8?B?", pos)) != std::string::npos) {
      // The search starts 10 characters on, the length of "=?UTF-8?B?". Base64 has no question
      // mark, so the next "?=" is the end of this word.
      const size_t end = encoded.find("?=", pos + 10);
      ASSERT_NE(end, std::string::npos);
      // RFC 2047 allows 75 characters for an encoded word, counted with its opening and closing
      // marks.
      ASSERT_LE(end + 2 - pos, 75u);
      const auto bytes = base64_decode(encoded.substr(pos + 10, end - pos - 10));
      const std::string word(bytes.begin(), bytes.end());
      // Words are decoded separately by mail readers, so a multi-byte character cut between two
      // words would show as garbage even though the joined bytes are right.
      EXPECT_TRUE(is_valid_utf8(word)) << "a word splits a character";
      back += word;
      pos = end + 2;
    }
    // Only bytes found inside encoded words are collected, so equality also shows that the ASCII
    // parts of the text were encoded and nothing was left between the words.
    EXPECT_EQ(back, text);
    // Walks the folded lines. The next line starts after the two characters of CRLF; on the last
    // line next becomes the text's size, so line passes the end and the loop stops.
    for (size_t line = 0, next; line < encoded.size(); line = next + 2) {
      next = encoded.find("\r\n", line);
      if (next == std::string::npos) next = encoded.size();
      EXPECT_LE(next - line, 76u);
    }
  }
  EXPECT_EQ(mailbox_header({"", "a@x.test"}), "a@x.test");
  // The star character is the UTF-8 bytes E6 98 9F and the space becomes %20, while letters,
  // hyphen and dot stay as they are.
  EXPECT_EQ(attachment_disposition("report-星 a.html"),
            "attachment; filename*=UTF-8''report-%E6%98%9F%20a.html");
  EXPECT_EQ(attachment_name("/data/reports/report-a.html"), "report-a.html");
  // A path that ends in a slash has no file name, so the fixed fallback name is used.
  EXPECT_EQ(attachment_name("/data/reports/"), "GEO-report.html");
}

TEST(ReportMailParts, SubjectCarriesTheLocalDateAndPortsChooseTheTlsMode) {
  ZoneScope zone("Asia/Shanghai");
  // Chosen so that the UTC date and the local date differ: a subject built from UTC would say the
  // 17th.
  const int64_t late_evening_utc = 1797550200;  // 2026-12-17 23:30:00 UTC, 07:30 on the 18th in Shanghai
  EXPECT_EQ(report_mail_subject(late_evening_utc), "GEO 监测报告 · 2026-12-18");
  // 587 and 25 start in plain text and upgrade. Another number, such as 2525, is treated like 465,
  // which is why the fixture has to list its own STARTTLS ports through the test hook.
  for (const auto& [port, starttls] : {std::pair<uint16_t, bool>{587, true}, {25, true}, {465, false}, {2525, false}}) {
    EXPECT_EQ(smtp_port_uses_starttls(port), starttls) << port;
  }
}

// ---- the run through the bridge ----

class ReportMail : public testing::ProjectBridgeTest {
 protected:
  // One set of servers lives for the whole suite, so their message and login records grow from
  // test to test. Tests therefore compare with a count taken beforehand and do not expect absolute
  // numbers.
  static void SetUpTestSuite() { servers_ = std::make_unique<testing::FakeSmtpServers>(); }
  static void TearDownTestSuite() { servers_.reset(); }

  ReportMail() : ProjectBridgeTest({automation_commands(), settings_commands()}) {
    scheduler::AutomationChains chains;
    chains.report = run_report_chain;
    scheduler::set_automation_chains(std::move(chains));
    // Without this the client would have no reason to accept the certificates of the fake servers.
    // The "untrusted" server is expected to fail even with this authority in place.
    test_hooks::set_smtp_ca_pem(servers_->ca_pem());
    // "nostarttls" is listed too, so that the client asks it for the upgrade and meets a server
    // that does not offer it.
    test_hooks::set_starttls_ports({servers_->port("starttls"), servers_->port("nostarttls")});
    // The brand becomes part of the report's file name, which gives the attachment test a name
    // outside ASCII.
    pool.execute("UPDATE projects SET brand_name = ? WHERE id = 'default'", std::string(kBrand));
    pool.execute(
        "INSERT INTO automation_tasks (id, project_id, kind, cron, enabled, created_at) "
        "VALUES ('report-task', 'default', 'report', '0 0 8 * * 1', 1, 1)");
  }
  // The chains and the hooks are set through free functions and outlive this object, so they are
  // put back to empty for whatever test runs next.
  ~ReportMail() override {
    scheduler::set_automation_chains({});
    test_hooks::set_smtp_ca_pem("");
    test_hooks::set_starttls_ports({});
  }

  // Saves through the same bridge command as the settings page, so the values pass its checks. It
  // rewrites host, port, user, password and recipient together, which also undoes a single value
  // damaged by an earlier case.
  void use_server(const std::string& server, const std::string& recipient, const std::string& pass = kFakeSmtpPassword) {
    ok("set_smtp_settings", {{"host", "127.0.0.1"},
                             {"port", servers_->port(server)},
                             {"user", kUser},
                             {"pass", pass},
                             {"reportTo", recipient}});
  }
  // Writes straight to the settings table and so gets past the checks of set_smtp_settings. Tests
  // use it to plant values that the command would refuse.
  void set(std::string_view key, const std::string& value) { db::set_setting(pool, key, value); }
  json run() { return ok("run_automation_now", {{"taskId", "report-task"}}); }
  std::int64_t count(const std::string& sql) { return db::test::count(pool, sql); }
  std::string report_path(const json& outcome) { return outcome.at("detail").at("path").get<std::string>(); }

  static std::unique_ptr<testing::FakeSmtpServers> servers_;
};

std::unique_ptr<testing::FakeSmtpServers> ReportMail::servers_;

// The servers speak standard SMTP: swaks, verifying the certificate, logs in and delivers.
TEST_F(ReportMail, TheFixtureTakesAStandardClient) {
  // The shell's own lookup decides whether the tool exists; a machine without it skips the test
  // and does not fail it.
  if (std::system("command -v swaks >/dev/null 2>&1") != 0) GTEST_SKIP() << "swaks is not installed";
  for (const auto& [server, tls_flag] : {std::pair<std::string, std::string>{"tls", "--tls-on-connect"},
                                         {"starttls", "--tls"}}) {
    const size_t before = servers_->delivered(server);
    // Verification is on and uses the fixture's authority file, so a zero exit status also proves
    // that the certificate fits 127.0.0.1.
    const std::string command = "swaks --silent 2 --server 127.0.0.1 --port " + std::to_string(servers_->port(server)) +
                                " " + tls_flag + " --tls-verify --tls-ca-path '" + servers_->ca_file().string() +
                                "' --auth LOGIN --auth-user " + kUser + " --auth-password " + kFakeSmtpPassword +
                                " --from " + kUser + " --to boss@example.test >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << server;
    EXPECT_EQ(servers_->delivered(server), before + 1) << server;
  }
}

TEST_F(ReportMail, MailsTheReportOverImplicitTlsAndStartTls) {
  ZoneScope zone("Asia/Shanghai");
  struct Case {
    const char* server;
    const char* wl_name;
  };
  // The second case has an empty white-label name. The sender's display name must then be empty as
  // well, although the project has a brand name.
  for (const Case c : {Case{"tls", "品牌监测"}, Case{"starttls", ""}}) {
    SCOPED_TRACE(c.server);
    const size_t before = servers_->delivered(c.server);
    const size_t logins_before = servers_->auth_attempts(c.server).size();
    // The recipient has a display name on purpose: the envelope must carry the bare address, while
    // the To header and the summary keep the name.
    use_server(c.server, "老板 <boss@example.test>");
    set(db::setting_keys::kWlName, c.wl_name);
    const json outcome = run();
    EXPECT_EQ(outcome["status"], "success");
    EXPECT_EQ(outcome["summary"], "报告已导出并发送至 老板 <boss@example.test>");
    EXPECT_EQ(outcome["detail"]["emailSent"], true);
    EXPECT_EQ(outcome["cost"], 0);
    const fs::path path = report_path(outcome);
    const std::string file = testing::read_file(path);
    ASSERT_NE(file.find("<style"), std::string::npos);
    // Guards the body check further down. If the report had no font block, stripping would change
    // nothing and body and attachment could not be told apart.
    ASSERT_NE(reports::strip_report_font(file), file) << "the report carries no font block";

    const auto messages = servers_->messages(c.server);
    ASSERT_EQ(messages.size(), before + 1);
    const json& m = messages.back();
    EXPECT_EQ(m["mail_from"], kUser);
    EXPECT_EQ(m["rcpt_tos"], json::array({"boss@example.test"}));
    EXPECT_EQ(m["login"], kUser);
    const auto logins = servers_->auth_attempts(c.server);
    ASSERT_EQ(logins.size(), logins_before + 1);
    // The server records a login as user, password and result, separated by tabs.
    EXPECT_EQ(logins.back(), std::string(kUser) + "\t" + kFakeSmtpPassword + "\tTrue");
    EXPECT_EQ(m["from_name"], c.wl_name);
    EXPECT_EQ(m["from_addr"], kUser);
    EXPECT_EQ(m["to"], json::array({"boss@example.test"}));
    EXPECT_EQ(m["to_name"], "老板");
    EXPECT_EQ(m["subject"], report_mail_subject(unix_now()));
    EXPECT_NE(m["date"], nullptr);
    EXPECT_NE(m["message_id"], nullptr);
    EXPECT_EQ(m["mime_version"], "1.0");
    EXPECT_EQ(m["defects"], 0);
    EXPECT_EQ(m["content_type"], "multipart/mixed");
    ASSERT_EQ(m["bodies"].size(), 2u);
    const json& body = m["bodies"][0];
    const json& attachment = m["bodies"][1];
    EXPECT_EQ(body["type"], "text/html");
    EXPECT_EQ(body["charset"], "utf-8");
    EXPECT_EQ(body["cte"], "base64");
    // The body is the report without its embedded font, and the attachment is the file exactly as
    // written to disk.
    EXPECT_EQ(decoded(body), reports::strip_report_font(file));
    EXPECT_EQ(attachment["type"], "text/html");
    EXPECT_EQ(attachment["disposition"], "attachment");
    EXPECT_EQ(attachment["filename"], path.filename().string());
    EXPECT_NE(path.filename().string().find(kBrand), std::string::npos);
    EXPECT_EQ(decoded(attachment), file);
  }
  // One row for each of the two passes of the loop, which shows that both runs were recorded at no
  // cost.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE task_id = 'report-task' AND status = 'success' "
                  "AND cost = 0 AND summary LIKE '报告已导出并发送至 %'"),
            2);
}

TEST_F(ReportMail, EveryMailFailureLeavesTheReportAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    const char* prefix;  // of the summary after "报告已导出（邮件发送失败："
  };
  // The right password encrypted under a different master key: a well-formed stored value that the
  // program's own key cannot open.
  const std::string other_key_pass = [] {
    auth::MasterKey other{};
    other.fill(9);
    return auth::encrypt_secret(other, kFakeSmtpPassword);
  }();
  const Case cases[] = {
      {"host name mismatch", [&] { use_server("mismatch", "boss@example.test"); }, "邮件发送失败："},
      {"untrusted authority", [&] { use_server("untrusted", "boss@example.test"); }, "邮件发送失败："},
      {"plain server on a TLS port", [&] { use_server("plain", "boss@example.test"); }, "邮件发送失败："},
      {"no STARTTLS offered", [&] { use_server("nostarttls", "boss@example.test"); }, "邮件发送失败："},
      {"wrong password", [&] { use_server("tls", "boss@example.test", "wrong-pw"); }, "邮件发送失败："},
      {"closed port", [&] { use_server("closed", "boss@example.test"); }, "邮件发送失败："},
      // Values an older release stored unchecked; saving refuses them now.
      {"two recipients",
       [&] {
         // Valid settings are saved first and one value is then overwritten directly, so that this
         // value alone can be the cause of the failure.
         use_server("tls", "boss@example.test");
         set(db::setting_keys::kReportEmailTo, "a@example.test, b@example.test");
       },
       "收件人地址无效：只能填写一个地址"},
      {"port 0",
       [&] {
         use_server("tls", "boss@example.test");
         set(db::setting_keys::kSmtpPort, "0");
       },
       "SMTP 端口 0 无效（应为 1-65535）"},
      {"host written as a URL",
       [&] {
         use_server("tls", "boss@example.test");
         set(db::setting_keys::kSmtpHost, "smtps://127.0.0.1");
       },
       "SMTP 服务器地址“smtps://127.0.0.1”无效（只填主机名，不带协议、端口或路径）"},
      {"line break in the white-label name",
       [&] {
         use_server("tls", "boss@example.test");
         set(db::setting_keys::kWlName, "品牌\r\nBcc: spy@example.test");
       },
       "发件人地址无效：不能包含换行等控制字符"},
      {"no host",
       [&] {
         use_server("tls", "boss@example.test");
         set(db::setting_keys::kSmtpHost, "");
       },
       "SMTP 未配置（设置页 → 通用 → 报告邮件）"},
      {"password under another key",
       [&] {
         // The port is closed, yet the expected text is about the password. Decryption must
         // therefore fail before a connection is tried.
         use_server("closed", "boss@example.test");
         set(db::setting_keys::kSmtpPass, other_key_pass);
       },
       "邮件发送失败：SMTP 密码无法解密，请到设置页重新保存"},
  };
  // "closed" is left out, since there is no server behind it to count mails or logins for.
  const char* const servers[] = {"tls", "mismatch", "untrusted", "plain", "nostarttls"};
  std::map<std::string, size_t> mails, logins;
  for (const char* server : servers) {
    mails[server] = servers_->delivered(server);
    logins[server] = servers_->auth_attempts(server).size();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(db::setting_keys::kWlName, "");
    // Runs after the white-label name is cleared, so the line-break case can set its own name and
    // the cases after it do not inherit it.
    c.setup();
    const json outcome = run();
    // The run counts as a success because the report was written; the mail's failure appears in
    // the summary and in emailSent.
    EXPECT_EQ(outcome["status"], "success");
    const std::string summary = outcome["summary"];
    EXPECT_TRUE(summary.starts_with(std::string("报告已导出（邮件发送失败：") + c.prefix)) << summary;
    EXPECT_TRUE(summary.ends_with("）")) << summary;
    EXPECT_EQ(outcome["detail"]["emailSent"], false);
    EXPECT_TRUE(fs::exists(report_path(outcome)));
  }
  for (const char* server : servers) EXPECT_EQ(servers_->delivered(server), mails[server]) << server;
  // Only the wrong password reached a login; no password went to a server without TLS.
  const auto tls_logins = servers_->auth_attempts("tls");
  // Six cases point at the "tls" server, but five of them have a setting that is refused before
  // any login. That leaves the single attempt with the wrong password.
  ASSERT_EQ(tls_logins.size(), logins["tls"] + 1);
  EXPECT_EQ(tls_logins.back(), std::string(kUser) + "\twrong-pw\tFalse");
  for (const char* server : {"mismatch", "untrusted", "plain", "nostarttls"}) {
    EXPECT_EQ(servers_->auth_attempts(server).size(), logins[server]) << server;
  }
}

TEST_F(ReportMail, WithoutRecipientTheReportIsOnlyWritten) {
  use_server("tls", "");
  const size_t before = servers_->delivered("tls");
  const json outcome = run();
  EXPECT_EQ(outcome["status"], "success");
  const std::string path = report_path(outcome);
  EXPECT_EQ(outcome["summary"], "报告已导出：" + path);
  // The whole object is compared, so an emailSent key would fail here: no mail was due, which
  // differs from a mail that failed.
  EXPECT_EQ(outcome["detail"], json({{"path", path}}));
  EXPECT_EQ(servers_->delivered("tls"), before);
}

TEST_F(ReportMail, AReportThatCannotBeWrittenFailsWithoutMail) {
  use_server("tls", "boss@example.test");
  // A regular file takes the place of the reports folder, so the folder cannot be created and the
  // export itself fails.
  testing::write_file(data_dir() / "reports", "not a folder");
  const size_t before = servers_->delivered("tls");
  const json outcome = run();
  EXPECT_EQ(outcome["status"], "failed");
  EXPECT_TRUE(outcome["summary"].get<std::string>().starts_with("报告导出失败：")) << outcome.dump();
  EXPECT_EQ(outcome["detail"], json::object());
  EXPECT_EQ(servers_->delivered("tls"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE task_id = 'report-task' AND status = 'failed'"), 1);
}

// A server that never answers holds the run for the minute of one exchange, then lets it go.
TEST_F(ReportMail, SlowASilentServerTimesOut) {
  if (!std::getenv("VELTORA_SLOW_TESTS")) GTEST_SKIP() << "set VELTORA_SLOW_TESTS=1 for the slow group";
  for (const bool starttls : {true, false}) {
    SCOPED_TRACE(starttls ? "STARTTLS" : "TLS from the first byte");
    // The same silent port is tried in both modes. Listed, the client waits for a greeting in
    // plain text; with an empty list it starts the TLS handshake at once.
    test_hooks::set_starttls_ports(starttls ? std::vector<uint16_t>{servers_->port("silent")} : std::vector<uint16_t>{});
    use_server("silent", "boss@example.test");
    // Called directly: the bridge's own client gives up on a call after a minute.
    const auto start = std::chrono::steady_clock::now();
    const scheduler::AutomationOutcome outcome = scheduler::run_automation_now(pool, "report-task");
    // A minute for the exchange, with half a minute to spare for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    EXPECT_EQ(outcome.status, "success");
    EXPECT_TRUE(outcome.summary.starts_with("报告已导出（邮件发送失败：邮件发送失败：")) << outcome.summary;
    EXPECT_EQ(outcome.detail["emailSent"], false);
  }
}

}  // namespace
}  // namespace veltora::automation::test

#endif
