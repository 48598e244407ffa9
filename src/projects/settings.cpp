/*
 * Stores the settings page's values as text through the database settings table and turns them
 * back into typed values. The setters do their length, character and value checks before the first
 * write, and the getters replace missing rows with defaults. The mail password takes a longer
 * path: it is encrypted on saving, and load_smtp_password decrypts it or converts a clear-text
 * one, a step that reading the mail settings also triggers. Apart from the database, the one state
 * touched here is the process-wide close-to-tray flag.
 */
#include "projects/settings.h"

#include <fmt/format.h>

#include <stdexcept>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/settings.h"
#include "process/close_to_tray.h"
#include "projects/settings_values.h"
#include "projects/text_limits.h"
#include "scheduler/webhook.h"

namespace veltora::projects {

namespace keys = db::setting_keys;

namespace {

constexpr const char* kLogTarget = "veltora_lib::projects::settings";

// A missing row and a row holding an empty text look the same to callers, which both treat as "not
// set".
std::string setting_or_empty(db::DbPool& pool, std::string_view key) {
  return db::get_setting(pool, key).value_or(std::string());
}

// Nonce, at least an empty ciphertext, and tag: anything shorter cannot come from the vault.
bool looks_like_vault_text(std::string_view stored) {
  try {
    // The limit is 28 bytes after decoding. A 20-character password made only of base64 letters
    // decodes to 15 bytes and so counts as clear text; a text that is not base64 at all throws and
    // counts as clear text too.
    return base64_decode(stored).size() >= 12 + 16;
  } catch (const Base64Error&) {
    return false;
  }
}

}  // namespace

void set_parser_setting(db::DbPool& pool, std::string_view provider) {
  db::set_setting(pool, keys::kParserProvider, trim_ws(provider));
}

std::string get_parser_setting(db::DbPool& pool) {
  return db::get_setting(pool, keys::kParserProvider).value_or(std::string(keys::kParserProviderDefault));
}

void set_webhook_settings(db::DbPool& pool, std::string_view url, bool enabled) {
  // The length is measured on the text as given, so surrounding blanks count towards the limit
  // although they are not stored.
  check_text_length(url, kMaxAddressChars, "webhook 地址");
  const std::string_view address = trim_ws(url);
  // Refused now, not when a scheduled push fails unseen; an empty address clears it.
  if (!address.empty()) {
    if (auto problem = automation::webhook_url_problem(address)) throw Refusal(*problem);
  }
  // Both writes come after the checks, so a refused address leaves the earlier address and switch
  // as they were.
  db::set_setting(pool, keys::kWebhookUrl, address);
  db::set_setting(pool, keys::kWebhookEnabled, enabled ? "true" : "false");
}

WebhookSettings get_webhook_settings(db::DbPool& pool) {
  WebhookSettings settings;
  settings.url = setting_or_empty(pool, keys::kWebhookUrl);
  // A missing row compares unequal to "false", so pushing is on until it is switched off
  // explicitly.
  settings.enabled = db::get_setting(pool, keys::kWebhookEnabled) != "false";
  return settings;
}

void test_webhook(db::DbPool& pool) {
  std::string url = setting_or_empty(pool, keys::kWebhookUrl);
  if (url.empty()) throw Refusal("请先填写 webhook 地址");
  // The test goes out whatever the switch says: it is how the user checks the address.
  if (auto failure = automation::post_webhook(url, "Veltora测试", "webhook 配置成功，此为测试消息")) {
    throw Refusal(fmt::format("webhook 推送失败: {}", *failure));
  }
}

void set_smtp_settings(db::DbPool& pool, std::string_view host, int64_t port, std::string_view user,
                       std::string_view pass, std::string_view report_to) {
  check_text_length(host, kMaxAddressChars, "SMTP 服务器");
  check_text_length(user, kMaxAddressChars, "SMTP 用户名");
  check_text_length(pass, kMaxAddressChars, "SMTP 密码");
  check_text_length(report_to, kMaxAddressChars, "报告收件人");
  db::set_setting(pool, keys::kSmtpHost, trim_ws(host));
  db::set_setting(pool, keys::kSmtpPort, std::to_string(port));
  db::set_setting(pool, keys::kSmtpUser, trim_ws(user));
  std::string_view password = trim_ws(pass);
  // The master key is asked for only when there is a password to encrypt, so saving the other
  // fields alone does not need it.
  if (!password.empty()) {
    db::set_setting(pool, keys::kSmtpPass, auth::encrypt_secret(auth::master_key_for_saving(), password));
  }
  db::set_setting(pool, keys::kReportEmailTo, trim_ws(report_to));
}

Expected<std::string, std::string> load_smtp_password(db::DbPool& pool) {
  std::string stored = setting_or_empty(pool, keys::kSmtpPass);
  if (stored.empty()) return stored;
  // Decided before the key store is asked, because every failure below depends on it: vault text
  // must end in an error, while clear text can still be returned as the password.
  const bool vault_text = looks_like_vault_text(stored);
  std::optional<auth::MasterKey> existing;
  try {
    existing = auth::existing_master_key();
  } catch (const std::exception& e) {
    VLOG_WARN(kLogTarget, "[App] SMTP 密码暂无法读取: {}", e.what());
    if (vault_text) return unexpected(fmt::format("SMTP 密码暂无法读取：{}", e.what()));
    return stored;
  }
  // No key was ever made: nothing can be encrypted yet, and a clear-text password from an older
  // release waits for the first saved secret rather than raising a keyring prompt on a read.
  if (!existing) {
    if (vault_text) return unexpected(std::string(kSmtpPassUndecryptable));
    return stored;
  }
  const auth::MasterKey& key = *existing;
  try {
    // Decryption is tried even on a text that does not look like vault output. When that fails,
    // the text is taken as clear text and control falls through to the conversion below.
    return auth::decrypt_secret(key, stored);
  } catch (const std::exception& e) {
    if (vault_text) {
      // Encrypted under a key this machine no longer has: the user enters it again.
      VLOG_WARN(kLogTarget, "[App] SMTP 密码解密失败（{}），请在设置页重新填写", e.what());
      return unexpected(std::string(kSmtpPassUndecryptable));
    }
  }
  // An older release kept the password in clear text: keep it encrypted from now on.
  try {
    db::set_setting(pool, keys::kSmtpPass, auth::encrypt_secret(key, stored));
    VLOG_INFO(kLogTarget, "[App] 已将明文保存的 SMTP 密码改为加密保存");
  } catch (const std::exception& e) {
    // A failed conversion is only logged: the clear text is still a usable password, and since the
    // row is unchanged the next load tries again.
    VLOG_WARN(kLogTarget, "[App] SMTP 密码加密保存失败: {}", e.what());
  }
  return stored;
}

SmtpSettings get_smtp_settings(db::DbPool& pool) {
  SmtpSettings settings;
  settings.host = setting_or_empty(pool, keys::kSmtpHost);
  settings.port = smtp_port_from_text(setting_or_empty(pool, keys::kSmtpPort));
  settings.user = setting_or_empty(pool, keys::kSmtpUser);
  // Says only that something is stored; a password that can no longer be decrypted still counts as
  // present.
  settings.has_pass = !setting_or_empty(pool, keys::kSmtpPass).empty();
  if (settings.has_pass) load_smtp_password(pool);  // moves an older clear-text password into the vault
  settings.report_to = setting_or_empty(pool, keys::kReportEmailTo);
  return settings;
}

void set_white_label_settings(db::DbPool& pool, std::string_view name, std::string_view footer) {
  check_text_length(name, kMaxNameChars, "白标名称");
  check_text_length(footer, kMaxLongTextChars, "白标页脚");
  // Characters are checked on the trimmed text, the form that is stored, so a trailing line break
  // in the name is no reason to refuse it. The footer may also hold line breaks inside.
  check_name_chars(trim_ws(name), "白标名称");
  check_name_chars(trim_ws(footer), "白标页脚", TextForm::Lines);
  db::set_setting(pool, keys::kWlName, trim_ws(name));
  db::set_setting(pool, keys::kWlFooter, trim_ws(footer));
}

WhiteLabelSettings get_white_label_settings(db::DbPool& pool) {
  return {setting_or_empty(pool, keys::kWlName), setting_or_empty(pool, keys::kWlFooter)};
}

void accept_eula(db::DbPool& pool) { db::set_setting(pool, keys::kEulaAcceptedAt, std::to_string(unix_now())); }

std::optional<int64_t> get_eula_accepted(db::DbPool& pool) {
  auto stored = db::get_setting(pool, keys::kEulaAcceptedAt);
  if (!stored) return std::nullopt;
  // An unreadable time gives the same empty result as a missing row, so both read as not accepted.
  return eula_time_from_text(*stored);
}

void set_app_pref(db::DbPool& pool, std::string_view key, std::string_view value) {
  // Only these two keys pass, so this function cannot be used to overwrite other settings such as
  // the mail password.
  if (key != keys::kCloseToTray && key != keys::kNotificationsEnabled) {
    throw Refusal(fmt::format("不支持的偏好键：{}", key));
  }
  if (value != "true" && value != "false") throw Refusal("偏好值仅支持 true/false");
  db::set_setting(pool, key, value);
  // The running flag follows the stored value, so the change applies without a restart. It comes
  // after the write: if that throws, the flag keeps its old state.
  if (key == keys::kCloseToTray) close_to_tray_flag().store(value == "true");
}

AppPrefs get_app_prefs(db::DbPool& pool) {
  AppPrefs prefs;
  for (const auto& [key, value] : db::list_settings_like(pool, "")) {
    // A preference without a row keeps the struct's default of true; a stored text other than
    // "true" turns it off.
    if (key == keys::kCloseToTray) prefs.close_to_tray = value == "true";
    if (key == keys::kNotificationsEnabled) prefs.notifications_enabled = value == "true";
  }
  return prefs;
}

}  // namespace veltora::projects
