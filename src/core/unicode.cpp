#include "core/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace veltora {
namespace {

// Decodes the character at `pos`; returns it (negative when ill-formed) and advances `pos`.
UChar32 next_char(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c;
}

bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Characters that lower-casing leaves as they are, whatever surrounds them: CJK ideographs, CJK and
// general punctuation, full-width punctuation and digits.
bool keeps_case(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0x2000 && c <= 0x206F) || (c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65);
}

// The common answer text (ASCII and Chinese) without the case library: ASCII letters lowered, the
// rest copied. False when any other character (or ill-formed UTF-8) needs the full mapping.
bool lower_common(std::string_view text, std::string& out) {
  out.resize(text.size());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    const unsigned char byte = in[pos];
    if (byte < 0x80) {
      out[pos] = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A')) : static_cast<char>(byte);
      ++pos;
      continue;
    }
    // Every character kept as it is takes three bytes; anything else goes to the full mapping.
    if ((byte & 0xF0) != 0xE0 || pos + 2 >= n || (in[pos + 1] & 0xC0) != 0x80 || (in[pos + 2] & 0xC0) != 0x80) {
      return false;
    }
    const auto c = static_cast<UChar32>(((byte & 0x0F) << 12) | ((in[pos + 1] & 0x3F) << 6) | (in[pos + 2] & 0x3F));
    if (!keeps_case(c)) return false;
    out[pos] = static_cast<char>(byte);
    out[pos + 1] = static_cast<char>(in[pos + 1]);
    out[pos + 2] = static_cast<char>(in[pos + 2]);
    pos += 3;
  }
  return true;
}

}  // namespace

size_t ws_len_at(std::string_view text, size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) ? 1 : 0;
  size_t next = pos;
  return is_space(next_char(text, next)) ? next - pos : 0;
}

std::string_view trim_ws(std::string_view text) {
  // Printable ASCII at both ends (the usual case) is never space, and no multi-byte sequence can
  // take in such a byte: nothing to trim, without decoding the whole text.
  auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (!text.empty() && printable(text.front()) && printable(text.back())) return text;
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_space(next_char(text, next))) break;
    start = next;
  }
  // Scan forward from `start`, remembering where the last non-space character ends.
  size_t end = start;
  size_t pos = start;
  while (pos < text.size()) {
    UChar32 c = next_char(text, pos);
    if (!is_space(c)) end = pos;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_ws(std::string_view text) {
  std::vector<std::string_view> chunks;
  size_t start = std::string_view::npos;  // start of the current chunk, npos between chunks
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    if (is_space(next_char(text, pos))) {
      if (start != std::string_view::npos) chunks.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) chunks.push_back(text.substr(start));
  return chunks;
}

std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

size_t scalar_len(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

size_t non_ws_len(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (!is_space(next_char(text, pos))) ++count;
  }
  return count;
}

std::string_view take_scalars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) next_char(text, pos);
  return text.substr(0, pos);
}

std::string truncate_chars(std::string_view text, size_t count) {
  const std::string_view head = take_scalars(text, count);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // ASCII, most of every URL and key, needs no decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (next_char(text, pos) < 0) {
      return false;
    }
  }
  return true;
}

std::optional<char32_t> hidden_char(std::string_view text, TextForm form) {
  const bool lines = form == TextForm::Lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte == 0x7F || (byte < 0x20 && !(lines && (byte == '\t' || byte == '\n' || byte == '\r')))) {
        return char32_t{byte};
      }
      ++pos;
      continue;
    }
    const UChar32 c = next_char(text, pos);
    if (c >= 0x80 && c <= 0x9F) return static_cast<char32_t>(c);
    if (lines) continue;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0x200B && c <= 0x200D) ||
        c == 0xFEFF) {
      return static_cast<char32_t>(c);
    }
  }
  return std::nullopt;
}

std::string sanitize_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    if (next_char(text, pos) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string lower_full(std::string_view text) {
  std::string out;
  if (lower_common(text, out)) return out;
  out.clear();
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace veltora
