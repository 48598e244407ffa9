#pragma once
// Reading a tool's `arguments` value, and the shapes every read answer shares. An arguments value
// that is not an object has no members; a member of the wrong JSON type counts as absent. None of
// these can fail.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/readapi.h"

namespace veltora::cli {

// A text member trimmed of Unicode white space; absent when missing, not a text, or blank.
std::optional<std::string> arg_string(const nlohmann::json& arguments, std::string_view key);

// The text elements of an array member, in order and unchanged (empty texts kept, other elements
// skipped); absent when missing, not an array, or holding no text.
std::optional<std::vector<std::string>> arg_string_list(const nlohmann::json& arguments, std::string_view key);

// A member the reader holds as an unsigned integer, bounded to 1..365; `fallback` unchanged for
// anything else (negative, 7.0, 3e1, "7", past 2^64, missing).
std::uint32_t arg_clamped_int(const nlohmann::json& arguments, std::string_view key, std::uint32_t fallback);

// A text member unchanged (not trimmed; the empty text counts).
std::optional<std::string> arg_text(const nlohmann::json& arguments, std::string_view key);

// A boolean member.
std::optional<bool> arg_bool(const nlohmann::json& arguments, std::string_view key);

// {brandName, id, name}.
nlohmann::json project_json(const ProjectRef& project);

// The answer with the member `project` added; an answer that has its own `project` keeps it.
nlohmann::json with_project_field(nlohmann::json answer, const ProjectRef& project);

// A stored JSON text read back: one document, at most 127 levels deep. Absent text or one that
// does not read gives null (parse_cached_json) or nullopt (the _opt form; the literal null is a
// present null).
nlohmann::json parse_cached_json(const std::optional<std::string>& text);
std::optional<nlohmann::json> parse_cached_json_opt(const std::optional<std::string>& text);

}  // namespace veltora::cli
