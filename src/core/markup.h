#pragma once
// Escaping for HTML and XML output: reports, charts, the site-audit and document exports.

#include <string>
#include <string_view>

namespace veltora {

// "&" first, then "<", ">" and the double quote: safe as element content and inside a
// double-quoted attribute value. The apostrophe and every other character pass unchanged, and an
// entity already in the text is escaped once more ("&lt;" becomes "&amp;lt;").
std::string xml_escape(std::string_view text);

// Appends xml_escape(text) to `out`.
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace veltora
