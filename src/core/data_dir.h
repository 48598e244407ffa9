#pragma once
// The data directory: the one folder that holds the database, logs, panic.log and generated files.
// On Linux it is `$XDG_DATA_HOME/veltora` (XDG_DATA_HOME only when absolute), else
// `$HOME/.local/share/veltora`.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/expected.h"

namespace veltora {

inline constexpr const char* kDataDirName = "veltora";
inline constexpr const char* kLegacyDataDirName = "corvane";
inline constexpr const char* kDatabaseFileName = "corvane.db";

// Either the data directory's absolute path or the error text to show.
using DataDirResult = Expected<std::filesystem::path, std::string>;

// Finds the data directory, moves a legacy `corvane` folder into place once, creates the folder
// (mode 0700) and returns it. Keeps no state: every call repeats the lookup. Any thread. Failures
// that concern a folder name it: "数据目录创建失败（{dir}）：{e}", "数据目录迁移失败（{old} -> {new}）：{e}".
DataDirResult resolve_data_dir();

// The per-user base folder that holds the data directory, or nullopt when neither
// XDG_DATA_HOME (absolute) nor HOME (absolute) is usable. Creates nothing.
std::optional<std::filesystem::path> platform_data_base();

// The per-user cache folder: XDG_CACHE_HOME (absolute) or $HOME/.cache; nullopt when neither is
// usable. Creates nothing.
std::optional<std::filesystem::path> platform_cache_base();

// The base folder of the console programs (`cv`, `cv_mcp`): VLTR_DATA_DIR exactly as set (even
// empty, which means the working directory) when it is valid UTF-8, otherwise
// platform_data_base(). The desktop program never reads VLTR_DATA_DIR.
std::optional<std::filesystem::path> console_data_base();

// Where the console programs look for the data directory, in order: <base>/veltora, and, when
// VLTR_DATA_DIR gives the base, that folder itself too (an agent host configured with the data
// directory rather than the folder above it). Empty without a usable base folder.
std::vector<std::filesystem::path> console_data_dir_candidates();

// The first candidate holding an entry named corvane.db (any entry, a dangling link included);
// nullopt when none does. Creates nothing.
std::optional<std::filesystem::path> find_console_data_dir();

// The folder of generated files: `reports` in the data directory (created by whoever writes there).
// Throws Refusal with the text of resolve_data_dir's failure.
std::filesystem::path reports_dir();

// Creates `dir` and every missing parent with mode 0700; an existing directory is fine. Use it
// for the sub-folders (logs, reports, imports, updates) right before writing into them.
std::error_code create_private_dirs(const std::filesystem::path& dir);

// The operating system's text for an error code ("File exists", "Permission denied"). A full disk, a
// file-size limit, a read-only file system or an I/O error first says in Chinese what failed and what to
// do: "磁盘空间不足，请清理磁盘后重试：No space left on device".
std::string os_error_text(const std::error_code& ec);

}  // namespace veltora
