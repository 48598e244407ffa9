/*
 * Parses absolute URLs after the URL Standard into normalized parts, which href joins again.
 * parse_url cleans the input, reads the scheme, then takes one of three ways: file URLs, URLs
 * without an authority, and URLs with one. Host text goes to parse_host, which chooses between
 * IPv6, IPv4, domain and opaque host; its nullopt becomes a UrlError in parse_url. Parts are
 * percent-encoded as they are stored, so href only concatenates. url_host, percent_decode and
 * query_value are the smaller entry points.
 */
#include "core/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/text_keys.h"
#include "core/unicode.h"

namespace veltora {
namespace {

using Host = std::optional<std::string>;  // nullopt = failure

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For these schemes "\" counts as "/", and the host is handled as a domain or IP address instead
// of being kept opaque.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "%" is not listed, so an opaque host may keep its escapes.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding, where a remaining "%" came from something like "%25" or a broken escape.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// ---- IPv4 ----

constexpr uint64_t kTooBig = uint64_t{1} << 40;

// One dotted part: decimal, 0x hexadecimal or 0-prefixed octal; nullopt when it is none of them.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A lone "0" stays decimal, as both prefix tests need two characters. "0x" alone leaves no
  // digits and gives 0.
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
    int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // The cap below keeps this within 64 bits: value is at most 2^40 before it is multiplied by
    // 16.
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > kTooBig) value = kTooBig;  // large enough to fail every range check
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to i == s.size() closes the last part, so even an empty text gives one part and
  // callers may use back().
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a domain must parse as IPv4. One trailing dot is ignored. "a.09" counts because
// its last part is all digits, though it is no octal number, and parse_ipv4 then refuses it.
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
  // The last number fills the bytes the others leave: with one part it must be below 2^32, with
  // two below 2^24, with four below 2^8.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  // "127.1" gives 127 << 24 plus 1, which is written as 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> ipv6_hextets(std::string_view s) {
  std::array<uint16_t, 8> address{};
  int hextet = 0;
  // Index of the first hextet after "::", or -1 until one is seen.
  int compress = -1;
  size_t p = 0;
  // Reads as NUL past the end, so looking ahead needs no bounds check.
  auto at = [&](size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" stands for at least one zero hextet, which this step leaves behind.
    compress = ++hextet;
  }
  while (p < s.size()) {
    // Eight hextets are filled and text is still left.
    if (hextet == 8) return std::nullopt;
    // The first colon was consumed with the hextet before it, so a colon here completes a "::".
    // Only one is allowed.
    if (s[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++hextet;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < s.size() && hex_digit_value(s[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(s[p]));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are the first decimal part of an IPv4 tail, so they
      // are read again.
      p -= length;
      // The tail fills two hextets, so at most six may come before it.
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
          // A digit after a leading zero is refused: "0" is valid, "01" is not.
          if (v == 0) return std::nullopt;
          v = v < 0 ? d : v * 10 + d;
          if (v > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one hextet: 192.168 gives 192 * 256 + 168 = 49320, or c0a8.
        address[hextet] = static_cast<uint16_t>(address[hextet] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++hextet;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no hextet after it.
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    address[hextet++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the hextets after "::" to the end. "1::2" is read as 1, 0, 2 with compress 2 and
    // hextet 3, so one swap puts the 2 in the last place and leaves zeros between.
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
    // best_len starts at 1, so a single zero is not shortened, and the strict comparison keeps the
    // earlier of two equal runs.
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
      // The hextet before has already written one ":", so a second completes the "::". At the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hextet;
    unsigned v = a[i];
    // The body runs at least once, so a zero hextet is written as "0".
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


const UIDNA* uts46() {
  // Opened on the first call and kept for the life of the program. A failed opening is kept too,
  // as nullptr, and domain_to_ascii then fails for each domain that needs ICU.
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
    // Plain ASCII only needs lower-casing. A label starting with "xn--" still goes to ICU, which
    // checks its encoding.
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
      // On overflow ICU returns the length it needs, so the second attempt has room.
      out.assign(static_cast<size_t>(len) + 1, '\0');
      continue;
    }
    // These error bits are let through; any other one, such as a disallowed character, fails the
    // host.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || len == 0) return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return std::nullopt;
}

// Host of a scheme that is not special: letter case and escapes stay as they are, and bytes
// outside printable ASCII are escaped, so "é" becomes "%C3%A9".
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
  // Decoding comes first because escapes may yield ill-formed UTF-8, which is then replaced.
  std::string domain = sanitize_utf8(percent_decode(input));
  Host ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    // Tested on the mapped domain, so escaped delimiters are caught: "a%2Fb" has become "a/b" and
    // is refused.
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  // Also done after mapping, so "0x7f.1" and digits that ICU maps to ASCII are recognized as
  // addresses.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}


// ---- the URL around the host ----

bool is_delimiter(char c, bool special) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); }

// The host of a file URL: empty for none, a drive letter or localhost.
Host parse_file_host(std::string_view rest) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  // Without two leading slashes there is no host and the whole text is path.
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

// Percent-encode sets of the standard, as predicates over one byte.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
// Builds on the query set, and the userinfo set builds on this one, so a character added to the
// query set is escaped in paths and credentials too.
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

// "%" is in none of the sets used here, so existing escapes are not encoded twice: "%20 x" gives
// "%20%20x".
void append_encoded(std::string& out, std::string_view s, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// An escaped dot counts as a dot, so "%2e%2E" goes up one folder like "..".
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
// With normalized_only just "C:" matches; otherwise "C|" does too.
bool is_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

Unexpected<UrlError> url_error(UrlErrorKind kind) {
  switch (kind) {
    case UrlErrorKind::MissingScheme: return unexpected(UrlError{kind, "缺少协议名（如 https://）"});
    case UrlErrorKind::MissingHost: return unexpected(UrlError{kind, "缺少主机名"});
    case UrlErrorKind::InvalidHost: return unexpected(UrlError{kind, "主机名无效"});
    case UrlErrorKind::InvalidPort: return unexpected(UrlError{kind, "端口无效"});
  }
  return unexpected(UrlError{kind, "地址无效"});
}

// The hierarchical path: segments split at "/" (and "\" for special schemes), dot segments
// resolved, each segment percent-encoded.
void parse_path(ParsedUrl& url, std::string_view s, bool special) {
  const bool file = url.scheme == "file";
  std::vector<std::string> segments;
  // An empty path of a special URL runs the loop once from 0 and comes out as "/".
  size_t p = 0;
  // A special URL always has a path; a leading separator starts it and is not a segment of its own.
  if (!s.empty() && (s[0] == '/' || (special && s[0] == '\\'))) p = 1;
  else if (!special && s.empty()) {
    url.path.clear();
    return;
  }
  while (true) {
    // For "/a/../b/" the segments grow to "a", shrink to none, then become "b" and a final empty
    // one, which gives "/b/".
    size_t end = p;
    while (end < s.size() && s[end] != '/' && !(special && s[end] == '\\')) ++end;
    std::string_view buffer = s.substr(p, end - p);
    const bool last = end >= s.size();
    if (is_double_dot(buffer)) {
      // ".." at the root changes nothing, and it cannot remove the drive letter of a file path:
      // "/C:/.." stays "/C:/".
      if (!segments.empty() && !(file && segments.size() == 1 && is_drive_letter(segments[0], true))) {
        segments.pop_back();
      }
      // A dot segment at the end names a folder, so an empty segment keeps the closing slash:
      // "/a/.." gives "/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (last) segments.emplace_back();
    } else {
      std::string segment;
      if (file && segments.empty() && is_drive_letter(buffer, false)) {
        // A drive letter written "C|" is stored as "C:", the form the test for ".." expects.
        segment = std::string{buffer[0], ':'};
      } else {
        append_encoded(segment, buffer, in_path_set);
      }
      segments.push_back(std::move(segment));
    }
    if (last) break;
    p = end + 1;
  }
  url.path.clear();
  for (const auto& segment : segments) url.path += "/" + segment;
}

}  // namespace

std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. "x:/.//a" is
    // stored with the path "//a" and written with "/." again.
    out += "/.";
  }
  out += path;
  // A query that is present but empty still writes its "?".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Expected<ParsedUrl, UrlError> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : sanitize_utf8(input)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  if (text.empty() || !is_alpha(text[0])) return url_error(UrlErrorKind::MissingScheme);
  size_t p = 1;
  while (p < text.size() && (is_alpha(text[p]) || is_digit(text[p]) || text[p] == '+' || text[p] == '-' ||
                             text[p] == '.')) {
    ++p;
  }
  // "example.com/x" stops at "/" and has no scheme, while "localhost:8080" is read as the scheme
  // "localhost" with the opaque path "8080".
  if (p >= text.size() || text[p] != ':') return url_error(UrlErrorKind::MissingScheme);

  ParsedUrl url;
  url.scheme = ascii_lower(std::string_view(text).substr(0, p));
  // A view into text, as are the pieces cut from it below; what goes into url is copied.
  std::string_view rest = std::string_view(text).substr(p + 1);
  const bool special = is_special(url.scheme);

  // Fragment and query come off the end first; neither can hold the other's delimiter in front.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  auto take_query = [&](std::string_view& part) {
    if (size_t q = part.find('?'); q != std::string_view::npos) {
      // Set even when nothing follows the "?", which keeps "a?" distinct from "a".
      url.query.emplace();
      append_encoded(*url.query, part.substr(q + 1), special ? in_special_query_set : in_query_set);
      part = part.substr(0, q);
    }
  };

  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (url.scheme == "file") {
    take_query(rest);
    // Works on its own copy of the view, so rest still starts at the slashes and is moved past the
    // host below.
    Host host = parse_file_host(rest);
    if (!host) return url_error(UrlErrorKind::InvalidHost);
    url.host = *host;
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !slash(rest[end])) ++end;
      // A drive letter in the host position belongs to the path.
      if (!is_drive_letter(rest.substr(0, end), false)) rest.remove_prefix(end);
    }
    parse_path(url, rest, true);
    if (url.path.empty()) url.path = "/";
    return url;
  }

  const bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (!has_authority) {
    take_query(rest);
    if (!rest.empty() && rest[0] == '/') {
      parse_path(url, rest, false);
    } else {
      // A path such as that of "mailto:a@b" is not split into segments, and only control and
      // non-ASCII bytes are escaped.
      url.opaque_path = true;
      append_encoded(url.path, rest, in_c0_set);
    }
    return url;
  }

  if (special) {
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }
  size_t end = 0;
  while (end < rest.size() && !is_delimiter(rest[end], special)) ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  // The authority ended at the first "?" or before it, so the query is still whole in rest.
  take_query(rest);

  std::string_view host_port = authority;
  // The last "@" separates the host, and earlier ones belong to the credentials: "a@b@c" has the
  // host "c" and the user name "a%40b".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    size_t colon = credentials.find(':');
    // The first colon ends the user name; later ones are part of the password and are escaped.
    append_encoded(url.username, credentials.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) append_encoded(url.password, credentials.substr(colon + 1), in_userinfo_set);
    if (host_port.empty()) return url_error(UrlErrorKind::MissingHost);
  }
  // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" the port colon is the one at
  // index 5.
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
  if (host_text.empty() && (special || colon != std::string_view::npos)) return url_error(UrlErrorKind::MissingHost);
  if (colon != std::string_view::npos) {
    std::string_view digits = host_port.substr(colon + 1);
    uint64_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return url_error(UrlErrorKind::InvalidPort);
      port = port * 10 + static_cast<uint64_t>(c - '0');
      // Tested after each digit, so a long run of digits cannot overflow.
      if (port > 65535) return url_error(UrlErrorKind::InvalidPort);
    }
    if (!digits.empty() && default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
  }
  Host host = parse_host(host_text, special);
  if (!host) return url_error(UrlErrorKind::InvalidHost);
  url.host = *host;
  parse_path(url, rest, special);
  return url;
}

// Returns nullopt when the URL does not parse, but an empty string when it parses and has no host.
std::optional<std::string> url_host(std::string_view input) {
  auto url = parse_url(input);
  if (!url) return std::nullopt;
  return url->host.value_or("");
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid; otherwise the "%" is copied as it stands, as in "%zz"
    // or a final "%4". "%41" gives 4 * 16 + 1 = 65, "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Only a literal "+" becomes a space; "%2B" was decoded above and stays a plus sign.
    out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
  }
  return out;
}

// The first matching key wins. A missing key, a key without "=" and an empty value give the same
// empty string.
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // The name is decoded before it is compared, so key must be given in plain form. Splitting at
    // "&" and "=" comes earlier, so escaped ones stay inside names and values.
    if (percent_decode(pair.substr(0, eq), true) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
  }
  return {};
}

}  // namespace veltora
