#pragma once
// Header values of the report e-mail: RFC 2047 encoded words, mailbox and attachment headers, the
// subject and the date line.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "automation/mail_address.h"

namespace veltora::automation {

inline constexpr const char* kDefaultAttachmentName = "GEO-report.html";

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

// "Thu, 17 Dec 2026 20:47:26 +0800" in the local time zone, without the locale's names.
std::string mail_date(std::time_t now);

}  // namespace veltora::automation
