#pragma once
// Unicode text helpers on UTF-8 strings. "Characters" here are Unicode scalar values, never bytes.
// Ill-formed UTF-8 is tolerated: each maximal ill-formed subsequence counts as one character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

// Removes leading and trailing characters with the White_Space property (tab, CR, LF, U+3000, ...).
std::string_view trim_ws(std::string_view text);

// The chunks between runs of White_Space characters; white space at either end yields no empty chunk.
std::vector<std::string_view> split_ws(std::string_view text);

// The parts between each `sep` (an ASCII byte), empty ones included: "a,,b" gives "a", "", "b".
std::vector<std::string_view> split_on(std::string_view text, char sep);

// Byte length of the White_Space character that starts at `pos`, 0 when the character there is no
// white space (or is ill-formed). ASCII bytes are answered without decoding.
size_t ws_len_at(std::string_view text, size_t pos);

// Number of Unicode scalar values.
size_t scalar_len(std::string_view text);

// Number of Unicode scalar values without the White_Space property.
size_t non_ws_len(std::string_view text);

// The first `count` scalar values (the whole text when it is shorter); never splits a character.
std::string_view take_scalars(std::string_view text, size_t count);

// The first `count` scalar values and "…" when the text is longer; the whole text otherwise.
std::string truncate_chars(std::string_view text, size_t count);

bool is_valid_utf8(std::string_view text);

// What a text may hold: one line (a name, a question) or several (a description, a footer).
enum class TextForm { OneLine, Lines };

// The first character that a text must not hold, if any. No text holds a control character (C0,
// DEL, C1 U+0080-U+009F), except the tab and line breaks (LF, CR) of a text of several lines. A
// one-line text also holds no bidi override or isolate (U+202A-U+202E, U+2066-U+2069) and no
// zero-width character (U+200B-U+200D, U+FEFF). Such a text shows other than it is stored, or never
// matches the text it is looked for in.
std::optional<char32_t> hidden_char(std::string_view text, TextForm form);

// The text with every ill-formed subsequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Full Unicode lower-casing, locale independent ("ΣΑΣ" -> "σας", "K" Kelvin sign -> "k").
std::string lower_full(std::string_view text);

}  // namespace veltora
