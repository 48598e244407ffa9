#include "traffic/whole_read.h"

#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <regex>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/text_keys.h"

namespace veltora::traffic {

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr size_t kSmallValue = 64 << 10;
constexpr size_t kMaxKey = 4096;
constexpr int kMaxDepth = 127;
constexpr size_t kDecodeChunk = 1 << 20;  // a multiple of 4

// Buffered pread over a file from a given offset.
class Reader {
 public:
  Reader(int fd, uint64_t offset) : fd_(fd), base_(offset), buf_(kReadChunk) {}

  int peek() {
    if (i_ == n_ && !refill()) return -1;
    return static_cast<unsigned char>(buf_[i_]);
  }
  int get() {
    const int c = peek();
    if (c >= 0) ++i_;
    return c;
  }
  uint64_t offset() const { return base_ + i_; }
  bool failed() const { return failed_; }

 private:
  bool refill() {
    base_ += n_;
    i_ = 0;
    n_ = 0;
    for (;;) {
      const ssize_t got = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(base_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed_ = true;
      n_ = got > 0 ? static_cast<size_t>(got) : 0;
      return n_ > 0;
    }
  }

  int fd_;
  uint64_t base_;
  std::vector<char> buf_;
  size_t i_ = 0;
  size_t n_ = 0;
  bool failed_ = false;
};

bool base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_ws(Reader& in) {
  while (is_ws(in.peek())) in.get();
}

// Appends to `raw` while it stays small; `kept` turns false once it does not.
struct Capture {
  std::string raw;
  bool kept = true;
  void add(int c) {
    if (!kept) return;
    if (raw.size() >= kSmallValue) {
      kept = false;
      raw.clear();
      return;
    }
    raw += static_cast<char>(c);
  }
};

// The rest of a string after its opening quote, raw (escapes kept); false at a control byte or EOF.
bool skip_string(Reader& in, Capture& out) {
  for (;;) {
    const int c = in.get();
    if (c < 0 || c < 0x20) return false;
    out.add(c);
    if (c == '"') return true;
    if (c == '\\') {
      const int e = in.get();
      if (e < 0) return false;
      out.add(e);
    }
  }
}

// One value, structurally: strings, nested arrays and objects, and literal runs.
bool skip_value(Reader& in, Capture& out) {
  int depth = 0;
  for (;;) {
    skip_ws(in);
    const int c = in.get();
    if (c < 0) return false;
    out.add(c);
    if (c == '"') {
      if (!skip_string(in, out)) return false;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return false;
      continue;
    } else if (c == '}' || c == ']') {
      if (--depth < 0) return false;
    } else if (c == ',' || c == ':') {
      if (depth == 0) return false;
      continue;
    } else {
      while (true) {
        const int d = in.peek();
        if (d < 0 || is_ws(d) || d == ',' || d == '}' || d == ']' || d == ':') break;
        out.add(in.get());
      }
    }
    if (depth == 0) return true;
  }
}

// A member name, decoded by the JSON reader itself.
std::optional<std::string> read_key(Reader& in) {
  Capture raw;
  raw.add('"');
  if (!skip_string(in, raw) || !raw.kept || raw.raw.size() > kMaxKey) return std::nullopt;
  try {
    nlohmann::json key = nlohmann::json::parse(raw.raw);
    if (!key.is_string()) return std::nullopt;
    return key.get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// "Invalid byte 32, offset 4." with the offset moved by `base`.
std::string shifted_error(const std::string& message, uint64_t base) {
  static const std::regex kOffset(R"(offset (\d+)\.)");
  std::smatch m;
  if (base == 0 || !std::regex_search(message, m, kOffset)) return message;
  return m.prefix().str() + "offset " + std::to_string(std::stoull(m[1].str()) + base) + "." + m.suffix().str();
}

// The next character of a string's text, its escapes resolved to the character they stand for (a
// \u escape beyond ASCII to a byte no Base64 text holds).
int next_unescaped(Reader& in, bool escaped) {
  int c = in.get();
  if (c < 0 || !escaped || c != '\\') return c;
  const int e = in.get();
  switch (e) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'u': {
      int value = 0;
      for (int k = 0; k < 4; ++k) {
        const int h = hex_digit_value(static_cast<char>(in.get()));
        value = h < 0 ? 0x10000 : value * 16 + h;
      }
      return value < 0x80 ? value : 0xFF;
    }
    default: return e;  // '"', '\\', '/'
  }
}

// The number of characters of the text and its last one.
std::pair<uint64_t, char> unescaped_length(int fd, const StringSpan& span) {
  if (!span.escaped) {
    char last = 0;
    if (span.end > span.begin && ::pread(fd, &last, 1, static_cast<off_t>(span.end - 1)) != 1) last = 0;
    return {span.end - span.begin, last};
  }
  Reader in(fd, span.begin);
  uint64_t count = 0;
  int last = 0;
  while (in.offset() < span.end) {
    const int c = next_unescaped(in, true);
    if (c < 0) break;
    last = c;
    ++count;
  }
  return {count, static_cast<char>(last)};
}

}  // namespace

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

std::optional<ScannedObject> scan_json_object(int fd, const std::map<std::string, bool>& watched_names) {
  Reader in(fd, 0);
  ScannedObject out;
  out.small_members = "{";
  bool first = true;
  skip_ws(in);
  if (in.get() != '{') return std::nullopt;
  skip_ws(in);
  if (in.peek() == '}') {
    in.get();
  } else {
    for (;;) {
      if (in.get() != '"') return std::nullopt;
      std::optional<std::string> key = read_key(in);
      if (!key) return std::nullopt;
      skip_ws(in);
      if (in.get() != ':') return std::nullopt;
      skip_ws(in);
      const bool watched = watched_names.contains(*key);
      std::string value_text;
      if (watched && in.peek() == '"') {
        in.get();
        StringSpan span{in.offset(), 0, false};
        for (;;) {
          const int c = in.get();
          if (c < 0 || c < 0x20) return std::nullopt;
          if (c == '"') break;
          if (c == '\\') {
            span.escaped = true;
            if (in.get() < 0) return std::nullopt;
          }
        }
        span.end = in.offset() - 1;
        out.watched[*key] = span;
        value_text = "\"\"";
      } else {
        Capture value;
        if (!skip_value(in, value)) return std::nullopt;
        if (watched) out.watched[*key] = std::nullopt;
        if (value.kept) value_text = std::move(value.raw);
      }
      if (!value_text.empty()) {
        if (!first) out.small_members += ',';
        first = false;
        out.small_members += nlohmann::json(*key).dump() + ":" + value_text;
      }
      skip_ws(in);
      const int c = in.get();
      if (c == '}') break;
      if (c != ',') return std::nullopt;
      skip_ws(in);
    }
  }
  skip_ws(in);
  if (in.peek() >= 0 || in.failed()) return std::nullopt;
  out.small_members += '}';
  return out;
}

DecodeOutcome decode_base64_span(int in_fd, const StringSpan& span, int out_fd) {
  DecodeOutcome outcome;
  // The whole text's length decides first, as it does for decoding the whole text at once: a length that
  // leaves a lone symbol is reported before any byte is looked at.
  const auto [length, last] = unescaped_length(in_fd, span);
  if (length % 8 == 1 || length % 8 == 5) {
    try {
      // A text of the same length modulo 8 that ends in the same character.
      base64_decode(std::string(length % 8 - 1, 'A') + std::string(1, last));
    } catch (const Base64Error& e) {
      outcome.decode_error = shifted_error(e.what(), length - length % 8);
    }
    return outcome;
  }
  Reader in(in_fd, span.begin);
  std::string pending;
  pending.reserve(kDecodeChunk + 8);
  uint64_t decoded_chars = 0;  // characters of the text already decoded
  auto flush = [&](bool last) -> bool {
    size_t take = last ? pending.size() : pending.size() / 4 * 4;
    // Padding may only end the whole text: before a chunk that is not the last one, the symbols up
    // to its first "=" are checked, then the "=" itself is the fault, as decoding the whole text at once says.
    size_t pad = last ? std::string::npos : pending.find('=');
    if (pad != std::string::npos && pad < take) take = pad / 4 * 4;
    else pad = std::string::npos;
    const std::string_view chunk(pending.data(), take);
    std::vector<uint8_t> bytes;
    try {
      bytes = base64_decode(chunk);
    } catch (const Base64Error& e) {
      outcome.decode_error = shifted_error(e.what(), decoded_chars);
      return false;
    }
    if (!write_all(out_fd, reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
      outcome.write_errno = errno;
      return false;
    }
    outcome.bytes += bytes.size();
    if (pad != std::string::npos) {
      size_t at = take;
      while (at < pad && base64_symbol(pending[at])) ++at;
      outcome.decode_error = fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned char>(pending[at]),
                                         decoded_chars + at);
      return false;
    }
    decoded_chars += take;
    pending.erase(0, take);
    return true;
  };
  while (in.offset() < span.end) {
    const int c = next_unescaped(in, span.escaped);
    if (c < 0) {
      outcome.decode_error = "Invalid padding";
      return outcome;
    }
    pending += static_cast<char>(c);
    if (pending.size() >= kDecodeChunk && !flush(false)) return outcome;
  }
  flush(true);
  return outcome;
}

}  // namespace veltora::traffic
