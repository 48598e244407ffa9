#pragma once
// The key/value settings table `app_settings`: the one place for preferences, integration settings
// and cached model outputs. Values are text: "true"/"false", decimal numbers and Unix seconds,
// compact JSON, or the secret vault's ciphertext. Keys are never deleted; a missing key means the
// setting was never made and each reader applies its default (the k...Default constants below).

#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

namespace veltora::db {

class DbPool;
class Connection;

// The value of `key`, or nullopt when no row has it. Throws DbError. The form on a connection
// serves read-modify-write sequences inside the caller's transaction.
std::optional<std::string> get_setting(DbPool& pool, std::string_view key);
std::optional<std::string> get_setting(Connection& conn, std::string_view key);

// Inserts the key or replaces its value. Throws DbError.
void set_setting(DbPool& pool, std::string_view key, std::string_view value);
void set_setting(Connection& conn, std::string_view key, std::string_view value);

// Every (key, value) whose key matches `prefix` + "%" under SQL LIKE, in no fixed order. The
// prefix is not escaped: "_" matches any one character, "%" any run, ASCII letters ignore case; the
// empty prefix lists every row. Throws DbError.
std::vector<std::pair<std::string, std::string>> list_settings_like(DbPool& pool, std::string_view prefix);

// The key catalogue.
namespace setting_keys {

inline constexpr std::string_view kParserProvider = "parser_provider";        // "auto" or a platform id
inline constexpr std::string_view kAutomationBudgetYuan = "automation_budget_yuan";  // 0..100000 yuan a month
inline constexpr std::string_view kCloseToTray = "close_to_tray";              // "true"/"false"
inline constexpr std::string_view kNotificationsEnabled = "notifications_enabled";  // "true"/"false"
inline constexpr std::string_view kEulaAcceptedAt = "eula_accepted_at";        // Unix seconds
inline constexpr std::string_view kUpdateConfig = "update_config";             // JSON object
inline constexpr std::string_view kOpenapiWriteEnabled = "openapi_write_enabled";  // only "true" allows writes
inline constexpr std::string_view kWebhookUrl = "webhook_url";
inline constexpr std::string_view kWebhookEnabled = "webhook_enabled";          // only "false" is off
inline constexpr std::string_view kSmtpHost = "smtp_host";
inline constexpr std::string_view kSmtpPort = "smtp_port";
inline constexpr std::string_view kSmtpUser = "smtp_user";
inline constexpr std::string_view kSmtpPass = "smtp_pass";                      // vault ciphertext
inline constexpr std::string_view kReportEmailTo = "report_email_to";
inline constexpr std::string_view kWlName = "wl_name";
inline constexpr std::string_view kWlFooter = "wl_footer";
inline constexpr std::string_view kWlColor = "wl_color";
inline constexpr std::string_view kCfRulepackCustom = "cf_rulepack_custom";    // JSON; "" = built-in pack
inline constexpr std::string_view kBtPanelUrl = "bt_panel_url";
inline constexpr std::string_view kBtPanelKeyEnc = "bt_panel_key_enc";          // vault ciphertext
inline constexpr std::string_view kBtPanelInsecure = "bt_panel_insecure";       // "true"/"false"
inline constexpr std::string_view kBtPanelVariant = "bt_panel_variant";
inline constexpr std::string_view kBtPanelTestLog = "bt_panel_test_log";
inline constexpr std::string_view kBtPanelPin = "bt_panel_pin";                // "sha256//<base64>"; "" = none
inline constexpr std::string_view kBtLogsAiExplain = "bt_logs_ai_explain";      // JSON with a fingerprint

// Values assumed when a key is missing (and, where noted, when it is empty).
inline constexpr std::string_view kParserProviderDefault = "auto";
inline constexpr double kAutomationBudgetYuanDefault = 20;  // also for an unparsable or negative value
inline constexpr double kAutomationBudgetYuanMax = 100000;
inline constexpr bool kCloseToTrayDefault = true;
inline constexpr bool kNotificationsEnabledDefault = true;
inline constexpr bool kWebhookEnabledDefault = true;
inline constexpr bool kOpenapiWriteEnabledDefault = false;
inline constexpr bool kBtPanelInsecureDefault = false;
inline constexpr int kSmtpPortDefault = 465;
inline constexpr std::string_view kWlNameDefault = "Veltora";  // also for an empty value
inline constexpr std::string_view kWlFooterDefault = "数据全部来自本机，探测费用由用户自有 API key 承担。";  // also for ""
inline constexpr std::string_view kWlColorDefault = "#1d67f0";  // also for an empty value

// Cache families: one key per project or item, holding the latest result.
inline constexpr std::string_view kDomainClassPrefix = "dclass:";
std::string source_authority_key(std::string_view project_id);   // "source_authority:" + project
std::string domain_class_key(std::string_view domain);            // "dclass:" + domain
std::string diagnosis_key(std::string_view project_id);           // "diagnosis:" + project
std::string brand_insights_key(std::string_view project_id);      // "brand_insights:" + project
std::string brand_insights_prev_key(std::string_view project_id); // "brand_insights_prev:" + project
// "ai_source_analysis:" + project + ":" (+ kind): the prefix lists a project's entries.
std::string ai_source_analysis_prefix(std::string_view project_id);
std::string ai_source_analysis_key(std::string_view project_id, std::string_view kind);
// "ai_report:" + project + ":" + section + ":" + fingerprint (16 hexadecimal digits)
std::string ai_report_key(std::string_view project_id, std::string_view section, std::string_view fingerprint);
// "metric:" + project + ":" + metric key
std::string metric_key(std::string_view project_id, std::string_view metric);

}  // namespace setting_keys

}  // namespace veltora::db
