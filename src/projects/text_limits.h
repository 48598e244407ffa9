#pragma once
// Upper bounds on the texts the pages edit. A page never sends more; a longer text comes from some
// other caller and is refused with a readable message instead of being stored.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::projects {

inline constexpr std::size_t kMaxNameChars = 200;          // project, brand, alias, competitor names
inline constexpr std::size_t kMaxAddressChars = 2048;      // web sites, webhook and mail addresses, hosts
inline constexpr std::size_t kMaxQuestionChars = 2000;     // one question of the pool
inline constexpr std::size_t kMaxLongTextChars = 20000;    // descriptions, footers
inline constexpr std::size_t kMaxListEntries = 200;        // aliases, competitors

// Refuses "<what>过长（最多 <max> 个字符）" when `text` has more scalar values.
void check_text_length(std::string_view text, std::size_t max_chars, std::string_view what);

// Refuses a one-line name (project, brand, alias, competitor, group, white-label name) that holds a
// control, zero-width or bidi character (`hidden_name_char`), naming the field and the character.
void check_name_chars(std::string_view text, std::string_view what);

// The same for every entry of a list of names (aliases, competitors), each named by its place:
// "第 2 个别名…".
void check_name_list_chars(const std::vector<std::string>& names, std::string_view what);

}  // namespace veltora::projects
