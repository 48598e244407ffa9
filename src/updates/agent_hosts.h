#pragma once
// Agent hosts (desktop programs and command-line assistants that start MCP servers): the fixed
// table of supported hosts, the lookup of the installed MCP server program and the entry that
// points a host's own configuration file at it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::updates {

// The member name of our entry in every host's server list.
inline constexpr std::string_view kMcpEntryName = "veltora";

struct McpHostSpec {
  std::string_view id;
  std::string_view label;
  // The host's configuration file, or nullopt when its base folder cannot be found.
  std::optional<std::filesystem::path> (*config_path)();
  // false: {"mcpServers": {...}}; true: {"mcp": {"servers": {...}}}.
  bool nested;
};

// kavro, zcode, qwen, codebuddy: also the order of the status report.
std::span<const McpHostSpec> mcp_hosts();
const McpHostSpec* find_mcp_host(std::string_view id);

inline constexpr std::string_view kMcpServerFile = "cv_mcp";
inline constexpr std::string_view kCvFile = "cv";

// The folder that holds the MCP server program (and `cv` beside it), or nullopt. Tried in order:
// the resource folder + resources/bin, the resource folder + bin, the running program's folder
// (and this build's own output folder in test builds).
std::optional<std::filesystem::path> resolve_mcp_server_exe();

// A path as UTF-8 text, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

struct MergedConfig {
  std::string path;
  bool created = false;
};

// A host's configuration is read whole and rewritten: a larger file is left alone, never read.
inline constexpr std::uint64_t kMaxHostConfigBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kHostConfigTooLarge = "宿主配置文件超过 16 MiB，未读取也未修改，请检查该文件";

// Sets our entry {"command": command} in the host file at `path`, keeping every other member, and
// writes the document sorted and indented by two. The file is replaced atomically (a symlink is
// written through to its target, whose mode is kept); on any failure it is left as it was and the
// error is the user's text ("读取宿主配置失败：" + kHostConfigTooLarge for a file over the cap).
Expected<MergedConfig, std::string> merge_mcp_server_entry(const std::filesystem::path& path, std::string_view command,
                                                           bool nested);

struct HostConfigState {
  std::optional<std::string> config_path;
  bool detected = false;   // the file's folder (or the file) exists
  bool installed = false;  // the file holds our entry, under either layout
};

// Never fails: an unreadable or invalid file only means "not installed".
HostConfigState host_config_has_entry(const std::optional<std::filesystem::path>& path);

struct InstalledHost {
  std::string config_path;
  bool created = false;
  std::string command;
};

// Writes the entry for host `id`. Throws Refusal with the user's text.
InstalledHost install_mcp_host(std::string_view id);

}  // namespace veltora::updates
