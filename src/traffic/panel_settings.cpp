/*
 * Keeps the panel's address, key and options in the settings table, together with a short log of
 * connection tests. The key is stored encrypted, and loading turns one that cannot be decrypted
 * into an empty one. Both ways of saving normalise and check their input before the first write,
 * then clear the stored pin; a new key also clears the remembered directory variant. The agent's
 * way adds a rule about changing the address and does its reads and writes in one transaction.
 */
#include "traffic/panel_settings.h"

#include <nlohmann/json.hpp>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/text_length.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/settings.h"
#include "traffic/bt_panel.h"

namespace veltora::traffic {
namespace {

using nlohmann::json;
namespace keys = db::setting_keys;

constexpr const char* kLog = "veltora_lib::traffic";

// Empty in three cases: nothing stored, no master key, or a failed decryption. Only the last is
// logged, and callers cannot tell them apart.
std::string decrypted_key(const std::string& stored) {
  if (stored.empty()) return {};
  try {
    std::optional<auth::MasterKey> master = auth::existing_master_key();
    return master ? auth::decrypt_secret(*master, stored) : std::string();
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[BtPanel] 面板 API 密钥无法解密，按未配置处理：{}", e.what());
    return {};
  }
}

// The address and key as stored, the same for the page and the agent: a text longer than the
// page's fields take is refused before anything is written.
void check_panel_texts(std::string_view address, std::string_view key) {
  check_text_length(address, kMaxPanelTextChars, "面板地址");
  check_text_length(key, kMaxPanelTextChars, "API 密钥");
}

}  // namespace

BtPanelConfig load_bt_panel_config(db::DbPool& pool) {
  BtPanelConfig config;
  config.url = normalize_panel_url(db::get_setting(pool, keys::kBtPanelUrl).value_or(""));
  config.key = decrypted_key(db::get_setting(pool, keys::kBtPanelKeyEnc).value_or(""));
  // Says whether a usable key came out of decryption, not whether one is stored.
  config.has_key = !config.key.empty();
  // Only the exact text "true" turns this on; a missing or different value leaves it off.
  config.insecure = db::get_setting(pool, keys::kBtPanelInsecure) == "true";
  config.pin = db::get_setting(pool, keys::kBtPanelPin).value_or("");
  return config;
}

bool save_bt_panel_config(db::DbPool& pool, std::string_view url, const std::optional<std::string>& key,
                          std::optional<bool> insecure) {
  const std::string address = normalize_panel_url(url);
  // A view into the caller's string. A missing key and one of white space both end up empty, which
  // means "keep the stored key".
  std::string_view trimmed = key ? trim_ws(*key) : std::string_view();
  check_panel_texts(address, trimmed);
  if (auto problem = panel_url_problem(address)) throw Refusal(*problem);
  db::set_setting(pool, keys::kBtPanelUrl, address);
  if (!trimmed.empty()) {
    db::set_setting(pool, keys::kBtPanelKeyEnc, auth::encrypt_secret(auth::master_key_for_saving(), trimmed));
    // The variant is only a remembered choice, so failing to clear it is logged and the save goes
    // on.
    try {
      db::set_setting(pool, keys::kBtPanelVariant, "");
    } catch (const std::exception& e) {
      VLOG_WARN(kLog, "[BtPanel] 清除已记住的目录接口失败：{}", e.what());
    }
  }
  // Without a value the stored choice stays as it is.
  if (insecure) db::set_setting(pool, keys::kBtPanelInsecure, *insecure ? "true" : "false");
  // Saving is the user's word that the panel is the one meant: its key is learned again.
  db::set_setting(pool, keys::kBtPanelPin, "");
  // Read back from the store, so it is also true when an older key was kept.
  return !db::get_setting(pool, keys::kBtPanelKeyEnc).value_or("").empty();
}

// Unlike save_bt_panel_config, this refuses to move a stored key to another address: the agent has
// to give a key along with the new address.
bool save_bt_panel_config_for_agent(db::DbPool& pool, std::string_view url, const std::optional<std::string>& key,
                                    std::optional<bool> insecure) {
  const std::string address = normalize_panel_url(url);
  const std::string_view trimmed = key ? trim_ws(*key) : std::string_view();
  check_panel_texts(address, trimmed);
  if (auto problem = panel_url_problem(address)) throw Refusal(*problem);
  // Encrypted before anything is written: a missing master key leaves the settings as they were.
  std::optional<std::string> secret;
  if (!trimmed.empty()) secret = auth::encrypt_secret(auth::master_key_for_saving(), trimmed);
  auto conn = pool.acquire();
  db::Transaction tx(*conn);
  auto stored = [&](std::string_view name) { return db::get_setting(*conn, name).value_or(""); };
  const bool had_key = !stored(keys::kBtPanelKeyEnc).empty();
  // Both sides are normalised, so a trailing "/" alone is no change. Without this check the stored
  // key would sign calls to a panel it was not entered for.
  if (!secret && had_key && address != normalize_panel_url(stored(keys::kBtPanelUrl))) {
    throw Refusal(kPanelKeyNeedsNewAddressKey);
  }
  auto put = [&](std::string_view name, std::string_view value) { db::set_setting(*conn, name, value); };
  put(keys::kBtPanelUrl, address);
  if (secret) {
    put(keys::kBtPanelKeyEnc, *secret);
    put(keys::kBtPanelVariant, "");
  }
  if (insecure) put(keys::kBtPanelInsecure, *insecure ? "true" : "false");
  put(keys::kBtPanelPin, "");
  tx.commit();
  // `had_key` was read before the writes, and no path here deletes a key, so no second read is
  // needed.
  return secret.has_value() || had_key;
}

// Failures are logged and not thrown, so a log that cannot be written does not spoil the test
// being recorded.
void append_bt_panel_test_log(db::DbPool& pool, std::string_view target, bool ok, std::string_view message) {
  try {
    auto conn = pool.acquire();
    db::Transaction tx(*conn);
    json log = json::array();
    if (auto text = db::get_setting(*conn, keys::kBtPanelTestLog)) {
      // Stored text that is no JSON array is dropped, and the log starts again from this entry.
      auto stored = parse_json(*text);
      if (stored && stored->is_array()) log = std::move(*stored);
    }
    // The newest entry goes first, so the trimming below cuts the oldest: a full log grows to
    // kTestLogSize + 1 and loses its last one.
    log.insert(log.begin(), json{{"time", unix_now()}, {"target", target}, {"ok", ok}, {"message", message}});
    if (log.size() > kTestLogSize) log.erase(log.begin() + kTestLogSize, log.end());
    db::set_setting(*conn, keys::kBtPanelTestLog, dump_compact(log));
    tx.commit();
  } catch (const std::exception& e) {
    VLOG_WARN(kLog, "[BtPanel] 连接日志写入失败：{}", e.what());
  }
}

json bt_panel_test_log(db::DbPool& pool) {
  auto stored = db::get_setting(pool, keys::kBtPanelTestLog);
  if (!stored) throw Refusal(kNoTestLog);
  auto log = parse_json(*stored);
  // An unreadable log gets the same refusal as a missing one.
  if (!log || !log->is_array()) throw Refusal(kNoTestLog);
  return std::move(*log);
}

}  // namespace veltora::traffic
