/*
 * Loads and saves one settings record as JSON text and keeps concurrent partial updates from
 * losing each other. Reads go from the database through the strict parser, and a record that is
 * absent, damaged or unreadable turns into a default UpdateConfig. The three writers hand a small
 * lambda to change_stored, which loads, edits and saves the whole record while holding a mutex.
 * Readers take no lock.
 */
#include "updates/update_config.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>

#include "core/json_util.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "core/refusal.h"
#include "database/settings.h"

namespace veltora::updates {

namespace {

struct ConfigWriters {
  std::mutex mutex;
};

// Reads the stored record, changes it and writes it back under the one writers' lock.
void change_stored(db::DbPool* pool, const std::function<void(UpdateConfig&)>& change) {
  if (pool == nullptr) throw Refusal(std::string(kNotInitialised));
  // The lock must cover the load as well as the save. If two writers loaded the same record before
  // either saved, the later save would put back the old value of the field the earlier one had
  // changed.
  std::lock_guard lock(process_singleton<ConfigWriters>().mutex);
  UpdateConfig config = load_update_config(pool);
  change(config);
  db::set_setting(*pool, db::setting_keys::kUpdateConfig, update_config_text(config));
}

}  // namespace

std::optional<UpdateConfig> read_update_config(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  // Duplicate keys are looked for in the text because a parsed JSON object holds a single value
  // per key and no longer shows them.
  if (!parsed || !parsed->is_object() || has_duplicate_member(text)) return std::nullopt;
  UpdateConfig config;
  if (const auto* value = json_member(*parsed, "auto_check_on_startup")) {
    if (!value->is_boolean()) return std::nullopt;
    config.auto_check_on_startup = value->get<bool>();
  }
  if (const auto* value = json_member(*parsed, "last_check_time"); value && !value->is_null()) {
    // A float is turned away before json_i64 sees it, so 5.0 makes the whole record unreadable
    // instead of counting as 5.
    const auto seconds = value->is_number_float() ? std::nullopt : json_i64(*value);
    if (!seconds) return std::nullopt;
    config.last_check_time = seconds;
  }
  if (const auto* value = json_member(*parsed, "skip_version"); value && !value->is_null()) {
    if (!value->is_string()) return std::nullopt;
    config.skip_version = value->get<std::string>();
  }
  return config;
}

std::string update_config_text(const UpdateConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["auto_check_on_startup"] = config.auto_check_on_startup;
  out["last_check_time"] = config.last_check_time ? nlohmann::ordered_json(*config.last_check_time) : nullptr;
  out["skip_version"] = config.skip_version ? nlohmann::ordered_json(*config.skip_version) : nullptr;
  return dump_compact(out);
}

UpdateConfig load_update_config(db::DbPool* pool) {
  if (pool == nullptr) return {};
  try {
    const auto stored = db::get_setting(*pool, db::setting_keys::kUpdateConfig);
    if (!stored) return {};
    // A later skip or check time starts from these defaults, so saving it also replaces the
    // damaged text.
    return read_update_config(*stored).value_or(UpdateConfig{});
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::updates", "[Update] 更新设置读取失败，按默认值: {}", e.what());
    return {};
  }
}

void set_update_config(db::DbPool* pool, const UpdateConfig& config) {
  change_stored(pool, [&](UpdateConfig& stored) { stored = config; });
}

void skip_version(db::DbPool* pool, const std::string& version) {
  change_stored(pool, [&](UpdateConfig& stored) { stored.skip_version = version; });
}

void record_check_time(db::DbPool* pool, std::int64_t unix_seconds) {
  change_stored(pool, [&](UpdateConfig& stored) { stored.last_check_time = unix_seconds; });
}

}  // namespace veltora::updates
