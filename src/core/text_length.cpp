/*
 * Throws a Refusal for a text with too many characters.
 */
#include "core/text_length.h"

#include <fmt/format.h>

#include "core/refusal.h"
#include "core/unicode.h"

namespace veltora {

void check_text_length(std::string_view text, std::size_t max_chars, std::string_view what) {
  // A text has no more characters than bytes, so short ones skip the decoding.
  if (text.size() > max_chars && scalar_len(text) > max_chars) {
    throw Refusal(fmt::format("{}过长（最多 {} 个字符）", what, max_chars));
  }
}

}  // namespace veltora
