/*
 * Reads typed values out of a tool call's JSON arguments and shapes JSON for the answers. The
 * readers do not fail on a missing member or a wrong type: they return nullopt, or the fallback
 * for counts, so the caller decides what absence means.
 */
#include "cli/read_args.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::cli {

using nlohmann::json;

// Blank text counts as absent. The trimmed view points into `arguments`, so the result is copied
// out of it.
std::optional<std::string> arg_string(const json& arguments, std::string_view key) {
  const json* member = json_member(arguments, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  std::string_view trimmed = trim_ws(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Elements that are not strings are skipped, and the rest are kept untrimmed: ["a", 3, ""] gives
// "a" and "". A list left with nothing counts as absent.
std::optional<std::vector<std::string>> arg_string_list(const json& arguments, std::string_view key) {
  const json* member = json_member(arguments, key);
  if (member == nullptr || !member->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& element : *member) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  if (texts.empty()) return std::nullopt;
  return texts;
}

std::uint32_t arg_clamped_int(const json& arguments, std::string_view key, std::uint32_t fallback) {
  const json* member = json_member(arguments, key);
  // Only what the reader keeps as an unsigned integer: -1, 7.0, 3e1 and "7" are not counts.
  if (member == nullptr || !member->is_number_unsigned()) return fallback;
  auto value = member->get<std::uint64_t>();
  if (value == 0) return 1;
  // Compared before the narrowing cast, so 4294967297 gives 365 instead of wrapping to 1. The
  // fallback is returned without this clamping.
  return value >= 365 ? 365 : static_cast<std::uint32_t>(value);
}

// Unlike arg_string, keeps whitespace and returns an empty string as a value.
std::optional<std::string> arg_text(const json& arguments, std::string_view key) {
  const json* member = json_member(arguments, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<bool> arg_bool(const json& arguments, std::string_view key) {
  const json* member = json_member(arguments, key);
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

json project_json(const ProjectRef& project) {
  return {{"brandName", project.brand_name}, {"id", project.id}, {"name", project.name}};
}

// A "project" member already in the answer wins, and an answer that is not an object passes
// through unchanged.
json with_project_field(json answer, const ProjectRef& project) {
  if (!answer.is_object()) return answer;
  if (!answer.contains("project")) answer["project"] = project_json(project);
  return answer;
}

// Gives JSON null when there is no text or no parsed value; use parse_cached_json_opt to tell that
// from a stored null.
json parse_cached_json(const std::optional<std::string>& text) {
  return parse_cached_json_opt(text).value_or(json());
}

std::optional<json> parse_cached_json_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_json_strict(*text);
}

}  // namespace veltora::cli
