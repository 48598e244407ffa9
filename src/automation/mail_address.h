#pragma once
// Addresses as the report e-mail takes them: one mailbox per field, and the SMTP server's host as it
// goes into the client's URL. Every refusal is a short readable reason for the settings page.

#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::automation {

struct Mailbox {
  std::string name;     // display name, "" when none
  std::string address;  // local@domain
};

// One mailbox: "addr@example.com", "Name <addr@example.com>" or "\"Quoted, Name\" <addr@example.com>".
// Refuses lists, a missing "@", control characters (CR, LF, NUL among them) and stray brackets,
// with a short readable reason.
Expected<Mailbox, std::string> parse_mailbox(std::string_view text);

// The sender ("Name <user>" or the bare user) and the recipient, one mailbox each:
// "发件人地址无效：…", "收件人地址无效：…".
Expected<Mailbox, std::string> sender_mailbox(std::string_view text);
Expected<Mailbox, std::string> recipient_mailbox(std::string_view text);

// The server's host as it goes into the URL; "SMTP 服务器地址“…”无效（…）" for a URL, a port, a path
// or control characters (a malformed address, not a failed connection).
Expected<std::string, std::string> smtp_url_host(std::string_view host);

// Whether a domain is plain ASCII letters, digits, '-' and '.', fit for a Message-ID.
bool is_ascii_mail_domain(std::string_view domain);

}  // namespace veltora::automation
