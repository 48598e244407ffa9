#include "projects/text_limits.h"

#include <fmt/format.h>

#include "core/refusal.h"
#include "core/unicode.h"

namespace veltora::projects {

void check_text_length(std::string_view text, std::size_t max_chars, std::string_view what) {
  if (text.size() > max_chars && scalar_len(text) > max_chars) {
    throw Refusal(fmt::format("{}过长（最多 {} 个字符）", what, max_chars));
  }
}

void check_name_chars(std::string_view text, std::string_view what) {
  if (auto c = hidden_name_char(text)) {
    throw Refusal(fmt::format("{}含有不可见字符 U+{:04X}（控制字符、零宽字符或文字方向控制符），请删除后重试", what,
                              static_cast<std::uint32_t>(*c)));
  }
}

void check_name_list_chars(const std::vector<std::string>& names, std::string_view what) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    check_name_chars(names[i], fmt::format("第 {} 个{}", i + 1, what));
  }
}

}  // namespace veltora::projects
