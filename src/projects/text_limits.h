#pragma once
// Upper bounds on the texts the pages edit. A page never sends more; a longer text comes from some
// other caller and is refused with a readable message instead of being stored.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_length.h"
#include "core/unicode.h"

namespace veltora::projects {

inline constexpr std::size_t kMaxNameChars = 200;          // project, brand, alias, competitor names
inline constexpr std::size_t kMaxAddressChars = 2048;      // web sites, webhook and mail addresses, hosts
inline constexpr std::size_t kMaxQuestionChars = 2000;     // one question of the pool
inline constexpr std::size_t kMaxLongTextChars = 20000;    // descriptions, footers
inline constexpr std::size_t kMaxListEntries = 200;        // aliases, competitors

// The one rule of the characters a text written by the page or an agent may hold (`hidden_char`):
// refuses a one-line text (project, brand, alias, competitor, group and white-label names, a
// question, a web site) that holds a control, zero-width or bidi character, and a text of several
// lines (a description, the white-label footer) that holds a control character other than tab, LF
// and CR, naming the field and the character.
void check_name_chars(std::string_view text, std::string_view what, TextForm form = TextForm::OneLine);

// One check per project field, called with the text as it will be stored by every path that writes
// it (the page's commands and the agents' tools alike).
void check_project_name(std::string_view name);
void check_brand_name(std::string_view brand_name);
void check_website(std::string_view website);
void check_description(std::string_view description);
// Aliases ("别名") or competitors ("竞品名"): how many, how long each, and no hidden characters
// (an entry is named by its place: "第 2 个别名…").
void check_name_list(const std::vector<std::string>& names, std::string_view what);

}  // namespace veltora::projects
