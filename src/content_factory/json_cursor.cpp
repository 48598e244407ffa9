/*
 * Two readers give their callers the same pull interface: one scans JSON text byte by byte, the
 * other walks a value that is already parsed. In both, a stack holds one frame per open container.
 * next_key or more moves to the next child and pops the frame at the end, so the caller must
 * finish a container before it goes on with the one around it. The text reader also keeps two
 * offsets, what is consumed and what has been looked at, and the second gives error texts their
 * position. check_json_text runs the text reader over a whole document just to learn whether it
 * fails.
 */
#include "content_factory/json_cursor.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace veltora::content_factory {

namespace {

using nlohmann::json;

// Deeper nesting than any pack needs; keeps hostile input from exhausting the stack.
constexpr std::size_t kMaxDepth = 128;

// Just the four bytes JSON allows between tokens. A form feed or a byte-order mark is not skipped
// and so fails as an unexpected value.
bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Writes one code point in its shortest UTF-8 form. The caller has already ruled out lone
// surrogates and values above U+10FFFF. For 0x20AC the third branch gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

class TextCursor final : public JsonCursor {
 public:
  explicit TextCursor(std::string_view text) : s_(text) {}

  // Moves past white space, so afterwards pos_ stands on the first byte of the value; take_scalar,
  // skip and open rely on that. The kind follows from that byte alone, except for numbers, where
  // number_kind looks ahead. A word such as "nope" still counts as Null here and fails when it is
  // read.
  JsonKind peek() override {
    skip_ws();
    if (at_end()) fail("EOF while parsing a value");
    switch (look()) {
      case '{':
        return JsonKind::Object;
      case '[':
        return JsonKind::Array;
      case '"':
        return JsonKind::String;
      case 't':
      case 'f':
        return JsonKind::Boolean;
      case 'n':
        return JsonKind::Null;
      default:
        break;
    }
    if (look() == '-' || is_digit(look())) return number_kind();
    fail("expected value");
  }

  void enter_object() override { open(); }

  // Reads a key together with its colon, so the next read starts at the value. That value must be
  // taken or skipped before the next call, which expects a comma or the closing brace.
  std::optional<std::string> next_key() override {
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) fail("EOF while parsing an object");
    if (look() == '}') {
      if (frame.after_comma) fail("trailing comma");
      ++pos_;
      frames_.pop_back();
      return std::nullopt;
    }
    // After a member a comma is due. Consuming it sets after_comma and calls again, which goes one
    // level deep at most because this branch is then closed. The flag lets the second call tell
    // {"a":1,} (trailing comma) from {"a":1}.
    if (!frame.first && !frame.after_comma) {
      if (look() != ',') fail("expected `,` or `}`");
      ++pos_;
      frame.after_comma = true;
      return next_key();
    }
    if (look() != '"') fail("key must be a string");
    frame.first = false;
    frame.after_comma = false;
    std::string key = read_string();
    skip_ws();
    if (at_end()) fail("EOF while parsing an object");
    if (look() != ':') fail("expected `:`");
    ++pos_;
    return key;
  }

  void enter_array() override { open(); }

  // The array counterpart of next_key, with the same two flags. It does not look at the element
  // itself: for [,1] it returns true and the following peek fails with "expected value".
  bool more() override {
    Frame& frame = frames_.back();
    skip_ws();
    if (at_end()) fail("EOF while parsing a list");
    if (look() == ']') {
      if (frame.after_comma) fail("trailing comma");
      ++pos_;
      frames_.pop_back();
      return false;
    }
    if (!frame.first && !frame.after_comma) {
      if (look() != ',') fail("expected `,` or `]`");
      ++pos_;
      frame.after_comma = true;
      return more();
    }
    frame.first = false;
    frame.after_comma = false;
    return true;
  }

  // Numbers come back as int64, uint64 or double, strings decoded to UTF-8. The value must be a
  // scalar.
  json take_scalar() override {
    switch (peek()) {
      case JsonKind::String:
        return read_string();
      case JsonKind::Boolean:
        if (look() == 't') {
          literal("true");
          return true;
        }
        literal("false");
        return false;
      case JsonKind::Null:
        literal("null");
        return nullptr;
      case JsonKind::Integer:
      case JsonKind::Float:
        return read_number();
      default:
        // A mistake of the caller, not bad input, so this is not a JsonReadError and
        // check_json_text does not catch it.
        throw std::logic_error("take_scalar on a container");
    }
  }

  // Reads everything it passes, escapes and number ranges included, so skipped content is held to
  // the same rules as content that is kept. It calls itself for nested containers, and the depth
  // limit in open bounds that recursion.
  void skip() override {
    switch (peek()) {
      case JsonKind::Object:
        enter_object();
        while (next_key()) skip();
        return;
      case JsonKind::Array:
        enter_array();
        while (more()) skip();
        return;
      default:
        take_scalar();
    }
  }

  // Keys are handed out as they come, repeats included. The cursor does not compare them, so that
  // is up to the caller.
  bool sees_duplicates() const override { return true; }

  // The look() before failing counts the offending byte as read, so the reported column includes
  // it.
  void finish() override {
    skip_ws();
    if (!at_end()) {
      look();
      fail("trailing characters");
    }
  }

  std::string position() const override {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = std::min(seen_, s_.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format(" at line {} column {}", line, end - line_start);
  }

 private:
  // The place within one open container: first holds until a child has been announced, after_comma
  // from a consumed comma until the next child.
  struct Frame {
    bool first = true;
    bool after_comma = false;
  };

  // Reaching the end counts the whole text as read, so an EOF error points to the last byte.
  bool at_end() {
    if (pos_ < s_.size()) return false;
    seen_ = std::max(seen_, s_.size());
    return true;
  }
  // The byte at the read position, counted as read.
  unsigned char look() {
    seen_ = std::max(seen_, pos_ + 1);
    return static_cast<unsigned char>(s_[pos_]);
  }
  // The next byte of a token that must go on; EOF there is the given failure.
  unsigned char next_in(std::string_view eof_message) {
    if (at_end()) fail(eof_message);
    return look();
  }
  void skip_ws() {
    while (pos_ < s_.size() && is_ws(static_cast<unsigned char>(s_[pos_]))) {
      look();
      ++pos_;
    }
  }

  // Shared by objects and arrays: it consumes one byte without checking which bracket it is, so
  // the caller must have seen the right kind through peek. With 128 frames open, one more
  // container is refused.
  void open() {
    peek();
    if (frames_.size() >= kMaxDepth) {
      look();
      fail("recursion limit exceeded");
    }
    ++pos_;
    frames_.push_back({});
  }

  void literal(std::string_view word) {
    for (char expected : word) {
      if (next_in("EOF while parsing a value") != static_cast<unsigned char>(expected)) fail("expected ident");
      ++pos_;
    }
  }

  // Integer when written without fraction or exponent and within 64 bits, like the value parser.
  JsonKind number_kind() const {
    std::size_t i = pos_;
    const bool negative = s_[i] == '-';
    if (negative) ++i;
    std::size_t digits_start = i;
    while (i < s_.size() && is_digit(static_cast<unsigned char>(s_[i]))) ++i;
    // A point or exponent settles the kind even when what follows is malformed; read_number
    // reports that later. Nothing here goes through look(), so a caller that rejects the kind gets
    // the column of the number's first byte.
    if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return JsonKind::Float;
    const char* first = s_.data() + digits_start;
    const char* last = s_.data() + i;
    if (first == last) return JsonKind::Integer;  // malformed: read_number reports it
    // The sign has to be part of the conversion: -9223372036854775808 fits int64 while its digits
    // alone do not. One lower, or 18446744073709551616 without a sign, becomes Float.
    if (negative) {
      int64_t v = 0;
      std::string with_sign = "-" + std::string(first, last);
      auto r = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), v);
      return r.ec == std::errc() ? JsonKind::Integer : JsonKind::Float;
    }
    uint64_t v = 0;
    auto r = std::from_chars(first, last, v);
    return r.ec == std::errc() ? JsonKind::Integer : JsonKind::Float;
  }

  json read_number() {
    const std::size_t start = pos_;
    auto digit_run = [&] {
      std::size_t n = 0;
      while (pos_ < s_.size() && is_digit(static_cast<unsigned char>(s_[pos_]))) {
        look();
        ++pos_;
        ++n;
      }
      return n;
    };
    bool is_float = false;
    if (look() == '-') ++pos_;
    // A leading zero must stand alone: 0, -0 and 0.5 pass, 01 fails. A byte after the number that
    // does not belong to it is left for the next read.
    if (next_in("EOF while parsing a value") == '0') {
      ++pos_;
      if (pos_ < s_.size() && is_digit(static_cast<unsigned char>(s_[pos_]))) {
        look();
        fail("invalid number");
      }
    } else if (digit_run() == 0) {
      fail("invalid number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      look();
      ++pos_;
      is_float = true;
      // digit_run stops in front of a byte that is no digit without counting it, so it is looked
      // at before failing. "1." ends in the EOF message, "1.x" in "invalid number" at column 3.
      if (digit_run() == 0) {
        if (at_end()) fail("EOF while parsing a value");
        look();
        fail("invalid number");
      }
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      look();
      ++pos_;
      is_float = true;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
        look();
        ++pos_;
      }
      if (digit_run() == 0) {
        if (at_end()) fail("EOF while parsing a value");
        look();
        fail("invalid number");
      }
    }
    const std::string token(s_.substr(start, pos_ - start));
    if (!is_float) {
      if (token[0] == '-') {
        int64_t v = 0;
        auto r = std::from_chars(token.data(), token.data() + token.size(), v);
        if (r.ec == std::errc()) return v;
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(token.data(), token.data() + token.size(), v);
        if (r.ec == std::errc()) return v;
      }
    }
    // Reached by fractions, exponents and integers beyond 64 bits, the same cases number_kind
    // calls Float. The token is a std::string because strtod needs a terminated one. 1e400 turns
    // infinite and is refused.
    const double d = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(d)) fail("number out of range");
    return d;
  }

  // Reads exactly four hex digits, in either case, and leaves pos_ after them.
  uint32_t hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = next_in("EOF while parsing a string");
      uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        fail("invalid escape");
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  std::string read_string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      const unsigned char c = next_in("EOF while parsing a string");
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        const unsigned char e = next_in("EOF while parsing a string");
        ++pos_;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += char(e);
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (next_in("EOF while parsing a string") != '\\') fail("unexpected end of hex escape");
              ++pos_;
              if (next_in("EOF while parsing a string") != 'u') fail("unexpected end of hex escape");
              ++pos_;
              const uint32_t low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
              // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape");
        }
        continue;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c < 0x80) {
        out += char(c);
        ++pos_;
        continue;
      }
      // A UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
      std::size_t extra = 0;
      // The allowed range of the next continuation byte. Only the second byte of a sequence is
      // ever narrowed: E0 and F0 raise lo against overlong forms, ED lowers hi against surrogates,
      // F4 against values past U+10FFFF. The loop widens the range again after that byte.
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      } else {
        fail("invalid UTF-8");
      }
      out += char(c);
      ++pos_;
      for (std::size_t i = 0; i < extra; ++i) {
        const unsigned char t = next_in("EOF while parsing a string");
        if (t < lo || t > hi) fail("invalid UTF-8");
        lo = 0x80;
        hi = 0xBF;
        out += char(t);
        ++pos_;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;   // next byte to consume
  std::size_t seen_ = 0;  // bytes read, the one that revealed a fault included
  std::vector<Frame> frames_;
};

// Walks the value by pointer, without copying containers. cur_ is the value that would be read
// next, and reading does not move it; only next_key and more do.
class ValueCursor final : public JsonCursor {
 public:
  explicit ValueCursor(const json& value) : cur_(&value) {}

  JsonKind peek() override {
    switch (cur_->type()) {
      case json::value_t::object:
        return JsonKind::Object;
      case json::value_t::array:
        return JsonKind::Array;
      case json::value_t::string:
        return JsonKind::String;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
        return JsonKind::Integer;
      case json::value_t::number_float:
        return JsonKind::Float;
      case json::value_t::boolean:
        return JsonKind::Boolean;
      // Besides null, this takes in the library's binary and discarded types, which JSON text
      // cannot produce.
      default:
        return JsonKind::Null;
    }
  }
  void enter_object() override { frames_.push_back({cur_, cur_->begin()}); }
  std::optional<std::string> next_key() override {
    Frame& f = frames_.back();
    if (f.it == f.container->end()) {
      frames_.pop_back();
      return std::nullopt;
    }
    std::string key = f.it.key();
    // The iterator is advanced before the caller has used the value, so a value left untouched is
    // passed over by the next call. That is why skip has nothing to do.
    cur_ = &*f.it;
    ++f.it;
    return key;
  }
  void enter_array() override { frames_.push_back({cur_, cur_->begin()}); }
  bool more() override {
    Frame& f = frames_.back();
    if (f.it == f.container->end()) {
      frames_.pop_back();
      return false;
    }
    cur_ = &*f.it;
    ++f.it;
    return true;
  }
  json take_scalar() override { return *cur_; }
  void skip() override {}
  bool sees_duplicates() const override { return false; }
  void finish() override {}
  std::string position() const override { return {}; }

 private:
  struct Frame {
    const json* container;
    json::const_iterator it;
  };
  const json* cur_;
  std::vector<Frame> frames_;
};

}  // namespace

// The cursor keeps the view, not a copy, so the text must outlive it.
std::unique_ptr<JsonCursor> text_cursor(std::string_view text) { return std::make_unique<TextCursor>(text); }

std::unique_ptr<JsonCursor> value_cursor(const nlohmann::json& value) { return std::make_unique<ValueCursor>(value); }

std::optional<std::string> check_json_text(std::string_view text) {
  TextCursor cursor(text);
  try {
    cursor.skip();
    cursor.finish();
  } catch (const JsonReadError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace veltora::content_factory
