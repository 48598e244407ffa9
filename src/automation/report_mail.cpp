#include "automation/report_mail.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>

#include "core/base64.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/settings.h"
#include "projects/settings.h"
#include "projects/settings_values.h"
#include "reports/generate.h"

namespace veltora::automation {

namespace {

namespace keys = db::setting_keys;

constexpr const char* kTarget = "veltora_lib::automation::mail";
constexpr long kWaitSeconds = 60;
// Bytes of text per encoded word: 60 Base64 characters, so a word stays within 75.
constexpr size_t kWordBytes = 45;

bool is_space(char c) { return c == ' '; }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_local_char(unsigned char c) {
  return is_alnum(c) || c >= 0x80 || std::strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr;
}

bool is_domain_char(unsigned char c) { return is_alnum(c) || c >= 0x80 || c == '-' || c == '.'; }

bool dotted_well(std::string_view label) {
  return !label.empty() && label.front() != '.' && label.back() != '.' && label.find("..") == std::string_view::npos;
}

std::optional<std::string> address_problem(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return "缺少 @";
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.empty() || domain.empty()) return "@ 前后都不能为空";
  if (!std::all_of(local.begin(), local.end(), [](char c) { return is_local_char(static_cast<unsigned char>(c)); }) ||
      !dotted_well(local)) {
    return "@ 之前含有不允许的字符";
  }
  if (domain.front() == '[') {
    const bool literal = domain.size() > 2 && domain.back() == ']' &&
                         std::all_of(domain.begin() + 1, domain.end() - 1, [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
                         });
    return literal ? std::nullopt : std::optional<std::string>("域名格式不正确");
  }
  if (!std::all_of(domain.begin(), domain.end(), [](char c) { return is_domain_char(static_cast<unsigned char>(c)); }) ||
      !dotted_well(domain)) {
    return "域名格式不正确";
  }
  return std::nullopt;
}

#ifdef VELTORA_TEST_HOOKS
struct MailHooks {
  std::mutex mutex;
  std::string ca_pem;
  std::vector<uint16_t> starttls_ports;
};
MailHooks& mail_hooks() { return process_singleton<MailHooks>(); }
#endif

std::string setting_text(db::DbPool& pool, std::string_view key) {
  try {
    return db::get_setting(pool, key).value_or(std::string());
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 设置 {} 读取失败: {}", key, e.what());
    return {};
  }
}

// "Thu, 17 Dec 2026 20:47:26 +0800" in the local time zone, without the locale's names.
std::string mail_date(std::time_t now) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&now, &tm);
  const long offset = tm.tm_gmtoff / 60;
  const long magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// The computer's host name for the greeting; the address literal of 127.0.0.1 when there is none.
std::string greeting_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "[127.0.0.1]";
  return name;
}

// The server's host as it goes into the URL; nullopt for a name that could change the URL.
std::optional<std::string> url_host(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    const bool v6 = std::all_of(host.begin(), host.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    return v6 ? std::optional<std::string>("[" + std::string(host) + "]") : std::nullopt;
  }
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return is_domain_char(static_cast<unsigned char>(c)) || c == '_';
  });
  return plain && dotted_well(host) ? std::optional<std::string>(std::string(host)) : std::nullopt;
}

// A body read from memory the message outlives.
struct MemoryReader {
  std::string_view data;
  size_t pos = 0;
};

size_t read_memory(char* buffer, size_t size, size_t items, void* arg) {
  auto* reader = static_cast<MemoryReader*>(arg);
  const size_t n = std::min(size * items, reader->data.size() - reader->pos);
  std::memcpy(buffer, reader->data.data() + reader->pos, n);
  reader->pos += n;
  return n;
}

int seek_memory(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<MemoryReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct CurlLists {
  curl_slist* headers = nullptr;
  curl_slist* recipients = nullptr;
  curl_slist* part_headers = nullptr;  // owned by the message once handed over
  ~CurlLists() {
    curl_slist_free_all(headers);
    curl_slist_free_all(recipients);
    curl_slist_free_all(part_headers);
  }
};

struct CurlMail {
  CURL* easy = curl_easy_init();
  curl_mime* mime = nullptr;
  ~CurlMail() {
    curl_mime_free(mime);
    if (easy) curl_easy_cleanup(easy);
  }
};

struct MailContent {
  Mailbox from;
  Mailbox to;
  std::string subject;
  std::string html;        // the mail body: the report without its font
  std::string_view file;   // the attachment: the report as read
  std::string file_name;
};

// Builds the message on `mail`; the builder's own text on failure.
std::optional<std::string> assemble(CurlMail& mail, CurlLists& lists, const MailContent& content, MemoryReader& body,
                                    MemoryReader& attachment) {
  mail.mime = curl_mime_init(mail.easy);
  if (!mail.mime) return "无法创建邮件";
  constexpr const char* kHtmlType = "text/html; charset=utf-8";

  curl_mimepart* text = curl_mime_addpart(mail.mime);
  CURLcode code = text ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  if (code == CURLE_OK) {
    code = curl_mime_data_cb(text, static_cast<curl_off_t>(body.data.size()), read_memory, seek_memory, nullptr, &body);
  }
  if (code == CURLE_OK) code = curl_mime_type(text, kHtmlType);
  if (code == CURLE_OK) code = curl_mime_encoder(text, "base64");

  curl_mimepart* file = code == CURLE_OK ? curl_mime_addpart(mail.mime) : nullptr;
  if (code == CURLE_OK && !file) code = CURLE_OUT_OF_MEMORY;
  if (code == CURLE_OK) {
    code = curl_mime_data_cb(file, static_cast<curl_off_t>(attachment.data.size()), read_memory, seek_memory, nullptr,
                             &attachment);
  }
  if (code == CURLE_OK) code = curl_mime_type(file, kHtmlType);
  if (code == CURLE_OK) code = curl_mime_encoder(file, "base64");
  if (code == CURLE_OK) {
    const std::string disposition = "Content-Disposition: " + attachment_disposition(content.file_name);
    lists.part_headers = curl_slist_append(nullptr, disposition.c_str());
    code = lists.part_headers ? curl_mime_headers(file, lists.part_headers, 1) : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) lists.part_headers = nullptr;
  }
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

  const std::time_t now = std::time(nullptr);
  const std::string domain = content.from.address.substr(content.from.address.rfind('@') + 1);
  const bool ascii_domain = std::all_of(domain.begin(), domain.end(), [](char c) {
    return is_domain_char(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
  });
  const std::string header_lines[] = {
      "From: " + mailbox_header(content.from),
      "To: " + mailbox_header(content.to),
      "Subject: " + encode_header_words(content.subject),
      "Date: " + mail_date(now),
      "Message-ID: <" + new_uuid_v4() + "@" + (ascii_domain ? domain : std::string("localhost")) + ">",
  };
  for (const auto& line : header_lines) {
    curl_slist* next = curl_slist_append(lists.headers, line.c_str());
    if (!next) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    lists.headers = next;
  }
  lists.recipients = curl_slist_append(nullptr, ("<" + content.to.address + ">").c_str());
  if (!lists.recipients) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  return std::nullopt;
}

// The client's settings; "SMTP 连接失败：…" on failure.
std::optional<std::string> configure(CurlMail& mail, CurlLists& lists, const std::string& host, uint16_t port,
                                     const std::string& user, const std::string& password, const Mailbox& from,
                                     char* errbuf) {
  const auto safe_host = smtp_url_host(host);
  if (!safe_host) return safe_host.error();
  const bool starttls = smtp_port_uses_starttls(port);
  char* greeting = curl_easy_escape(mail.easy, greeting_name().c_str(), 0);
  if (!greeting) return "SMTP 连接失败：" + std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  const std::string url = fmt::format("{}://{}:{}/{}", starttls ? "smtp" : "smtps", *safe_host, port, greeting);
  curl_free(greeting);

  CURL* h = mail.easy;
  CURLcode code = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (code == CURLE_OK && starttls) code = curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef VELTORA_TEST_HOOKS
  std::string ca_pem;
  {
    std::lock_guard lock(mail_hooks().mutex);
    ca_pem = mail_hooks().ca_pem;
  }
  if (code == CURLE_OK && !ca_pem.empty()) {
    curl_blob blob{ca_pem.data(), ca_pem.size(), CURL_BLOB_COPY};
    code = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
#endif
  if (code != CURLE_OK) return "SMTP 连接失败：" + std::string(curl_easy_strerror(code));

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kWaitSeconds);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kWaitSeconds);
  // A stalled exchange ends after a minute; a large report may take as long as it keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kWaitSeconds);
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + from.address + ">").c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, lists.recipients);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists.headers);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mail.mime);
  return std::nullopt;
}

}  // namespace

Expected<std::string, std::string> smtp_url_host(std::string_view host) {
  auto safe = url_host(host);
  if (!safe) return unexpected(fmt::format("SMTP 连接失败：服务器地址“{}”无效", sanitize_utf8(host)));
  return std::move(*safe);
}

std::optional<std::string> smtp_port_problem(int64_t port) {
  if (port >= 1 && port <= 65535) return std::nullopt;
  return fmt::format("SMTP 端口 {} 无效（应为 1-65535）", port);
}

Expected<Mailbox, std::string> sender_mailbox(std::string_view text) {
  auto mailbox = parse_mailbox(text);
  if (!mailbox) return unexpected("发件人地址无效：" + mailbox.error());
  return mailbox;
}

Expected<Mailbox, std::string> recipient_mailbox(std::string_view text) {
  auto mailbox = parse_mailbox(text);
  if (!mailbox) return unexpected("收件人地址无效：" + mailbox.error());
  return mailbox;
}

std::optional<std::string> smtp_settings_problem(std::string_view host, int64_t port, std::string_view user,
                                                 std::string_view report_to) {
  if (!host.empty()) {
    if (auto safe = smtp_url_host(host); !safe) return safe.error();
  }
  if (auto problem = smtp_port_problem(port)) return problem;
  if (!user.empty()) {
    if (auto from = sender_mailbox(user); !from) return from.error();
  }
  if (!report_to.empty()) {
    if (auto to = recipient_mailbox(report_to); !to) return to.error();
  }
  return std::nullopt;
}

Expected<Mailbox, std::string> parse_mailbox(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
      })) {
    return unexpected(std::string("不能包含换行等控制字符"));
  }
  if (!is_valid_utf8(text)) return unexpected(std::string("不是有效的 UTF-8 文本"));
  text = trim_spaces(text);
  if (text.empty()) return unexpected(std::string("地址为空"));

  Mailbox mailbox;
  bool quoted = false;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < text.size() && open == std::string_view::npos; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) {
        mailbox.name += text[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        mailbox.name += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ',' || c == ';') {
      return unexpected(std::string("只能填写一个地址"));
    } else if (c == '<') {
      open = i;
    } else if (c == '>') {
      return unexpected(std::string("尖括号不成对"));
    } else {
      mailbox.name += c;
    }
  }
  if (quoted) return unexpected(std::string("引号不成对"));

  if (open == std::string_view::npos) {
    if (text.find('"') != std::string_view::npos || text.find(' ') != std::string_view::npos) {
      return unexpected(std::string(text.find('@') == std::string_view::npos ? "缺少 @" : "地址中不能有空格或引号"));
    }
    mailbox.name.clear();
    mailbox.address = std::string(text);
  } else {
    const size_t close = text.find('>', open);
    if (close == std::string_view::npos) return unexpected(std::string("尖括号不成对"));
    const std::string_view rest = text.substr(close + 1);
    if (!trim_spaces(rest).empty()) {
      return unexpected(std::string(rest.find_first_of(",;<") != std::string_view::npos ? "只能填写一个地址"
                                                                                         : "尖括号之后不能再有内容"));
    }
    const std::string_view address = trim_spaces(text.substr(open + 1, close - open - 1));
    if (address.find_first_of("<\" ") != std::string_view::npos) {
      return unexpected(std::string("尖括号内的地址格式不正确"));
    }
    mailbox.name = std::string(trim_spaces(mailbox.name));
    mailbox.address = std::string(address);
  }
  if (auto problem = address_problem(mailbox.address)) return unexpected(std::move(*problem));
  return mailbox;
}

std::string encode_header_words(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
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
  return "GEO 监测报告 · " + format_unix_seconds(unix_seconds, true, "%Y-%m-%d").value_or("");
}

bool smtp_port_uses_starttls(uint16_t port) {
  if (port == 587 || port == 25) return true;
#ifdef VELTORA_TEST_HOOKS
  std::lock_guard lock(mail_hooks().mutex);
  const auto& extra = mail_hooks().starttls_ports;
  if (std::find(extra.begin(), extra.end(), port) != extra.end()) return true;
#endif
  return false;
}

std::optional<std::string> send_report_email(db::DbPool& pool, const std::string& report_text,
                                             const std::filesystem::path& report_path, const std::string& recipient) {
  const std::string host = setting_text(pool, keys::kSmtpHost);
  const std::string user = setting_text(pool, keys::kSmtpUser);
  if (host.empty() || user.empty()) return std::string(kSmtpNotConfigured);
  Expected<std::string, std::string> password = std::string();
  try {
    password = projects::load_smtp_password(pool);
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] SMTP 密码读取失败: {}", e.what());
  }
  const uint16_t port = projects::smtp_port_from_text(setting_text(pool, keys::kSmtpPort));
  const std::string wl_name = setting_text(pool, keys::kWlName);
  const std::string from_text = wl_name.empty() ? user : wl_name + " <" + user + ">";

  MailContent content;
  content.file_name = attachment_name(report_path);
  content.html = reports::strip_report_font(report_text);
  content.file = report_text;
  if (auto problem = smtp_port_problem(port)) return problem;
  auto from = sender_mailbox(from_text);
  if (!from) return from.error();
  auto to = recipient_mailbox(recipient);
  if (!to) return to.error();
  content.from = std::move(*from);
  content.to = std::move(*to);
  content.subject = report_mail_subject(unix_now());

  CurlMail mail;
  if (!mail.easy) return "SMTP 连接失败：" + std::string(curl_easy_strerror(CURLE_FAILED_INIT));
  CurlLists lists;
  MemoryReader body{content.html};
  MemoryReader attachment{content.file};
  if (auto failure = assemble(mail, lists, content, body, attachment)) return failure;
  char errbuf[CURL_ERROR_SIZE] = {};
  if (auto failure = configure(mail, lists, host, port, user, password ? *password : std::string(), content.from,
                               errbuf)) {
    return failure;
  }
  // Never log in with a stored secret that did not decrypt.
  if (!password) return "邮件发送失败：" + password.error();

  const CURLcode code = curl_easy_perform(mail.easy);
  if (code != CURLE_OK) {
    const std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    VLOG_WARN(kTarget, "[Automation] 报告邮件发送失败（{}:{}）: {}", host, port, cause);
    return "邮件发送失败：" + cause;
  }
  VLOG_INFO(kTarget, "[Automation] 报告邮件已发送至 {}", content.to.address);
  return std::nullopt;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
void set_smtp_ca_pem(std::string pem) {
  std::lock_guard lock(mail_hooks().mutex);
  mail_hooks().ca_pem = std::move(pem);
}
void set_starttls_ports(std::vector<uint16_t> ports) {
  std::lock_guard lock(mail_hooks().mutex);
  mail_hooks().starttls_ports = std::move(ports);
}
}  // namespace test_hooks
#endif

}  // namespace veltora::automation
