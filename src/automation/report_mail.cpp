/*
 * Sends the report as one MIME mail over SMTP with libcurl, and checks SMTP settings with the same
 * parsers the sending uses. A send reads the settings, parses both mailboxes, builds the message
 * and its lists, and only then configures the client, because the client's options point at those
 * lists. libcurl pulls body and attachment through callbacks during the transfer, so the texts,
 * readers, lists and message must stay alive until it returns. Failures come back as readable
 * text, success as nullopt.
 */
#include "automation/report_mail.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/uuid.h"
#include "database/settings.h"
#include "projects/settings.h"
#include "projects/settings_values.h"
#include "reports/generate.h"

namespace veltora::automation {

namespace {

namespace keys = db::setting_keys;

constexpr const char* kTarget = "veltora_lib::automation::mail";
// One limit serves the connection attempt, the wait for a server reply and a transfer that has
// stalled.
constexpr long kWaitSeconds = 60;
#ifdef VELTORA_TEST_HOOKS
// Shared between the test setters and the sending code, with the mutex guarding both fields. The
// mutex is not recursive, so smtp_port_uses_starttls must not be called while it is held.
struct MailHooks {
  std::mutex mutex;
  std::string ca_pem;
  std::vector<uint16_t> starttls_ports;
};
MailHooks& mail_hooks() { return process_singleton<MailHooks>(); }
#endif

// Unset and unreadable settings both give "", so a host that cannot be read is reported as SMTP
// not being configured.
std::string setting_text(db::DbPool& pool, std::string_view key) {
  try {
    return db::get_setting(pool, key).value_or(std::string());
  } catch (const std::exception& e) {
    VLOG_WARN(kTarget, "[Automation] 设置 {} 读取失败: {}", key, e.what());
    return {};
  }
}

// The computer's host name for the greeting; the address literal of 127.0.0.1 when there is none.
std::string greeting_name() {
  // Zero-filled and passed one byte short, so the name ends in NUL even if gethostname cuts it off
  // without writing one.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "[127.0.0.1]";
  return name;
}

// A body read from memory the message outlives.
struct MemoryReader {
  std::string_view data;
  size_t pos = 0;
};

// Copies what fits or what is left, whichever is less: with 100 bytes of data, position 90 and
// room for 64, it copies 10. The following call returns 0, which tells libcurl that the data has
// ended.
size_t read_memory(char* buffer, size_t size, size_t items, void* arg) {
  auto* reader = static_cast<MemoryReader*>(arg);
  const size_t n = std::min(size * items, reader->data.size() - reader->pos);
  std::memcpy(buffer, reader->data.data() + reader->pos, n);
  reader->pos += n;
  return n;
}

// Lets libcurl rewind a part when it has to read it again. Only absolute positions inside the data
// are accepted; one equal to the size is valid and makes the next read return 0.
int seek_memory(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<MemoryReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Owns the lists on every way out of a send. A list that was never built is null, which
// curl_slist_free_all accepts.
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

// Keeps ownership of the message, since setting it as CURLOPT_MIMEPOST does not hand it to the
// client handle.
struct CurlMail {
  CURL* easy = curl_easy_init();
  curl_mime* mime = nullptr;
  ~CurlMail() {
    curl_mime_free(mime);
    if (easy) curl_easy_cleanup(easy);
  }
};

// `html` is a string of its own, while `file` only views the caller's report text, which therefore
// has to outlive the send.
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
  // Holds the first failure. Each later step runs only while it is CURLE_OK, so no step works on a
  // null part and the error text names the original cause.
  CURLcode code = text ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  if (code == CURLE_OK) {
    // The null argument is the free callback: the reader belongs to the caller, and libcurl must
    // not release it.
    code = curl_mime_data_cb(text, static_cast<curl_off_t>(body.data.size()), read_memory, seek_memory, nullptr, &body);
  }
  if (code == CURLE_OK) code = curl_mime_type(text, kHtmlType);
  // SMTP limits the length of a line, and a report can hold long lines and non-ASCII text. Base64
  // turns both into short ASCII lines.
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
    // The final 1 gives the list to the part. The pointer is cleared only on success, so the
    // destructor frees the list after a failure and does not free it a second time after a
    // handover.
    code = lists.part_headers ? curl_mime_headers(file, lists.part_headers, 1) : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) lists.part_headers = nullptr;
  }
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

  const std::time_t now = std::time(nullptr);
  const std::string domain = content.from.address.substr(content.from.address.rfind('@') + 1);
  const bool ascii_domain = is_ascii_mail_domain(domain);
  const std::string header_lines[] = {
      "From: " + mailbox_header(content.from),
      "To: " + mailbox_header(content.to),
      "Subject: " + encode_header_words(content.subject),
      "Date: " + mail_date(now),
      "Message-ID: <" + new_uuid_v4() + "@" + (ascii_domain ? domain : std::string("localhost")) + ">",
  };
  for (const auto& line : header_lines) {
    // A failed append returns null and leaves the old list untouched. Keeping the old head until
    // the result is known lets the destructor still free it.
    curl_slist* next = curl_slist_append(lists.headers, line.c_str());
    if (!next) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    lists.headers = next;
  }
  lists.recipients = curl_slist_append(nullptr, ("<" + content.to.address + ">").c_str());
  if (!lists.recipients) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  return std::nullopt;
}

// The client's settings; "SMTP 连接失败：…" on failure, the host's own text for a malformed one.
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
    // `ca_pem` ends with this function, before the transfer runs, so libcurl has to take its own
    // copy.
    curl_blob blob{ca_pem.data(), ca_pem.size(), CURL_BLOB_COPY};
    code = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
#endif
  // The options up to here settle the protocol, the encryption and the certificate checks, so a
  // single one that fails to apply stops the send.
  if (code != CURLE_OK) return "SMTP 连接失败：" + std::string(curl_easy_strerror(code));

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which would affect the whole process and its
  // other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kWaitSeconds);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kWaitSeconds);
  // A stalled exchange ends after a minute; a large report may take as long as it keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kWaitSeconds);
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  // libcurl copies string options, so this temporary may end with the statement. The lists and the
  // message below are only pointed at and remain the caller's.
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + from.address + ">").c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, lists.recipients);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists.headers);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mail.mime);
  return std::nullopt;
}

}  // namespace

// Takes a wide integer so that an oversized entry is refused before it can wrap: 70000 squeezed
// into 16 bits would pass as 4464.
std::optional<std::string> smtp_port_problem(int64_t port) {
  if (port >= 1 && port <= 65535) return std::nullopt;
  return fmt::format("SMTP 端口 {} 无效（应为 1-65535）", port);
}

// Reports the first problem in the order host, port, user, recipient. Empty texts are accepted,
// since mail may be left unconfigured, but the port is checked in every case.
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
  // An error returned by the load is kept here and reported only after message and client are set
  // up, so a bad address, port or host is named first.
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
  // The value is already 16 bits wide, so 0 is the only port that can be refused at this point.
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
  // The readers view `content`, so its texts must not change from here until the transfer is over.
  // Each part has its own reader because each keeps its own position.
  MemoryReader body{content.html};
  MemoryReader attachment{content.file};
  if (auto failure = assemble(mail, lists, content, body, attachment)) return failure;
  char errbuf[CURL_ERROR_SIZE] = {};
  // When the password holds an error, the empty string only fills the parameter: the check that
  // follows returns before anything is sent.
  if (auto failure = configure(mail, lists, host, port, user, password ? *password : std::string(), content.from,
                               errbuf)) {
    return failure;
  }
  // Never log in with a stored secret that did not decrypt.
  if (!password) return "邮件发送失败：" + password.error();

  const CURLcode code = curl_easy_perform(mail.easy);
  if (code != CURLE_OK) {
    // The buffer starts out empty, and libcurl doesn't fill it for every error, so the general
    // text for the code is the fallback.
    const std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    VLOG_WARN(kTarget, "[Automation] 报告邮件发送失败（{}:{}）: {}", host, port, cause);
    return "邮件发送失败：" + cause;
  }
  VLOG_INFO(kTarget, "[Automation] 报告邮件已发送至 {}", content.to.address);
  return std::nullopt;
}

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Applies to sends configured afterwards. An empty text puts them back on libcurl's default
// certificates.
void set_smtp_ca_pem(std::string pem) {
  std::lock_guard lock(mail_hooks().mutex);
  mail_hooks().ca_pem = std::move(pem);
}
// Replaces the whole list instead of adding to it; 587 and 25 use STARTTLS whatever it holds.
void set_starttls_ports(std::vector<uint16_t> ports) {
  std::lock_guard lock(mail_hooks().mutex);
  mail_hooks().starttls_ports = std::move(ports);
}
}  // namespace test_hooks
#endif

}  // namespace veltora::automation
