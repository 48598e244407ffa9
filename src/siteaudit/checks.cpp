#include "siteaudit/checks.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

namespace veltora::siteaudit {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` is lower case; the text is compared as if folded A-Z to a-z.
size_t find_folded(std::string_view text, std::string_view needle, size_t from) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, needle[0], text.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text.size() - at < needle.size()) return std::string_view::npos;
    size_t i = 1;
    while (i < needle.size() && lower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// Each "<name…" up to the first "</name>" after it becomes one blank. Rescanning from the start
// after each removal finds nothing before the blank (the first opener was at it), so one pass
// from left to right gives the same text.
std::string drop_elements(std::string_view html, std::string_view name) {
  const std::string opener = "<" + std::string(name);
  const std::string closer = "</" + std::string(name) + ">";
  std::string out;
  out.reserve(html.size());
  size_t cursor = 0;
  while (true) {
    size_t open = find_folded(html, opener, cursor);
    if (open == std::string_view::npos) break;
    size_t close = find_folded(html, closer, open + 1);
    if (close == std::string_view::npos) break;
    out.append(html.substr(cursor, open - cursor));
    out.push_back(' ');
    cursor = close + closer.size();
  }
  out.append(html.substr(cursor));
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  const std::string text = drop_elements(drop_elements(html, "script"), "style");
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  bool pending_blank = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      if (b == '<') {
        in_tag = true;
      } else if (b == '>') {
        in_tag = false;
      } else if (!in_tag) {
        if (b == ' ' || (b >= '\t' && b <= '\r')) {
          pending_blank = !out.empty();
        } else {
          if (pending_blank) out.push_back(' ');
          pending_blank = false;
          out.push_back(static_cast<char>(b));
        }
      }
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (in_tag) continue;
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out;
}

}  // namespace veltora::siteaudit
