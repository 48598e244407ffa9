#pragma once
// How deep a JSON text nests, counted on the text itself before anything is parsed.

#include <optional>
#include <string>
#include <string_view>

namespace veltora {

// When the JSON text is an object, the first member whose value nests arrays and objects more than
// `limit` levels deep (the value itself is level 1), by its key; when it is not an object and nests
// deeper than `limit` + 1 levels, the empty text; nullopt when nothing nests too deep. Brackets are
// counted outside strings in one pass and nothing is built, so a body of millions of brackets costs
// no memory. Exact for valid JSON; for invalid JSON a parser fails anyway. Never throws.
std::optional<std::string> member_nested_too_deep(std::string_view text, int limit) noexcept;

}  // namespace veltora
