#pragma once
// Interim: the cited-URL scanner until the probe code provides the shared one.

#include <string>
#include <string_view>
#include <vector>

namespace veltora::analysis::text {

std::vector<std::string> cited_urls(std::string_view text);

}  // namespace veltora::analysis::text
