/*
 * Refuses texts that are too long or hold hidden characters by throwing a Refusal that names the
 * field. The field checks test length first, then pass the text to check_name_chars, allowing
 * several lines only for descriptions.
 */
#include "projects/text_limits.h"

#include <fmt/format.h>

#include "core/refusal.h"
#include "core/unicode.h"

namespace veltora::projects {

void check_name_chars(std::string_view text, std::string_view what, TextForm form) {
  if (auto c = hidden_char(text, form)) {
    // The code point is padded to at least four hex digits: a tab reads U+0009, a zero-width space
    // U+200B.
    throw Refusal(fmt::format("{}含有不可见字符 U+{:04X}（控制字符、零宽字符或文字方向控制符），请删除后重试", what,
                              static_cast<std::uint32_t>(*c)));
  }
}

void check_project_name(std::string_view name) {
  check_text_length(name, kMaxNameChars, "项目名");
  check_name_chars(name, "项目名");
}

void check_brand_name(std::string_view brand_name) {
  check_text_length(brand_name, kMaxNameChars, "品牌名");
  check_name_chars(brand_name, "品牌名");
}

void check_website(std::string_view website) {
  check_text_length(website, kMaxAddressChars, "官网地址");
  check_name_chars(website, "官网地址");
}

void check_description(std::string_view description) {
  check_text_length(description, kMaxLongTextChars, "业务描述");
  check_name_chars(description, "业务描述", TextForm::Lines);
}

void check_name_list(const std::vector<std::string>& names, std::string_view what) {
  if (names.size() > kMaxListEntries) throw Refusal(fmt::format("名称列表过长（最多 {} 个）", kMaxListEntries));
  for (const auto& name : names) check_text_length(name, kMaxNameChars, "名称");
  // Places are counted from 1 for the reader, so names[1] is reported as entry 2.
  for (std::size_t i = 0; i < names.size(); ++i) check_name_chars(names[i], fmt::format("第 {} 个{}", i + 1, what));
}

}  // namespace veltora::projects
