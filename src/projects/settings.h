#pragma once
// The settings page's values: parser model, webhook, mail account, white label, agreement and
// preferences, each a row of app_settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::projects {

void set_parser_setting(db::DbPool& pool, std::string_view provider);
// The stored provider, "auto" when none was chosen.
std::string get_parser_setting(db::DbPool& pool);

struct WebhookSettings {
  std::string url;
  bool enabled = true;
};
void set_webhook_settings(db::DbPool& pool, std::string_view url, bool enabled);
WebhookSettings get_webhook_settings(db::DbPool& pool);
// Sends the test message and fails with a readable text when it was not delivered.
void test_webhook(db::DbPool& pool);

struct SmtpSettings {
  std::string host;
  uint16_t port = 465;
  std::string user;
  bool has_pass = false;
  std::string report_to;
};
// A blank password keeps the stored one; a given one is stored encrypted under the master key.
void set_smtp_settings(db::DbPool& pool, std::string_view host, int64_t port, std::string_view user,
                       std::string_view pass, std::string_view report_to);
// Also re-encrypts a password an older release stored in clear text.
SmtpSettings get_smtp_settings(db::DbPool& pool);
inline constexpr const char* kSmtpPassUndecryptable = "SMTP 密码无法解密，请到设置页重新保存";

// The password for the mail login: the decrypted secret, or a stored text that is no vault
// ciphertext (an older release's clear text, which is encrypted in place now); empty when none.
// A vault secret that cannot be decrypted here is never handed out as the password: the error is
// "SMTP 密码无法解密，请到设置页重新保存", or "SMTP 密码暂无法读取：{e}" while the key store cannot answer.
Expected<std::string, std::string> load_smtp_password(db::DbPool& pool);

struct WhiteLabelSettings {
  std::string name;
  std::string footer;
};
void set_white_label_settings(db::DbPool& pool, std::string_view name, std::string_view footer);
WhiteLabelSettings get_white_label_settings(db::DbPool& pool);

void accept_eula(db::DbPool& pool);
std::optional<int64_t> get_eula_accepted(db::DbPool& pool);

struct AppPrefs {
  bool close_to_tray = true;
  bool notifications_enabled = true;
};
// `key` is close_to_tray or notifications_enabled, `value` "true" or "false".
void set_app_pref(db::DbPool& pool, std::string_view key, std::string_view value);
AppPrefs get_app_prefs(db::DbPool& pool);

}  // namespace veltora::projects
