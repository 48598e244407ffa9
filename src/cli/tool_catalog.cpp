#include "cli/tool_catalog.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "platforms/catalog.h"

namespace veltora::cli {

extern const unsigned char kToolCatalogJson[];
extern const std::size_t kToolCatalogJsonSize;

namespace {

using nlohmann::json;

// The data file lists per tool its own arguments and whether it takes the shared `project`
// property; the schema the agent sees is built from that once.
json build_once() {
  std::string_view text(reinterpret_cast<const char*>(kToolCatalogJson), kToolCatalogJsonSize);
  json data = json::parse(text);  // compiled-in data: a syntax error is a build fault
  const json& project_property = data.at("projectProperty");
  json tools = json::array();
  for (const json& entry : data.at("tools")) {
    json properties = entry.at("arguments");
    if (entry.at("project").get<bool>()) properties["project"] = project_property;
    tools.push_back({
        {"name", entry.at("name")},
        {"description", entry.at("description")},
        {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", entry.at("required")}}},
    });
  }
  return {{"tools", std::move(tools)}};
}

const json& catalogue() {
  static const json built = build_once();
  return built;
}

const json* tool_entry(std::string_view tool) {
  for (const json& entry : catalogue().at("tools")) {
    if (entry.at("name").get_ref<const std::string&>() == tool) return &entry;
  }
  return nullptr;
}

// What a value is, for the refusal: its kind and, for a scalar, the value itself (texts cut short).
std::string received(const json& value) {
  switch (value.type()) {
    case json::value_t::string: {
      const json shown = truncate_chars(value.get_ref<const std::string&>(), 40);
      return "文本 " + shown.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    case json::value_t::boolean: return "布尔值 " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "整数 " + value.dump();
    case json::value_t::number_float: return "小数 " + value.dump();
    case json::value_t::array: return "数组";
    case json::value_t::object: return "对象";
    default: return "空值 null";
  }
}

// An integer as a signed value; one beyond the signed range reads as the largest.
std::int64_t as_int64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// The bounds the catalogue states only in its description texts, checked here with the declared
// type: a sample count is no negative number, and a platform is one of the platform catalogue.
json checked_schema(std::string_view tool, std::string_view key, json schema) {
  if (tool != "start_probe") return schema;
  if (key == "sampleCount") schema["minimum"] = 0;
  if (key == "platformIds") {
    json ids = json::array();
    for (const platforms::PlatformSpec& platform : platforms::platform_catalog()) ids.push_back(std::string(platform.id));
    schema["items"]["enum"] = std::move(ids);
  }
  return schema;
}

// What a checked schema takes, in the words of the refusal.
std::string takes(const json& schema) {
  const std::string& type = schema.at("type").get_ref<const std::string&>();
  std::string words;
  if (type == "string") words = "文本";
  if (type == "boolean") words = "布尔值 true 或 false";
  if (type == "integer") {
    words = "整数";
    if (schema.contains("minimum")) words += fmt::format("（不小于 {}）", schema.at("minimum").dump());
  }
  if (type == "array") return "数组，每项为" + takes(schema.at("items"));
  if (schema.contains("enum")) {
    std::vector<std::string> names;
    for (const json& option : schema.at("enum")) names.push_back(option.get<std::string>());
    words += fmt::format("（{} 之一）", fmt::join(names, "、"));
  }
  return words;
}

bool fits(const json& value, const json& schema) {
  const std::string& type = schema.at("type").get_ref<const std::string&>();
  if (type == "string" && !value.is_string()) return false;
  if (type == "boolean" && !value.is_boolean()) return false;
  if (type == "integer") {
    if (!value.is_number_integer()) return false;
    if (schema.contains("minimum") && as_int64(value) < as_int64(schema.at("minimum"))) return false;
  }
  if (schema.contains("enum")) {
    const json& options = schema.at("enum");
    if (std::find(options.begin(), options.end(), value) == options.end()) return false;
  }
  return true;
}

// The refusal of one declared argument's value, or nullopt when it fits. An empty list fits: it
// reads as no list, as one without any text would.
std::optional<std::string> value_refusal(std::string_view tool, const std::string& key, const json& value,
                                         const json& declared) {
  const json schema = checked_schema(tool, key, declared);
  auto refuse = [&](const std::string& what_came) {
    return fmt::format("{} 的参数「{}」须为{}，收到{}", tool, key, takes(schema), what_came);
  };
  if (schema.at("type") != "array") {
    if (fits(value, schema)) return std::nullopt;
    return refuse(received(value));
  }
  if (!value.is_array()) return refuse(received(value));
  const json& items = schema.at("items");
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!fits(value[i], items)) return refuse(fmt::format("第 {} 项为{}", i + 1, received(value[i])));
  }
  return std::nullopt;
}

}  // namespace

json build_tool_list() { return catalogue(); }

std::optional<std::vector<std::string>> declared_arguments(std::string_view tool) {
  const json* entry = tool_entry(tool);
  if (entry == nullptr) return std::nullopt;
  std::vector<std::string> names;
  const json& properties = entry->at("inputSchema").at("properties");
  for (auto member = properties.begin(); member != properties.end(); ++member) names.push_back(member.key());
  return names;
}

std::optional<std::string> argument_refusal(std::string_view tool, const json& arguments) {
  const json* entry = tool_entry(tool);
  if (entry == nullptr || arguments.is_null()) return std::nullopt;
  if (!arguments.is_object()) return fmt::format("{} 的参数须为 JSON 对象，收到{}", tool, received(arguments));
  const json& properties = entry->at("inputSchema").at("properties");
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    const std::string& key = member.key();
    if (key == "_meta") continue;  // the protocol's own metadata, never a tool argument
    auto declared = properties.find(key);
    if (declared == properties.end()) {
      if (key == "project") continue;  // selects nothing here: ignored
      if (properties.empty()) return fmt::format("{} 不接受参数「{}」（它没有参数）", tool, key);
      std::vector<std::string> names;
      for (auto name = properties.begin(); name != properties.end(); ++name) names.push_back(name.key());
      return fmt::format("{} 不接受参数「{}」；可用参数：{}", tool, key, fmt::join(names, "、"));
    }
    if (member->is_null()) continue;
    if (auto refusal = value_refusal(tool, key, *member, *declared)) return refusal;
  }
  return std::nullopt;
}

std::vector<std::string> tool_names() {
  std::vector<std::string> names;
  for (const json& tool : catalogue().at("tools")) names.push_back(tool.at("name").get<std::string>());
  return names;
}

}  // namespace veltora::cli
