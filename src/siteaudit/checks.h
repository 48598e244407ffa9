#pragma once
// What the audit reads out of a page's HTML. HTML is examined by plain text search, never parsed,
// so the same page always gives the same text.

#include <string>
#include <string_view>

namespace veltora::siteaudit {

// Plain text of a page: script and style elements removed (each becomes one blank; an element
// without its end tag is left in place, as is everything after it), tags dropped (a lone "<"
// swallows the text up to the next ">"), runs of Unicode white space joined by one blank.
// Entities stay as written. Pure, linear in the input.
std::string html_to_text(std::string_view html);

}  // namespace veltora::siteaudit
