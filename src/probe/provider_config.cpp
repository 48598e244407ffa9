/*
 * Reads and writes the stored settings of each platform, encrypting the API key on the way in and
 * showing it only masked on the way out. Listing tolerates trouble with keys: a row that cannot be
 * decrypted is still returned with its other fields. Saving is strict and checks its input before
 * it writes anything. Clearing a platform also repairs the one other setting that can refer to it
 * by name.
 */
#include "probe/provider_config.h"

#include <fmt/format.h>

#include <stdexcept>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/provider_keys.h"
#include "database/settings.h"

namespace veltora::probe {
namespace {

// At this length the eight characters shown are half of the key; for a shorter one they would be
// more than half.
constexpr size_t kShortestRevealedKey = 16;

}  // namespace

std::string mask_key(std::string_view key) {
  if (key.empty()) return "";
  const size_t length = scalar_len(key);
  if (length < kShortestRevealedKey) return "****";
  const std::string_view head = take_scalars(key, 4);
  // Lengths count Unicode scalars while substr counts bytes, so the offset is the byte size of
  // everything before the last four scalars and no character is split. "abcdefghijklmnop" gives
  // "abcd...mnop".
  const std::string_view tail = key.substr(take_scalars(key, length - 4).size());
  return fmt::format("{}...{}", head, tail);
}

std::vector<ProviderConfigView> get_provider_configs(db::DbPool& pool) {
  // A master key that cannot be read (a folder where the key file should be, a locked keyring) still
  // lists every platform, each stored key marked unreadable; saving a key keeps being refused then.
  std::optional<auth::MasterKey> master;
  // Kept apart from an empty master: no master key at all lists the keys as missing, while a
  // failed load marks them unreadable.
  bool master_unreadable = false;
  try {
    master = auth::existing_master_key();
  } catch (const std::exception& e) {
    master_unreadable = true;
    VLOG_WARN("veltora_lib::probe::provider_config", "[Crypto] 主密钥读取失败，平台 Key 均无法解密: {}", e.what());
  }
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT provider, api_key_enc, model, base_url, paused, last_test_ok FROM provider_keys");
  std::vector<ProviderConfigView> configs;
  while (st.step()) {
    ProviderConfigView view;
    view.provider = st.text(0);
    if (master_unreadable) {
      // Only a row that has a stored key is flagged; has_key stays false and masked_key empty, so
      // neither suggests a usable key.
      view.key_unreadable = !st.text(1).empty();
    } else {
      // The try block covers a single row, so one damaged key does not end the loop and the
      // remaining fields are still filled in below.
      try {
        const std::string key = master ? auth::decrypt_secret(*master, st.text(1)) : std::string();
        view.masked_key = mask_key(key);
        view.has_key = !key.empty();
      } catch (const std::exception& e) {
        // An undecryptable key lists as missing; saving a new one replaces it.
        VLOG_WARN("veltora_lib::probe::provider_config", "[Keys] 平台 {} 的 key 无法解密，按未配置: {}", view.provider,
                  e.what());
      }
    }
    view.model = st.text(2);
    view.base_url = st.text(3);
    view.paused = st.int64(4) != 0;
    view.last_test_ok = st.opt_int64(5);
    configs.push_back(std::move(view));
  }
  return configs;
}

void set_provider_key(db::DbPool& pool, std::string_view provider, std::string_view api_key, std::string_view model,
                      std::string_view base_url) {
  const std::string_view key = trim_ws(api_key);
  if (!http::is_header_safe(key)) throw Refusal("API Key 含有换行等控制字符，请检查后重新填写");
  // A blank base URL means no custom address and skips the check.
  if (const std::string_view custom = trim_ws(base_url); !custom.empty()) {
    if (std::string problem = http::key_url_problem(custom); !problem.empty()) {
      throw Refusal(fmt::format("自定义 Base URL 不可用：{}", problem));
    }
  }
  if (key.empty()) {
    // nullopt keeps the stored key; a false result means there was no row to update.
    if (!db::save_provider_config(pool, std::string(provider), std::string(model), std::string(base_url), std::nullopt)) {
      throw Refusal("尚未保存过 API Key：首次请填写 key 后保存");
    }
    return;
  }
  // Encrypting comes before the write, so if the master key cannot be obtained the exception
  // leaves the stored row as it was.
  const std::string encrypted = auth::encrypt_secret(auth::master_key_for_saving(), key);
  db::save_provider_config(pool, std::string(provider), std::string(model), std::string(base_url), encrypted);
}

void set_provider_paused(db::DbPool& pool, std::string_view provider, bool paused) {
  db::set_provider_paused(pool, provider, paused);
}

void clear_provider_config(db::DbPool& pool, std::string_view provider) {
  // The row goes first, so a parser setting that cannot be read does not undo the deletion: the
  // function logs it and returns normally. A failure to write that setting does reach the caller.
  db::delete_provider_config(pool, provider);
  std::optional<std::string> parser;
  try {
    parser = db::get_setting(pool, db::setting_keys::kParserProvider);
  } catch (const std::exception& e) {
    VLOG_WARN("veltora_lib::probe::provider_config", "[Keys] 解析模型设置读取失败，保持原样: {}", e.what());
    return;
  }
  // Changed only when it names this platform; a parser choice for another one is left alone.
  if (parser && *parser == provider) db::set_setting(pool, db::setting_keys::kParserProvider, "auto");
}

}  // namespace veltora::probe
