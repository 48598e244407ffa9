/*
 * Decodes a body of bytes into UTF-8 text using its first bytes and its Content-Type.
 * decode_body_text picks the encoding: a byte-order mark wins, otherwise content_type_charset
 * extracts the label and encoding_of maps it to an iconv name. UTF-8 goes to sanitize_utf8, other
 * encodings through iconv_decode. Bad input does not raise an error; it leaves replacement
 * characters in the text.
 */
#include "core/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/unicode.h"

namespace veltora {
namespace {

// ASCII only and independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns a view into the argument, so it is valid only as long as the caller's text.
std::string_view trim_http_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The labels must be written in lower case: encoding_of compares them exactly with a charset that
// is already lower-cased. The two special encoding values are handled before iconv would see them.
struct Label {
  const char* encoding;  // iconv name; "" for UTF-8, "replacement" for the replacement decoder
  std::initializer_list<const char*> labels;
};

// The WHATWG Encoding Standard's labels of the encodings glibc can decode.
const Label kLabels[] = {
    {"", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"GB18030",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk",
      "gb18030"}},
    {"BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"CP932", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"CP949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {"CP1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"CP1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
      "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"CP866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "l2", "latin2"}},
    {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5"}},
    {"ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
      "iso88597", "iso_8859-7", "sun_eu_greek"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", {"koi8-ru", "koi8-u"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"replacement",
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
};

// The result points to a string literal and is never null, so it outlives the label passed in. An
// empty label also ends as UTF-8.
const char* encoding_of(std::string_view label) {
  for (const auto& entry : kLabels) {
    for (const char* name : entry.labels) {
      if (label == name) return entry.encoding;
    }
  }
  return "";  // unknown labels read as UTF-8
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Converts through a fixed buffer, one pass at a time. iconv itself advances in and in_left, so
// each pass resumes where the last one stopped. An encoding the system's iconv does not know falls
// back to reading the bytes as UTF-8.
std::string iconv_decode(std::string_view bytes, const char* encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return sanitize_utf8(bytes);
  std::string out;
  char buffer[4096];
  // iconv's signature wants a non-const pointer, though it does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Taken over before the result is checked, because iconv may have converted part of the input
    // before it stopped.
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc != static_cast<size_t>(-1)) continue;
    // The output buffer was full; the next pass starts with an empty one.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // cut short at the end
    ++in;                        // an invalid sequence: one replacement, go on after its first byte
    --in_left;
    // Puts the decoder back into its initial state, which matters for encodings with shift
    // sequences such as ISO-2022-JP.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Some decoders hold back the last character in case a combining mark follows. A call without
  // input writes it out; without this the end of the text could be lost.
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

// Walks the parameters after the first ';' and returns the first one named charset, so text/html;
// Charset="GBK" gives gbk. Parameters without '=' are skipped.
std::string content_type_charset(std::string_view content_type) {
  size_t p = content_type.find(';');
  while (p != std::string_view::npos) {
    std::string_view rest = content_type.substr(p + 1);
    size_t next = rest.find(';');
    std::string_view param = trim_http_ws(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name;
      for (char c : trim_http_ws(param.substr(0, eq))) name.push_back(lower(c));
      if (name == "charset") {
        std::string_view value = trim_http_ws(param.substr(eq + 1));
        // Quotes are removed only as a pair; the size check keeps a single quote character from
        // counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        std::string out;
        for (char c : trim_http_ws(value)) out.push_back(lower(c));
        return out;
      }
    }
    // next is relative to rest, which starts at p + 1. In "a;b;c", p = 1 and next = 1 lead to the
    // second ';' at 3.
    p = next == std::string_view::npos ? next : p + 1 + next;
  }
  return "";
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  // The mark is cut off before decoding, since it would otherwise remain in the text as U+FEFF.
  if (bytes.starts_with("\xEF\xBB\xBF")) return sanitize_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return iconv_decode(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("\xFF\xFE")) return iconv_decode(bytes.substr(2), "UTF-16LE");
  const char* encoding = encoding_of(content_type_charset(content_type));
  // These encodings are not decoded at all: any non-empty body becomes a single U+FFFD.
  if (std::strcmp(encoding, "replacement") == 0) return bytes.empty() ? std::string() : std::string(kReplacement);
  if (encoding[0] == '\0') return sanitize_utf8(bytes);
  return iconv_decode(bytes, encoding);
}

}  // namespace veltora
