/*
 * Parses a single mailbox, either a bare address or a name with the address in angle brackets, and
 * checks a server host before it goes into a URL. parse_mailbox splits the text and
 * address_problem judges the address part; the sender and recipient forms only put their own
 * prefix on the error. The functions share no state, and failures come back as text for the user.
 */
#include "automation/mail_address.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/unicode.h"

namespace veltora::automation {

namespace {

bool is_space(char c) { return c == ' '; }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_local_char(unsigned char c) {
  // Bytes from 0x80 up pass, so UTF-8 names are accepted. strchr also finds the terminating NUL of
  // its list, so this relies on parse_mailbox having refused control bytes first.
  return is_alnum(c) || c >= 0x80 || std::strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr;
}

bool is_domain_char(unsigned char c) { return is_alnum(c) || c >= 0x80 || c == '-' || c == '.'; }

bool dotted_well(std::string_view label) {
  return !label.empty() && label.front() != '.' && label.back() != '.' && label.find("..") == std::string_view::npos;
}

std::optional<std::string> address_problem(std::string_view address) {
  // Splits at the last @. In "a@b@c" the local part is "a@b", which is then refused because @ is
  // not a local character.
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

// The server's host as it goes into the URL; nullopt for a name that could change the URL.
std::optional<std::string> url_host(std::string_view host) {
  // A colon marks an IPv6 literal, which needs brackets in a URL: "::1" becomes "[::1]".
  // "mail.example.com:25" is refused at its first letter, which is no hex digit.
  if (host.find(':') != std::string_view::npos) {
    const bool v6 = std::all_of(host.begin(), host.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    return v6 ? std::optional<std::string>("[" + std::string(host) + "]") : std::nullopt;
  }
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return is_domain_char(static_cast<unsigned char>(c)) || c == '_';
  });
  // all_of is true for an empty host; dotted_well is what refuses it.
  return plain && dotted_well(host) ? std::optional<std::string>(std::string(host)) : std::nullopt;
}

}  // namespace

bool is_ascii_mail_domain(std::string_view domain) {
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return is_domain_char(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
  });
}

Expected<std::string, std::string> smtp_url_host(std::string_view host) {
  auto safe = url_host(host);
  if (!safe) return unexpected(fmt::format("SMTP 服务器地址“{}”无效（只填主机名，不带协议、端口或路径）", sanitize_utf8(host)));
  return std::move(*safe);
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

Expected<Mailbox, std::string> parse_mailbox(std::string_view text) {
  // Runs before the trimming, so a trailing newline or tab is an error and is not silently
  // dropped.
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
      // A backslash inside quotes takes the next character literally, so an escaped quote does not
      // end the name. As the last character it is kept as text, and the open quote is then
      // reported.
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
    // Without brackets the whole text is the address. "Jane Doe" has a space and no @, so it is
    // reported as lacking the @.
    if (text.find('"') != std::string_view::npos || text.find(' ') != std::string_view::npos) {
      return unexpected(std::string(text.find('@') == std::string_view::npos ? "缺少 @" : "地址中不能有空格或引号"));
    }
    // The loop has copied the address itself into the name.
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
    // trim_spaces returns a view into mailbox.name, so a new string is built before the old one is
    // replaced.
    mailbox.name = std::string(trim_spaces(mailbox.name));
    mailbox.address = std::string(address);
  }
  if (auto problem = address_problem(mailbox.address)) return unexpected(std::move(*problem));
  return mailbox;
}

}  // namespace veltora::automation
