#pragma once
// The one length check of user texts: counted in Unicode scalar values, as the pages count them.

#include <cstddef>
#include <string_view>

namespace veltora {

// Refuses "<what>过长（最多 <max> 个字符）" when `text` has more scalar values.
void check_text_length(std::string_view text, std::size_t max_chars, std::string_view what);

}  // namespace veltora
