#include "core/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/unicode.h"

namespace veltora {
namespace {

using Host = std::optional<std::string>;  // nullopt = failure

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// ---- IPv4 ----

constexpr uint64_t kTooBig = uint64_t{1} << 40;

// One dotted part: decimal, 0x hexadecimal or 0-prefixed octal; nullopt when it is none of them.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > kTooBig) value = kTooBig;  // large enough to fail every range check
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || ipv4_number(last).has_value();
}

Host parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> ipv6_hextets(std::string_view s) {
  std::array<uint16_t, 8> address{};
  int hextet = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++hextet;
  }
  while (p < s.size()) {
    if (hextet == 8) return std::nullopt;
    if (s[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++hextet;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < s.size() && hex_value(s[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (hextet > 6) return std::nullopt;
      int seen = 0;
      while (p < s.size()) {
        if (seen > 0) {
          if (s[p] == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        int v = -1;
        while (is_digit(at(p))) {
          int d = s[p] - '0';
          if (v == 0) return std::nullopt;
          v = v < 0 ? d : v * 10 + d;
          if (v > 255) return std::nullopt;
          ++p;
        }
        address[hextet] = static_cast<uint16_t>(address[hextet] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++hextet;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    address[hextet++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = hextet - compress;
    hextet = 7;
    while (hextet != 0 && swaps > 0) {
      std::swap(address[hextet], address[compress + swaps - 1]);
      --hextet, --swaps;
    }
  } else if (hextet != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero hextets is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hextet;
    unsigned v = a[i];
    do {
      hextet.insert(hextet.begin(), kHex[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out += hextet;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- domains ----

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// UTS #46 ToASCII with the URL Standard's choices: hyphen placement and DNS lengths not checked.
Host domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    bool punycode = false;
    for (auto label : split_dots(domain)) {
      punycode = punycode || (label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--");
    }
    if (!punycode) return ascii_lower(domain);
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(len) + 1, '\0');
      continue;
    }
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || len == 0) return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return std::nullopt;
}

Host opaque_host(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (forbidden_host_char(c)) return std::nullopt;
    if (c <= 0x1f || c > 0x7e) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Host parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto hextets = ipv6_hextets(input.substr(1, input.size() - 2));
    if (!hextets) return std::nullopt;
    return serialize_ipv6(*hextets);
  }
  if (!special) return opaque_host(input);
  std::string domain = sanitize_utf8(percent_decode(input));
  Host ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- the URL around the host ----

bool is_delimiter(char c, bool special) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); }

// The authority after "//": credentials, host and port, up to the first delimiter.
Host parse_authority(std::string_view rest, bool special) {
  size_t end = 0;
  while (end < rest.size() && !is_delimiter(rest[end], special)) ++end;
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return std::nullopt;
  bool in_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = host_port.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host_text.empty()) return std::nullopt;
    uint64_t port = 0;
    for (char c : host_port.substr(colon + 1)) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint64_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
  } else if (special && host_text.empty()) {
    return std::nullopt;
  }
  return parse_host(host_text, special);
}

Host parse_file_host(std::string_view rest) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return std::string();
  rest.remove_prefix(2);
  size_t end = 0;
  while (end < rest.size() && !is_delimiter(rest[end], true)) ++end;
  std::string_view buffer = rest.substr(0, end);
  bool drive_letter = buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
  if (drive_letter || buffer.empty()) return std::string();
  Host host = parse_host(buffer, true);
  if (host && *host == "localhost") return std::string();
  return host;
}

}  // namespace

std::optional<std::string> url_host(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : sanitize_utf8(input)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  size_t p = 1;
  while (p < text.size() && (is_alpha(text[p]) || is_digit(text[p]) || text[p] == '+' || text[p] == '-' ||
                             text[p] == '.')) {
    ++p;
  }
  if (p >= text.size() || text[p] != ':') return std::nullopt;
  const std::string scheme = ascii_lower(std::string_view(text).substr(0, p));
  std::string_view rest = std::string_view(text).substr(p + 1);
  if (scheme == "file") return parse_file_host(rest);
  if (is_special(scheme)) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return parse_authority(rest, true);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return parse_authority(rest.substr(2), false);
  return std::string();  // a path only: no host
}

}  // namespace veltora
