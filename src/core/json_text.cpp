#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora {

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The escapes the full writer uses: the short forms, else \u00xx in lower-case hex.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.substr(from, i - from));
    from = i + 1;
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
}

// Marks the first element of an encoded_json value; no result of ours holds a binary value otherwise.
constexpr std::uint64_t kEncodedJsonSubtype = 0x4A53;

}  // namespace

void append_json_string_body(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Where the replacement characters go is the full writer's business.
    const std::string quoted = dump_compact(nlohmann::json(std::string(text)));
    out.append(quoted, 1, quoted.size() - 2);
    return;
  }
  append_escaped(out, text);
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
