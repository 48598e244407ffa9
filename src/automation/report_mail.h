#pragma once
// The report e-mail: one message (the report as the HTML body without its font, and the whole file
// as an attachment) to one recipient over the user's SMTP server, always encrypted: STARTTLS
// required on the submission ports 587 and 25, TLS from the first byte on every other port.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

inline constexpr const char* kSmtpNotConfigured = "SMTP 未配置（设置页 → 通用 → 报告邮件）";
inline constexpr const char* kDefaultAttachmentName = "GEO-report.html";

struct Mailbox {
  std::string name;     // display name, "" when none
  std::string address;  // local@domain
};

// One mailbox: "addr@example.com", "Name <addr@example.com>" or "\"Quoted, Name\" <addr@example.com>".
// Refuses lists, a missing "@", control characters (CR, LF, NUL among them) and stray brackets,
// with a short readable reason.
Expected<Mailbox, std::string> parse_mailbox(std::string_view text);

// The checks of the stored account, made by the send path and again when the settings are saved, so
// the user learns of a bad value at once rather than from a failed scheduled run. Each gives the
// send path's text for the user.
// The server's host as it goes into the URL; "SMTP 连接失败：服务器地址“…”无效" for a URL, a port,
// a path or control characters.
Expected<std::string, std::string> smtp_url_host(std::string_view host);
// "SMTP 端口 N 无效（应为 1-65535）" outside 1..65535.
std::optional<std::string> smtp_port_problem(int64_t port);
// The sender ("Name <user>" or the bare user) and the recipient, one mailbox each:
// "发件人地址无效：…", "收件人地址无效：…".
Expected<Mailbox, std::string> sender_mailbox(std::string_view text);
Expected<Mailbox, std::string> recipient_mailbox(std::string_view text);
// The settings page's values as the send path would meet them; empty values pass (not configured).
std::optional<std::string> smtp_settings_problem(std::string_view host, int64_t port, std::string_view user,
                                                 std::string_view report_to);

// A header value as RFC 2047 encoded words (=?UTF-8?B?...?=), whole characters per word, words
// folded onto continuation lines.
std::string encode_header_words(std::string_view text);

// The mailbox as a header value: the display name encoded, the address in angle brackets; the bare
// address when there is no name.
std::string mailbox_header(const Mailbox& mailbox);

// "attachment; filename*=UTF-8''<percent-encoded name>".
std::string attachment_disposition(std::string_view file_name);

// The last component of the report's path, "GEO-report.html" when it has none.
std::string attachment_name(const std::filesystem::path& report_path);

// "GEO 监测报告 · YYYY-MM-DD" for the local date at `unix_seconds`.
std::string report_mail_subject(int64_t unix_seconds);

// Whether the port speaks plain SMTP first and is upgraded with STARTTLS (587, 25).
bool smtp_port_uses_starttls(uint16_t port);

// Mails the report to `recipient` with the SMTP settings; the error is the user's text
// ("SMTP 未配置（…）", "发件人地址无效：…", "收件人地址无效：…", "SMTP 连接失败：…", "邮件发送失败：…").
// Never throws for a setting it cannot read: an unreadable setting counts as empty.
std::optional<std::string> send_report_email(db::DbPool& pool, const std::string& report_text,
                                             const std::filesystem::path& report_path, const std::string& recipient);

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// A certificate authority (PEM) the SMTP client trusts in place of the system's; "" for the system's.
void set_smtp_ca_pem(std::string pem);
// More ports that speak STARTTLS like 587 (local servers listen on free ports).
void set_starttls_ports(std::vector<uint16_t> ports);
}  // namespace test_hooks
#endif

}  // namespace veltora::automation
