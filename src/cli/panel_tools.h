#pragma once
// The MCP tools of the server control panel: listing its log files and testing the connection (read
// tools), pulling one log and saving the settings (write tools on the read-write pool). The read
// tools reach the stored panel address only. While the write switch is on they go through the
// read-write pool, so a first connection pins the certificate key and a test reaches the connection
// log; with it off they write nothing and do not connect where a key would have to be pinned.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::cli {

struct DatabaseContext;
struct ProjectRef;

// {"count", "files" (newest first, at most 3000, each classified), "project"}.
Expected<nlohmann::json, std::string> list_bt_logs_tool(DatabaseContext& context, const ProjectRef& project);

// {"files", "ok", "sample", "variant"}. A `url` other than the stored address is refused unsent.
Expected<nlohmann::json, std::string> test_bt_panel_tool(DatabaseContext& context, const std::optional<std::string>& url,
                                                         const std::optional<std::string>& key,
                                                         std::optional<bool> insecure);

Expected<nlohmann::json, std::string> pull_bt_log_tool(DatabaseContext& context, const ProjectRef& project,
                                                       std::string_view remote_name);

// {"hasKey", "saved"}; a new address for a stored key needs a new key, else nothing is written.
Expected<nlohmann::json, std::string> save_bt_panel_config_tool(DatabaseContext& context, std::string_view url,
                                                                const std::optional<std::string>& key,
                                                                std::optional<bool> insecure);

}  // namespace veltora::cli
