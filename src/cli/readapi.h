#pragma once
// The read operations shared by the MCP server's read tools and `cv`.

#include <string>

namespace veltora::cli {

// The project a call is about, as selected from its `project` argument.
struct ProjectRef {
  std::string id;
  std::string name;
  std::string brand_name;
};

}  // namespace veltora::cli
