#pragma once
// JSON helpers on nlohmann/json. Key order: `nlohmann::json` keeps object members in ascending
// byte order of their keys (what stored documents and most results want); use
// `nlohmann::ordered_json` only where a fixed, non-sorted member order is required.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

// Compact text (no spaces, no line breaks), non-ASCII unescaped, ill-formed UTF-8 replaced by
// U+FFFD, non-finite numbers as null. Never throws.
std::string dump_compact(const nlohmann::json& value) noexcept;
std::string dump_compact(const nlohmann::ordered_json& value) noexcept;

// Parses a whole JSON text; nullopt on any syntax error or trailing characters. Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text) noexcept;

// Parses one whole JSON text from outside (a protocol line, a stored document): nullopt on any
// syntax error, on anything but space, tab, CR or LF after the value, on a leading byte-order mark,
// and when arrays and objects nest deeper than `max_depth` (checked before anything is built, so a
// hostile line of brackets costs no memory). Never throws.
inline constexpr int kJsonMaxDepth = 127;
std::optional<nlohmann::json> parse_json_strict(std::string_view text, int max_depth = kJsonMaxDepth) noexcept;

// Whether an object in the JSON text names one key twice (a parsed value keeps only one of them,
// so it cannot tell). Objects at nesting depth `exempt_depth` (the outermost value is depth 1) are
// not checked. False for a text that does not parse. Never throws.
bool has_duplicate_member(std::string_view text, int exempt_depth = 0) noexcept;

// A JSON text that is an array of strings, as those strings; nullopt for any other text or when an
// element is not a string.
std::optional<std::vector<std::string>> parse_string_list(std::string_view text) noexcept;

// The common case of such a list, without copies: true with `items` viewing into `text` when every
// element is a plain string (no escapes, no control characters, valid UTF-8); false (and `items`
// unspecified) whenever parse_string_list is needed instead.
bool plain_string_list_views(std::string_view text, std::vector<std::string_view>& items);

// The member `key` of an object; nullptr when `value` is not an object or has no such member.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) noexcept;

// A JSON integer (written without fraction or exponent) that fits a signed 64-bit value; the
// reader keeps non-negative integers as unsigned, those above INT64_MAX give nullopt.
std::optional<int64_t> json_i64(const nlohmann::json& value) noexcept;

// A non-negative JSON integer (written without fraction or exponent), at most UINT64_MAX.
std::optional<uint64_t> json_u64(const nlohmann::json& value) noexcept;

// Any JSON number as a double (integers converted); nullopt for other types and non-finite values.
std::optional<double> json_f64(const nlohmann::json& value) noexcept;

// A JSON string's text; nullopt for other types.
std::optional<std::string_view> json_str(const nlohmann::json& value) noexcept;

// How a reader names a value it did not expect: `string "5"`, `integer `7``, `floating point `5.0``,
// `boolean `true``, `null`, `map`, `sequence`. One rendering for every "invalid type: {}, expected {}".
std::string describe_json_value(const nlohmann::json& value);

// The number itself when finite, else JSON null (so NaN and infinities never reach a writer).
nlohmann::json finite_or_null(double value);

}  // namespace veltora
