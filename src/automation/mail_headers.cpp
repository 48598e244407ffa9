/*
 * Turns text, mailboxes, file names and times into header values for an outgoing mail. Display
 * names and other free text become Base64 encoded words and file names become percent escapes,
 * while an address is copied through as given. The functions keep no state between calls, so they
 * can be used in any order.
 */
#include "automation/mail_headers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "core/base64.h"
#include "core/clock.h"

namespace veltora::automation {

namespace {

// Bytes of text per encoded word: 60 Base64 characters, so a word stays within 75.
constexpr size_t kWordBytes = 45;

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// "Thu, 17 Dec 2026 20:47:26 +0800" in the local time zone, without the locale's names.
std::string mail_date(std::time_t now) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&now, &tm);
  // The offset is in seconds east of UTC. Sign and size are split because dividing a negative
  // number would put a minus into both fields: -12600 becomes -210 minutes and prints as -0330.
  const long offset = tm.tm_gmtoff / 60;
  const long magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string encode_header_words(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    // With 'a' followed by 3-byte characters, byte 45 lies inside the character that starts at 43,
    // so the word ends at 43. The start + 1 bound keeps at least one byte per word, so malformed
    // text cannot stall the loop.
    size_t end = std::min(text.size(), start + kWordBytes);
    // Back up to the start of a character so no word splits one.
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    const std::string_view chunk = text.substr(start, end - start);
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?";
    out += base64_encode(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    out += "?=";
    start = end;
  }
  return out;
}

std::string mailbox_header(const Mailbox& mailbox) {
  if (mailbox.name.empty()) return mailbox.address;
  return encode_header_words(mailbox.name) + " <" + mailbox.address + ">";
}

std::string attachment_disposition(std::string_view file_name) {
  std::string out = "attachment; filename*=UTF-8''";
  for (char c : file_name) {
    const auto b = static_cast<unsigned char>(c);
    if (is_alnum(b) || std::strchr("!#$&+-.^_`|~", b) != nullptr) {
      out += c;
    } else {
      // One escape per byte, not per character: a space gives %20 and 报 gives %E6%8A%A5.
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::string attachment_name(const std::filesystem::path& report_path) {
  std::string name = report_path.filename().string();
  return name.empty() ? std::string(kDefaultAttachmentName) : name;
}

std::string report_mail_subject(int64_t unix_seconds) {
  // A time that cannot be formatted leaves the subject without its date instead of failing the
  // mail.
  return "GEO 监测报告 · " + format_unix_seconds(unix_seconds, true, "%Y-%m-%d").value_or("");
}

}  // namespace veltora::automation
