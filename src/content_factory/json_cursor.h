#pragma once
// A forward-only cursor over one JSON document, for the record readers of rule packs and writing
// assets. Two sources share it: JSON text, read strictly (one value, duplicate keys visible, every
// error with its line and column), and an already parsed value (keys in ascending byte order, no
// positions). Errors are thrown as JsonReadError; the record readers turn them into returned texts.
//
// Positions: the line counts from 1; the column is the number of bytes read on that line when the
// fault was found, the byte that revealed it included (a byte-order mark fails at 1:1).

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltora::content_factory {

struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class JsonKind { Object, Array, String, Integer, Float, Boolean, Null };

class JsonCursor {
 public:
  virtual ~JsonCursor() = default;

  // The kind of the next value; nothing is consumed.
  virtual JsonKind peek() = 0;
  // Opens the object (the next value must be one); then next_key gives each key in turn and leaves the
  // cursor before its value, or nullopt once the closing brace is consumed.
  virtual void enter_object() = 0;
  virtual std::optional<std::string> next_key() = 0;
  // Opens the array; then more() is true before each element, false once the closing bracket is consumed.
  virtual void enter_array() = 0;
  virtual bool more() = 0;
  // Consumes a scalar (string, number, boolean or null) and returns it as a value.
  virtual nlohmann::json take_scalar() = 0;
  // Consumes the next value whatever it holds (checked for well-formedness).
  virtual void skip() = 0;
  // Text sources report duplicate keys; a parsed value cannot hold any.
  virtual bool sees_duplicates() const = 0;
  // Ends the document: after its one value only white space may follow ("trailing characters").
  virtual void finish() = 0;
  // Throws JsonReadError with the message and, for text, " at line {} column {}".
  [[noreturn]] void fail(std::string_view message) { throw JsonReadError(std::string(message) + position()); }

 protected:
  // " at line {} column {}" for text, empty for a parsed value.
  virtual std::string position() const = 0;
};

// Strict reader over JSON text (RFC 8259, UTF-8, nesting limited to 128 levels).
std::unique_ptr<JsonCursor> text_cursor(std::string_view text);
// Reader over a parsed value, which must outlive the cursor.
std::unique_ptr<JsonCursor> value_cursor(const nlohmann::json& value);

// Whether `text` is exactly one well-formed JSON value; nullopt when it is, else the error text.
std::optional<std::string> check_json_text(std::string_view text);

}  // namespace veltora::content_factory
