/*
 * Each typed reader walks its key path with read_at and converts the value it lands on, turning a
 * missing member or a wrong type into zero, an empty string or an empty array, so callers can
 * chain reads without checking for errors.
 */
#include "reports/read.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"

namespace veltora::reports {

using nlohmann::json;

const json* read_at(const json& doc, Path path) noexcept {
  const json* at = &doc;
  for (std::string_view key : path) {
    at = json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

double read_number(const json& doc, Path path) noexcept {
  const json* v = read_at(doc, path);
  return v ? json_f64(*v).value_or(0.0) : 0.0;
}

int64_t read_integer(const json& doc, Path path) noexcept {
  const json* v = read_at(doc, path);
  return v ? json_i64(*v).value_or(0) : 0;
}

std::string read_text(const json& doc, Path path) {
  const json* v = read_at(doc, path);
  if (v == nullptr) return {};
  return std::string(json_str(*v).value_or(std::string_view()));
}

const json& read_list(const json& doc, Path path) noexcept {
  // Allocated once and never freed, so a reference handed out earlier stays valid even while
  // static objects are destroyed at program exit.
  static const json* const kEmpty = new json(json::array());
  const json* v = read_at(doc, path);
  return v && v->is_array() ? *v : *kEmpty;
}

bool is_number_at(const json& doc, Path path) noexcept {
  const json* v = read_at(doc, path);
  return v && json_f64(*v).has_value();
}

bool is_text_at(const json& doc, Path path) noexcept {
  const json* v = read_at(doc, path);
  return v && v->is_string();
}

bool has_member(const json& doc, Path path) noexcept { return read_at(doc, path) != nullptr; }

}  // namespace veltora::reports
