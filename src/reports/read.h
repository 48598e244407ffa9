#pragma once
// How the whole report subsystem reads the metrics and source-map documents: leniently, never
// failing. A path names nested members; a missing member or a non-object on the way is absent.
//   number  any JSON number as a double, else 0
//   integer a JSON integer that fits int64 (3.0, values above INT64_MAX, other types: 0)
//   text    a JSON string, else ""
//   list    a JSON array, else the empty list

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace veltora::reports {

using Path = std::initializer_list<std::string_view>;

// The value at `path` below `doc` (the empty path is `doc` itself); nullptr when absent.
const nlohmann::json* read_at(const nlohmann::json& doc, Path path) noexcept;

double read_number(const nlohmann::json& doc, Path path = {}) noexcept;
int64_t read_integer(const nlohmann::json& doc, Path path = {}) noexcept;
std::string read_text(const nlohmann::json& doc, Path path = {});
// An array, or a shared empty array; visit every element, objects or not.
const nlohmann::json& read_list(const nlohmann::json& doc, Path path = {}) noexcept;

// True when the value at `path` is a JSON number (a finite one; parsed documents hold no other).
bool is_number_at(const nlohmann::json& doc, Path path) noexcept;
bool is_text_at(const nlohmann::json& doc, Path path) noexcept;
// True when `path` names a member, whatever its value (null included).
bool has_member(const nlohmann::json& doc, Path path) noexcept;

}  // namespace veltora::reports
