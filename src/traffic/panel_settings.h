#pragma once
// The BT panel settings: one set for the installation in the settings table (address, API key kept
// encrypted by the vault, certificate switch, remembered directory interface) and the connection log
// of the last 20 connection-test outcomes, newest first.
//
// The key is never answered and never logged. Database errors pass through as DbError, vault failures
// as VaultError; text for the user is thrown as Refusal.
// Threads: any. The connection log is read and written inside one BEGIN IMMEDIATE transaction, so
// two tests at once lose no record.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::traffic {

inline constexpr std::string_view kNoTestLog = "还没有连接测试记录";
inline constexpr size_t kTestLogSize = 20;
// The longest panel address and API key either save takes (the page's other addresses take as many).
inline constexpr size_t kMaxPanelTextChars = 2048;

// The settings as loaded (never cached). A key that cannot be decrypted reads as no key.
struct BtPanelConfig {
  std::string url;  // normalised; empty when not configured
  std::string key;
  bool has_key = false;
  bool insecure = false;
  std::string pin;  // "sha256//…" of the panel's key, pinned on first use; empty when none
  // Set for an AI agent's calls: error texts carry a short status instead of the reply's own words.
  bool brief_replies = false;
};

BtPanelConfig load_bt_panel_config(db::DbPool& pool);

// Stores the normalised address, a new key when `key` is not blank (trimmed, encrypted; forgets the
// remembered directory interface) and the switch when given; forgets the pinned certificate key, so
// the next connection pins anew. Answers whether a key is stored.
bool save_bt_panel_config(db::DbPool& pool, std::string_view url, const std::optional<std::string>& key,
                          std::optional<bool> insecure);

inline constexpr std::string_view kPanelKeyNeedsNewAddressKey =
    "更换面板地址时请同时提供新面板的 API 密钥：已保存的密钥只用于原地址，未保存任何更改";

// The save of an AI agent: as save_bt_panel_config, but the key is encrypted before anything is
// written, all settings go in one transaction, and a stored key never moves to another address
// without a new key (Refusal, nothing written). The master key is only loaded where this process
// may not create one.
bool save_bt_panel_config_for_agent(db::DbPool& pool, std::string_view url, const std::optional<std::string>& key,
                                    std::optional<bool> insecure);

// Puts one record {"time", "target", "ok", "message"} in front of the log and keeps the 20 newest.
// Never fails: a failure is logged.
void append_bt_panel_test_log(db::DbPool& pool, std::string_view target, bool ok, std::string_view message);

// The stored log, newest first; Refusal("还没有连接测试记录") when none is stored or it is no array.
nlohmann::json bt_panel_test_log(db::DbPool& pool);

}  // namespace veltora::traffic
