#pragma once
// The user's update preferences: one record stored as compact JSON under the setting
// `update_config`. Every write goes through one process-wide lock and changes the record as it is
// stored at that moment, so a skip, a preference change and an update check never undo each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::updates {

struct UpdateConfig {
  bool auto_check_on_startup = true;
  std::optional<std::int64_t> last_check_time;  // Unix seconds of the last successful check
  std::optional<std::string> skip_version;      // hides a non-mandatory release of exactly this text
};

// The stored text read strictly: one object, each key once, the right types (null for the two
// optional keys counts as absent), nothing after it. nullopt for a damaged text.
std::optional<UpdateConfig> read_update_config(std::string_view text);

// {"auto_check_on_startup":…,"last_check_time":…,"skip_version":…}, always all three keys.
std::string update_config_text(const UpdateConfig& config);

// The pool is null when the database did not open in this run: reads then give the defaults and
// writes refuse with kNotInitialised.
inline constexpr std::string_view kNotInitialised = "应用尚未初始化完成，请重启后再试";

// The stored record; the defaults when there is none or it is unreadable. Never throws.
UpdateConfig load_update_config(db::DbPool* pool);

// Replaces the whole record. Throws the database error.
void set_update_config(db::DbPool* pool, const UpdateConfig& config);

// Sets the skipped version on the stored record (the defaults for a damaged one). Throws the
// database error.
void skip_version(db::DbPool* pool, const std::string& version);

// Sets the time of a successful check on the stored record. Throws the database error.
void record_check_time(db::DbPool* pool, std::int64_t unix_seconds);

}  // namespace veltora::updates
