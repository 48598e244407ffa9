#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora {

void append_json_string(std::string& out, std::string_view text) {
  // Nearly every stored text needs no escape at all; the rest goes through the full writer.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') {
      out += dump_compact(nlohmann::json(std::string(text)));
      return;
    }
  }
  if (!is_valid_utf8(text)) {
    out += dump_compact(nlohmann::json(std::string(text)));
    return;
  }
  out += '"';
  out.append(text);
  out += '"';
}

}  // namespace veltora
