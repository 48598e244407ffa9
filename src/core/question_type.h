#pragma once
// The stored words for a question's type and group, whatever wording the user, a file or a model used.

#include <string>
#include <string_view>

namespace veltora {

// "category" for 品类 / 品类词 / category, "competitor" for 竞品 / 竞品语境 / competitor (exact,
// case-sensitive, after trimming white space), "brand" for anything else, the empty text included.
const char* normalize_question_type(std::string_view text);

// The ungrouped bucket: never a row of question_groups, shown as 「未分组」.
inline constexpr const char* kUngroupedGroup = "general";

// Trimmed; "general" when empty or exactly "未分组"; else the first 24 characters (not trimmed again).
std::string normalize_group_name(std::string_view text);

}  // namespace veltora
