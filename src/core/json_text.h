#pragma once
// JSON text written straight into a string, for answers of thousands of rows where building the value
// first costs more than reading the rows. The bytes equal dump_compact's for the same value.
//
// A result that is already JSON text travels as `encoded_json(text)`: the text is moved into the value,
// never copied, and the answer writers (the bridge's router, the MCP server) send it as it stands.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace veltora {

// Appends `text` as a JSON string, quoted and escaped as dump_compact writes it (non-ASCII unescaped,
// ill-formed UTF-8 replaced by U+FFFD).
void append_json_string(std::string& out, std::string_view text);

// The same without the quotation marks: `text` as it stands inside a JSON string.
void append_json_string_body(std::string& out, std::string_view text);

void append_json_number(std::string& out, int64_t value);
void append_json_number(std::string& out, uint64_t value);

// Any value, as dump_compact writes it.
void append_json_value(std::string& out, const nlohmann::json& value);

// A JSON text (a cached document, a list written row by row) as a handler's result.
nlohmann::json encoded_json(std::string text);

// The text inside an encoded_json value; nullptr for every other value.
const std::string* encoded_json_text(const nlohmann::json& value);
std::string* encoded_json_text(nlohmann::json& value);

}  // namespace veltora
