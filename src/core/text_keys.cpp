/*
 * Builds the keys by which texts and URLs are compared. alnum_key filters characters by their ICU
 * properties, while normalize_domain passes a trimmed URL through url_host, ascii_lower and
 * strip_leading_www. DomainMemo puts a cache in front of such a reader and calls it only for a key
 * it has not met.
 */
#include "core/text_keys.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/unicode.h"
#include "core/url_host.h"

namespace veltora {

std::string alnum_key(std::string_view text) {
  std::string kept;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, len, c);
    // U8_NEXT has already moved past the ill-formed bytes, so they are dropped.
    if (c < 0) continue;
    int8_t type = u_charType(c);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
        type == U_OTHER_NUMBER) {
      kept.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  // Lower-cased after filtering, so removed characters no longer separate words (final sigma).
  std::string out;
  icu::UnicodeString::fromUTF8(kept).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view strip_leading_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

std::optional<std::string> normalize_domain(std::string_view text) {
  std::optional<std::string> host = url_host(trim_ws(text));
  if (!host) return std::nullopt;
  std::string lowered = ascii_lower(*host);
  std::string_view rest = strip_leading_www(lowered);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string_view> DomainMemo::plain_front(std::string_view url) {
  size_t start = 0;
  if (url.starts_with("https://")) {
    start = 8;
  } else if (url.starts_with("http://")) {
    start = 7;
  } else {
    return std::nullopt;
  }
  size_t end = start;
  while (end < url.size()) {
    const char c = url[end];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) break;
    ++end;
  }
  if (end == start) return std::nullopt;
  if (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#') return std::nullopt;
  return url.substr(0, end);
}

const std::optional<std::string>& DomainMemo::operator()(std::string_view url) {
  const std::string_view key = plain_front(url).value_or(url);
  auto found = known_.find(key);
  // The reader gets the key, not the full URL. References to elements of an unordered_map survive
  // rehashing, so earlier results stay valid as the map grows.
  if (found == known_.end()) found = known_.emplace(std::string(key), read_(key)).first;
  return found->second;
}

}  // namespace veltora
