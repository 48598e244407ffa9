#pragma once
// JSON text written straight into a string, for answers of thousands of rows where building the value
// first costs more than reading the rows. The bytes equal dump_compact's for the same value.

#include <string>
#include <string_view>

namespace veltora {

// Appends `text` as a JSON string, quoted and escaped as dump_compact writes it (non-ASCII unescaped,
// ill-formed UTF-8 replaced by U+FFFD).
void append_json_string(std::string& out, std::string_view text);

}  // namespace veltora
