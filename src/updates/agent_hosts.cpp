/*
 * Registers the MCP server program in the JSON configuration of known agent hosts and reports
 * whether a host already has the entry. Installing finds the program's folder, looks the host up
 * in a constant table, asks that entry for its configuration path, and merges one server entry
 * into the file. The merge reads and checks the whole document before it writes, so content it
 * cannot understand is refused and left untouched. It returns its failures as text, which
 * install_mcp_host throws as Refusal. The state check reads the same files but never changes them.
 */
#include "updates/agent_hosts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/text_file.h"
#include "core/unicode.h"

namespace veltora::updates {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only an absolute XDG_CONFIG_HOME counts; an unset, empty or relative one falls back to
// ~/.config. Without a home directory either, there is no base and the host has no path.
std::optional<fs::path> config_base() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> kavro_path() {
  auto base = config_base();
  if (!base) return std::nullopt;
  return *base / "com.pindleai.desktop" / "mcp.json";
}

std::optional<fs::path> zcode_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".zcode" / "cli" / "config.json";
}

std::optional<fs::path> qwen_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".qwen" / "settings.json";
}

std::optional<fs::path> codebuddy_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".codebuddy" / "mcp.json";
}

// The last field selects the layout: true puts the entry under "mcp" → "servers", false under
// "mcpServers". Paths are stored as functions, so the environment is read at each use and not at
// start-up.
constexpr McpHostSpec kHosts[] = {
    {"kavro", "KAVRO购销助手", kavro_path, false},
    {"zcode", "ZCode（智谱）", zcode_path, true},
    {"qwen", "千问 Code（阿里）", qwen_path, false},
    {"codebuddy", "CodeBuddy（腾讯）", codebuddy_path, false},
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Stripping the mark first lets a file that holds nothing else count as blank. A merge writes the
// file back without it.
std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The member `name` of `parent`, added as {} when missing; nullptr when it is there but no object.
json* object_member(json& parent, const char* name) {
  // A member that is present as null or an array also gives nullptr, so a user's value is never
  // overwritten by an empty object.
  auto it = parent.find(name);
  if (it == parent.end()) return &(parent[name] = json::object());
  return it->is_object() ? &*it : nullptr;
}

// Follows the names from the root without adding anything. A missing name, or a value on the way
// or at the end that is no object, gives nullptr; {"mcp": {"servers": []}} fails for "mcp",
// "servers".
const json* object_at(const json& doc, std::initializer_list<const char*> steps) {
  const json* at = &doc;
  for (const char* step : steps) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(step);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at->is_object() ? at : nullptr;
}

// The file a write lands in: a symlinked configuration is replaced at its target, so the link stays.
fs::path write_target(const fs::path& path) {
  // symlink_status looks at the link itself, where status would follow it and never report a link.
  // If the target cannot be resolved, the path is used as given.
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  auto target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

}  // namespace

std::span<const McpHostSpec> mcp_hosts() { return kHosts; }

// The match is exact and case-sensitive. The pointer refers to the constant table, so it stays
// valid for the whole run.
const McpHostSpec* find_mcp_host(std::string_view id) {
  for (const auto& host : kHosts) {
    if (host.id == id) return &host;
  }
  return nullptr;
}

// Answers the folder, not the file; callers append kMcpServerFile. The resource folders are tried
// before the program's own, and the first that holds the file wins. A folder that cannot be
// examined counts as not having it.
std::optional<fs::path> resolve_mcp_server_exe() {
  std::vector<fs::path> candidates;
  if (const fs::path resources = resource_dir(); !resources.empty()) {
    candidates.push_back(resources / "resources" / "bin");
    candidates.push_back(resources / "bin");
  }
  try {
    candidates.push_back(program_path().parent_path());
  } catch (const std::exception& e) {
    // No program path: that candidate is skipped.
    VLOG_WARN("veltora_lib::updates", "[Update] 程序路径未知，不在程序旁查找 cv_mcp: {}", e.what());
  }
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (fs::exists(fs::status(dir / kMcpServerFile, ec))) return dir;
  }
  return std::nullopt;
}

std::string path_text(const fs::path& path) { return sanitize_utf8(path.native()); }

Expected<MergedConfig, std::string> merge_mcp_server_entry(const fs::path& path, std::string_view command, bool nested) {
  MergedConfig merged{path_text(path), false};
  // Both a missing and a blank file continue with this empty object, but only the missing one is
  // reported as created.
  json doc = json::object();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Tested before `ec`, because status() may set an error code for a missing file too, and that
  // case must not end as a read failure.
  if (status.type() == fs::file_type::not_found) {
    merged.created = true;
  } else if (ec) {
    return unexpected("读取宿主配置失败：" + os_error_text(ec));
  } else {
    auto text = read_text_file(path, kMaxHostConfigBytes, kHostConfigTooLarge);
    if (!text) return unexpected("读取宿主配置失败：" + text.error());
    const std::string_view body = without_bom(*text);
    if (!only_white_space(body)) {
      try {
        // Parsing is strict, so a configuration with comments or trailing commas is refused rather
        // than rewritten without them.
        doc = json::parse(body);
      } catch (const json::parse_error& e) {
        return unexpected(std::string("宿主配置不是合法 JSON：") + e.what());
      }
      if (!doc.is_object()) return unexpected(std::string("宿主配置根节点不是 JSON 对象"));
    }
  }

  // The entry is replaced whole, while other servers and settings keep their values. The flat
  // layout gives {"mcpServers": {name: {"command": …}}}, the nested one {"mcp": {"servers": {name:
  // {"command": …}}}}.
  const char* section = nested ? "mcp" : "mcpServers";
  json* servers = object_member(doc, section);
  if (servers == nullptr) return unexpected(std::string("宿主配置的 ") + section + " 字段不是对象");
  if (nested) {
    servers = object_member(*servers, "servers");
    if (servers == nullptr) return unexpected(std::string("servers 字段不是对象"));
  }
  (*servers)[std::string(kMcpEntryName)] = json{{"command", std::string(command)}};
  // The whole document is written anew with two-space indentation and its members sorted by name,
  // so the user's own formatting is not kept. Non-ASCII text stays readable, and the replace
  // handler keeps invalid UTF-8 from throwing.
  const std::string bytes = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  const fs::path target = write_target(path);
  // The return value is false for a folder that already exists, so only `ec` tells a failure.
  if (fs::create_directories(target.parent_path(), ec); ec) {
    return unexpected("创建配置目录失败：" + os_error_text(ec));
  }
  StagedFileOptions options;
  options.create_folder = false;
  options.sync = true;
  // Carries over the permission bits of an existing file, so one with mode 0600 does not become
  // readable to others. A new file takes the default of the options.
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) options.mode = st.st_mode & 07777;
  try {
    StagedFile file(target.parent_path(), target.filename().string(), options);
    file.write(bytes);
    file.commit();
  } catch (const Refusal& e) {
    return unexpected(std::string("写入配置失败：") + e.what());
  }
  return merged;
}

// Never fails: a missing, oversized or malformed file simply reads as not installed.
HostConfigState host_config_has_entry(const std::optional<fs::path>& path) {
  HostConfigState state;
  if (!path) return state;
  state.config_path = path_text(*path);
  json doc;
  if (auto text = read_text_file(*path, kMaxHostConfigBytes, kHostConfigTooLarge)) {
    // With exceptions turned off, bad JSON gives a discarded value, which is_object() below
    // rejects just like the null left by a failed read.
    doc = json::parse(without_bom(*text), nullptr, false);
  }
  std::error_code ec;
  // The configuration folder alone is enough, so a host that has not written its file yet is still
  // detected.
  state.detected = fs::is_directory(path->parent_path(), ec) || fs::is_regular_file(*path, ec);
  const char* entry = kMcpEntryName.data();
  // Either layout counts, whichever the host uses. Only the presence of an entry object is
  // checked, not the command in it.
  state.installed = doc.is_object() &&
                    (object_at(doc, {"mcp", "servers", entry}) != nullptr || object_at(doc, {"mcpServers", entry}) != nullptr);
  return state;
}

// The program is looked for before the id is checked, so an installation without it gives that
// answer even for an unknown host. Nothing is written until every lookup has succeeded.
InstalledHost install_mcp_host(std::string_view id) {
  const auto dir = resolve_mcp_server_exe();
  if (!dir) throw Refusal("未找到接口程序（cv-mcp）——本安装缺少开放接口组件，请升级安装包");
  const fs::path exe = *dir / kMcpServerFile;
  const McpHostSpec* host = find_mcp_host(id);
  if (host == nullptr) throw Refusal("未知宿主：" + std::string(id));
  const auto config = host->config_path();
  if (!config) throw Refusal("无法定位用户主目录");
  const std::string command = path_text(exe);
  auto merged = merge_mcp_server_entry(*config, command, host->nested);
  if (!merged) throw Refusal(merged.error());
  return {merged->path, merged->created, command};
}

}  // namespace veltora::updates
