#pragma once
// Text of an HTTP body decoded to UTF-8 the way browsers decode it: a byte-order mark decides first
// (and is removed), then the charset the Content-Type names (WHATWG labels, so "gbk" and "gb2312"
// read as GB18030), else UTF-8. Invalid input becomes U+FFFD; for UTF-8 one per maximal ill-formed
// subsequence.

#include <string>
#include <string_view>

namespace veltora {

// The charset parameter of a Content-Type value, unquoted and ASCII lower-cased; empty when none.
std::string content_type_charset(std::string_view content_type);

std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace veltora
