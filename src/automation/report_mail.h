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

#include "automation/mail_address.h"
#include "automation/mail_headers.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::automation {

inline constexpr const char* kSmtpNotConfigured = "SMTP 未配置（设置页 → 通用 → 报告邮件）";

// The checks of the stored account, made by the send path and again when the settings are saved, so
// the user learns of a bad value at once rather than from a failed scheduled run. Each gives the
// send path's text for the user (the host and the mailboxes are checked in mail_address.h).
// "SMTP 端口 N 无效（应为 1-65535）" outside 1..65535.
std::optional<std::string> smtp_port_problem(int64_t port);
// The settings page's values as the send path would meet them; empty values pass (not configured).
std::optional<std::string> smtp_settings_problem(std::string_view host, int64_t port, std::string_view user,
                                                 std::string_view report_to);

// Whether the port speaks plain SMTP first and is upgraded with STARTTLS (587, 25).
bool smtp_port_uses_starttls(uint16_t port);

// Mails the report to `recipient` with the SMTP settings; the error is the user's text
// ("SMTP 未配置（…）", "SMTP 服务器地址“…”无效（…）", "发件人地址无效：…", "收件人地址无效：…",
// "SMTP 连接失败：…", "邮件发送失败：…").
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
