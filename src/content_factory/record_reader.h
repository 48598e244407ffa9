#pragma once
// Record reading over a JsonCursor, shared by the rule pack and the writing assets (include only from
// .cpp files of this room). A record is an object with exact keys (unknown keys skipped, a key twice
// refused, the first missing one in field order named) or an array of its values in field order
// (missing trailing values take their defaults, surplus values refused). Types are strict and null is
// accepted nowhere.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "content_factory/json_cursor.h"
#include "core/expected.h"
#include "core/json_util.h"

namespace veltora::content_factory::reading {

[[noreturn]] inline void invalid_type(JsonCursor& c, std::string_view expected) {
  std::string found;
  switch (c.peek()) {
    case JsonKind::Object:
      found = "map";
      break;
    case JsonKind::Array:
      found = "sequence";
      break;
    default:
      found = describe_json_value(c.take_scalar());
  }
  c.fail("invalid type: " + found + ", expected " + std::string(expected));
}

inline std::string read_text(JsonCursor& c) {
  if (c.peek() != JsonKind::String) invalid_type(c, "a string");
  return c.take_scalar().get<std::string>();
}

inline bool read_flag(JsonCursor& c) {
  if (c.peek() != JsonKind::Boolean) invalid_type(c, "a boolean");
  return c.take_scalar().get<bool>();
}

inline uint32_t read_u32(JsonCursor& c) {
  if (c.peek() != JsonKind::Integer) invalid_type(c, "u32");
  const nlohmann::json v = c.take_scalar();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 &&
      v.get<int64_t>() <= int64_t(std::numeric_limits<uint32_t>::max())) {
    return static_cast<uint32_t>(v.get<int64_t>());
  }
  c.fail("invalid value: " + describe_json_value(v) + ", expected u32");
}

template <class T, class ReadOne>
std::vector<T> read_list(JsonCursor& c, ReadOne read_one) {
  if (c.peek() != JsonKind::Array) invalid_type(c, "a sequence");
  std::vector<T> out;
  c.enter_array();
  while (c.more()) out.push_back(read_one(c));
  return out;
}

inline std::vector<std::string> read_texts(JsonCursor& c) { return read_list<std::string>(c, read_text); }

template <class T>
struct Field {
  std::string_view name;
  void (*read)(JsonCursor&, T&);
  bool has_default;  // the default is the member's initial value in T
};

template <class T, std::size_t N>
T read_record(JsonCursor& c, std::string_view record, const std::array<Field<T>, N>& fields) {
  T out{};
  const std::string expected = "struct " + std::string(record);
  const JsonKind kind = c.peek();
  if (kind == JsonKind::Object) {
    std::array<bool, N> seen{};
    c.enter_object();
    while (auto key = c.next_key()) {
      std::size_t i = 0;
      while (i < N && fields[i].name != *key) ++i;
      if (i == N) {
        c.skip();
        continue;
      }
      if (seen[i] && c.sees_duplicates()) c.fail("duplicate field `" + *key + "`");
      seen[i] = true;
      fields[i].read(c, out);
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && !fields[i].has_default) c.fail("missing field `" + std::string(fields[i].name) + "`");
    }
    return out;
  }
  if (kind == JsonKind::Array) {
    c.enter_array();
    std::size_t i = 0;
    for (; i < N; ++i) {
      if (!c.more()) break;
      fields[i].read(c, out);
    }
    if (i < N) {
      for (std::size_t j = i; j < N; ++j) {
        if (!fields[j].has_default) {
          c.fail("invalid length " + std::to_string(j) + ", expected " + expected + " with " + std::to_string(N) +
                 " elements");
        }
      }
      return out;
    }
    std::size_t total = N;
    while (c.more()) {
      c.skip();
      ++total;
    }
    if (total > N) {
      c.fail("invalid length " + std::to_string(total) + ", expected " + expected + " with " + std::to_string(N) +
             " elements");
    }
    return out;
  }
  invalid_type(c, expected);
}

// One whole document: a text (one value, nothing but white space after it) or a parsed value.
template <class T, class Read>
Expected<T, std::string> read_text_document(std::string_view text, Read read) {
  try {
    auto cursor = text_cursor(text);
    T out = read(*cursor);
    cursor->finish();
    return out;
  } catch (const JsonReadError& e) {
    return unexpected(std::string(e.what()));
  }
}

template <class T, class Read>
Expected<T, std::string> read_value_document(const nlohmann::json& value, Read read) {
  try {
    auto cursor = value_cursor(value);
    return read(*cursor);
  } catch (const JsonReadError& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace veltora::content_factory::reading
