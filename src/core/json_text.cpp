#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

#include "core/json_util.h"

namespace veltora {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  auto tail = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return tail(1) ? 2 : 0;
  if (c < 0xF0) {
    if (left < 2) return 0;
    const bool second = c == 0xE0 ? p[1] >= 0xA0 && p[1] <= 0xBF : c == 0xED ? p[1] >= 0x80 && p[1] <= 0x9F : tail(1);
    return second && tail(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (left < 2) return 0;
    const bool second = c == 0xF0 ? p[1] >= 0x90 && p[1] <= 0xBF : c == 0xF4 ? p[1] >= 0x80 && p[1] <= 0x8F : tail(1);
    return second && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// `text` escaped as the full writer escapes it (the short forms, else \u00xx in lower-case hex), in
// one pass that also checks the encoding; false, with `out` as it was, for ill-formed UTF-8.
bool append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t mark = out.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t from = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const std::size_t length = sequence_length(bytes + i, n - i);
      if (length == 0) {
        out.resize(mark);
        return false;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(from, i - from));
    from = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(code, sizeof code);
      }
    }
  }
  out.append(text.substr(from));
  return true;
}

// Marks the first element of an encoded_json value; no result of ours holds a binary value otherwise.
constexpr std::uint64_t kEncodedJsonSubtype = 0x4A53;

}  // namespace

void append_json_string_body(std::string& out, std::string_view text) {
  if (append_escaped(out, text)) return;
  // Where the replacement characters go is the full writer's business.
  const std::string quoted = dump_compact(nlohmann::json(std::string(text)));
  out.append(quoted, 1, quoted.size() - 2);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_string_body(out, text);
  out += '"';
}

void append_json_number(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_json_number(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_json_value(std::string& out, const nlohmann::json& value) { out += dump_compact(value); }

nlohmann::json encoded_json(std::string text) {
  nlohmann::json value = nlohmann::json::array();
  value.push_back(nlohmann::json::binary(std::vector<std::uint8_t>(), kEncodedJsonSubtype));
  value.push_back(nlohmann::json(std::move(text)));
  return value;
}

const std::string* encoded_json_text(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != 2) return nullptr;
  const nlohmann::json& mark = value[0];
  if (!mark.is_binary() || !mark.get_binary().has_subtype() || mark.get_binary().subtype() != kEncodedJsonSubtype) {
    return nullptr;
  }
  return value[1].is_string() ? &value[1].get_ref<const std::string&>() : nullptr;
}

std::string* encoded_json_text(nlohmann::json& value) {
  return const_cast<std::string*>(encoded_json_text(static_cast<const nlohmann::json&>(value)));
}

}  // namespace veltora
