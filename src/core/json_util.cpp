/*
 * Reads, checks and prints JSON around nlohmann::json, turning failures into an empty optional, a
 * null pointer, false or replacement text. Text goes through cheap scans before costly work:
 * parse_json_strict measures nesting before it lets parse_json build a value, and
 * parse_string_list tries a scan over views before a streaming reader. Two streaming readers judge
 * a text from parser events and stop it by returning false, so no document is built for them. The
 * small accessors then take typed values out of a parsed document, and some of them return
 * pointers or views into it. No state is shared between calls.
 */
#include "core/json_util.h"

#include "core/json_depth.h"

#include <nlohmann/json.hpp>

#include <set>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/unicode.h"

namespace veltora {
namespace {

// A template, so that json and ordered_json share one body and each keeps its own member order.
// The indent of -1 puts everything on one line, and the false leaves non-ASCII text unescaped.
// With the replace handler ill-formed UTF-8 becomes U+FFFD; the default handler would throw, and
// the catch would then reduce the whole value to "null".
template <typename Json>
std::string dump_with_replacement(const Json& value) noexcept {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    // Only allocation failure can get here.
    return "null";
  }
}

}  // namespace

std::string dump_compact(const nlohmann::json& value) noexcept { return dump_with_replacement(value); }
std::string dump_compact(const nlohmann::ordered_json& value) noexcept { return dump_with_replacement(value); }

// Scalars are shown with their value, containers by kind alone, so a message does not grow with
// the size of an array or object. A string is shown in full.
std::string describe_json_value(const nlohmann::json& v) {
  using nlohmann::json;
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // Parsed non-negative integers arrive as unsigned, so they need their own case:
    // 18446744073709551615 would not fit the signed read above.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float:
      // dump keeps the number recognisable as floating point: 1.0 prints as "1.0", where
      // std::to_string would give "1.000000".
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::optional<nlohmann::json> parse_json(std::string_view text) noexcept {
  try {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions switched off, a syntax error comes back as a discarded value, which must not
    // reach callers as if it were a document.
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    // Only allocation failure can get here.
    return std::nullopt;
  }
}

namespace {

// The deepest nesting of arrays and objects, counting brackets outside strings; stops early once
// past `limit`. Exact for every valid JSON text; for an invalid one the parser fails anyway.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character too, so the quote in "\"[" does not end the string and the
      // bracket after it is not counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The result is then limit + 1, not the true depth, which is enough for a comparison with
      // the limit.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

// Tracks the current top-level key while counting depth. With limit 2, {"a":[[[1]]]} reaches depth
// 4 at the third square bracket, which is past 2 + 1, so the result is "a"; {"a":[[1]]} stays at 3
// and passes.
std::optional<std::string> member_nested_too_deep(std::string_view text, int limit) noexcept {
  try {
    int depth = 0;
    bool top_is_object = false;
    bool expect_key = false;  // inside the top object, before a member's key
    std::string_view key;     // the raw text of the current member's key, between its quotes
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const size_t start = i + 1;
        // Leaves i on the closing quote, and the outer loop steps past it. In an unterminated
        // string that ends in a backslash i can land one past the end, hence the min below.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        // A string directly inside the top object is a key only at its start or after a comma;
        // expect_key keeps a string value such as "b" in {"a":"b"} from replacing the key.
        if (depth == 1 && top_is_object && expect_key) {
          key = text.substr(start, std::min(i, text.size()) - start);
          expect_key = false;
        }
      } else if (c == '[' || c == '{') {
        if (depth == 0 && c == '{') {
          top_is_object = true;
          expect_key = true;
        }
        // The outermost container takes one level of its own, so a member's value may use the
        // remaining `limit` levels.
        if (++depth > limit + 1) {
          if (!top_is_object) return std::string();
          if (key.find('\\') == std::string_view::npos) return std::string(key);
          // A key with escapes is decoded by parsing it as a small JSON string; if that fails, the
          // raw text still names the member.
          auto decoded = parse_json("\"" + std::string(key) + "\"");
          return decoded && decoded->is_string() ? decoded->get<std::string>() : std::string(key);
        }
      } else if (c == ']' || c == '}') {
        --depth;
      } else if (c == ',' && depth == 1) {
        expect_key = true;
      }
    }
    return std::nullopt;
  } catch (...) {
    // Only allocation failure can get here.
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parse_json_strict(std::string_view text, int max_depth) noexcept {
  // The reader would skip a byte-order mark silently; a protocol line must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Must come before the parse, so that a text nested too deeply is refused before any value is
  // built. With max_depth 2, [[1]] passes and [[[1]]] does not.
  if (nesting_depth(text, max_depth) > max_depth) return std::nullopt;
  return parse_json(text);
}

namespace {

// Collects the strings of a top-level array of strings and stops at anything else, without building
// a document (citation lists are read by the hundred thousand).
class StringListReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StringListReader(std::vector<std::string>& out) : out_(out) {}
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    // Depth 0 means the whole text is a bare string, which is not a list.
    if (depth_ != 1) return false;
    out_.push_back(std::move(value));
    return true;
  }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  // True for the outer array alone; a nested one raises the depth to 2 and ends the parse.
  bool start_array(std::size_t) override { return ++depth_ == 1; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::string>& out_;
  int depth_ = 0;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Accepts lists whose strings need no decoding, since a view can only show the bytes as they
// stand. The views point into `text`, which must outlive them. Items are appended, and after a
// false result `items` may hold those read before the refusal.
bool plain_string_list_views(std::string_view text, std::vector<std::string_view>& items) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && is_json_space(text[i])) ++i;
  };
  skip_space();
  if (i >= text.size() || text[i] != '[') return false;
  ++i;
  skip_space();
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    while (true) {
      // Also refuses a trailing comma: after the comma in ["a",] a quote must follow.
      if (i >= text.size() || text[i] != '"') return false;
      size_t start = ++i;
      while (i < text.size() && text[i] != '"') {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c < 0x20) return false;
        ++i;
      }
      if (i >= text.size()) return false;
      std::string_view item = text.substr(start, i - start);
      if (!is_valid_utf8(item)) return false;
      items.push_back(item);
      ++i;
      skip_space();
      if (i < text.size() && text[i] == ',') {
        ++i;
        skip_space();
        continue;
      }
      if (i < text.size() && text[i] == ']') {
        ++i;
        break;
      }
      return false;
    }
  }
  skip_space();
  return i == text.size();
}

namespace {

// Copies the views into owned strings after the whole text has been accepted, so a refusal leaves
// `items` untouched.
bool read_plain_string_list(std::string_view text, std::vector<std::string>& items) {
  std::vector<std::string_view> views;
  if (!plain_string_list_views(text, views)) return false;
  items.assign(views.begin(), views.end());
  return true;
}

}  // namespace

// False from the quick scan does not mean the text is invalid: ["a\nb"] with its escape is refused
// there and read by StringListReader, which decodes it. An empty list gives an empty vector, not
// nullopt.
std::optional<std::vector<std::string>> parse_string_list(std::string_view text) noexcept {
  try {
    std::vector<std::string> items;
    if (read_plain_string_list(text, items)) return items;
    items.clear();
    StringListReader reader(items);
    if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
    return items;
  } catch (...) {
    // Only allocation failure can get here.
    return std::nullopt;
  }
}

// The pointer leads into `value` and lasts no longer than that member does. A member that is
// present but null gives a pointer to a null value, not nullptr.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) noexcept {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<int64_t> json_i64(const nlohmann::json& value) noexcept {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // get_ref with the signed type would throw on them, ending the program in a noexcept function.
  // Floating-point numbers, even 1.0, give nullopt.
  if (value.is_number_unsigned()) {
    auto u = value.get_ref<const nlohmann::json::number_unsigned_t&>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get_ref<const nlohmann::json::number_integer_t&>();
  return std::nullopt;
}

std::optional<uint64_t> json_u64(const nlohmann::json& value) noexcept {
  if (value.is_number_unsigned()) return value.get_ref<const nlohmann::json::number_unsigned_t&>();
  // Values built in code (not parsed) hold small non-negative integers as signed.
  if (value.is_number_integer()) {
    auto i = value.get_ref<const nlohmann::json::number_integer_t&>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

// Accepts integers too, with the rounding of a double: 9007199254740993 becomes 9007199254740992.
std::optional<double> json_f64(const nlohmann::json& value) noexcept {
  double d = 0;
  if (value.is_number_unsigned()) {
    d = static_cast<double>(value.get_ref<const nlohmann::json::number_unsigned_t&>());
  } else if (value.is_number_integer()) {
    d = static_cast<double>(value.get_ref<const nlohmann::json::number_integer_t&>());
  } else if (value.is_number_float()) {
    d = value.get_ref<const nlohmann::json::number_float_t&>();
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The view points at the string held by `value`, so it must not be kept after that value changes
// or goes away.
std::optional<std::string_view> json_str(const nlohmann::json& value) noexcept {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

nlohmann::json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

namespace {

// Keeps the keys of every open object; stops the parse at the first key seen twice.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DuplicateFinder(int exempt_depth) : exempt_depth_(exempt_depth) {}
  // Tells a stop for a duplicate from a syntax error, since sax_parse returns false for both.
  bool found = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    // The depth counts open arrays and objects, so the keys of a top-level object are at 1 and
    // those in [{"a":1}] at 2. Objects nested inside an exempt one are still checked, and an
    // exempt_depth of 0 exempts none.
    if (static_cast<int>(open_.size()) == exempt_depth_) return true;
    if (!open_.back().insert(key).second) found = true;
    return !found;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int exempt_depth_;
  std::vector<std::set<std::string>> open_;  // arrays hold an unused entry so depths stay right
};

}  // namespace

// False does not vouch for the syntax: a malformed text also gives false unless a duplicate came
// before the error.
bool has_duplicate_member(std::string_view text, int exempt_depth) noexcept {
  try {
    DuplicateFinder finder(exempt_depth);
    nlohmann::json::sax_parse(text, &finder);
    return finder.found;
  } catch (...) {
    // Only allocation failure can get here.
    return false;
  }
}

}  // namespace veltora
