#include "cli/tool_catalog.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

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

}  // namespace

json build_tool_list() { return catalogue(); }

std::optional<std::vector<std::string>> declared_arguments(std::string_view tool) {
  for (const json& entry : catalogue().at("tools")) {
    if (entry.at("name").get_ref<const std::string&>() != tool) continue;
    std::vector<std::string> names;
    const json& properties = entry.at("inputSchema").at("properties");
    for (auto member = properties.begin(); member != properties.end(); ++member) names.push_back(member.key());
    return names;
  }
  return std::nullopt;
}

std::vector<std::string> tool_names() {
  std::vector<std::string> names;
  for (const json& tool : catalogue().at("tools")) names.push_back(tool.at("name").get<std::string>());
  return names;
}

}  // namespace veltora::cli
