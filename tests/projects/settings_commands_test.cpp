// Settings-page commands and manual corrections through the bridge.

#include "auth/crypto.h"
#include "auth/vault.h"
#include "database/db_fixture.h"
#include "database/settings.h"
#include "process/close_to_tray.h"
#include "project_bridge.h"
#include "projects/settings.h"

namespace {

using nlohmann::json;
using veltora::db::get_setting;
using veltora::db::set_setting;
using veltora::db::test::scalar;

// Adds nothing to the base fixture. Tests save through the commands, and use `set_setting` to
// plant raw text that a save would refuse or would write in another form.
class SettingsCommands : public veltora::testing::ProjectBridgeTest {};

// Nothing is saved first, so these are the values the read commands supply themselves. A null EULA
// time means not accepted.
TEST_F(SettingsCommands, FreshDatabaseDefaults) {
  EXPECT_EQ(ok("get_parser_setting"), "auto");
  EXPECT_EQ(ok("get_webhook_settings"), json({{"url", ""}, {"enabled", true}}));
  EXPECT_EQ(ok("get_smtp_settings"),
            json({{"host", ""}, {"port", 465}, {"user", ""}, {"hasPass", false}, {"reportTo", ""}}));
  EXPECT_EQ(ok("get_white_label_settings"), json({{"name", ""}, {"footer", ""}}));
  EXPECT_EQ(ok("get_eula_accepted"), nullptr);
  EXPECT_EQ(ok("get_app_prefs"), json({{"close_to_tray", true}, {"notifications_enabled", true}}));
}

TEST_F(SettingsCommands, ValuesRoundTripTrimmed) {
  ok("set_parser_setting", {{"provider", "  kimi \u3000"}});
  EXPECT_EQ(ok("get_parser_setting"), "kimi");
  // An empty provider stays empty once saved; "auto" stands in only for a setting that is missing.
  ok("set_parser_setting", {{"provider", ""}});
  EXPECT_EQ(ok("get_parser_setting"), "");

  ok("set_webhook_settings", {{"url", " https://example.test/hook "}, {"enabled", false}});
  EXPECT_EQ(ok("get_webhook_settings"), json({{"url", "https://example.test/hook"}, {"enabled", false}}));
  // The switch is matched by case: "false" turns the webhook off, but "FALSE" reads as on.
  set_setting(pool, "webhook_enabled", "FALSE");
  EXPECT_EQ(ok("get_webhook_settings")["enabled"], true);

  ok("set_white_label_settings", {{"name", " Brand "}, {"footer", "\tfoot\n"}});
  EXPECT_EQ(ok("get_white_label_settings"), json({{"name", "Brand"}, {"footer", "foot"}}));

  ok("accept_eula");
  // The conversion to an integer throws if the command still answers null, so this also proves
  // that accepting stored a time.
  int64_t at = ok("get_eula_accepted");
  EXPECT_GT(at, 1700000000);
  // Signed whole numbers are read as they stand, while text that is no number reads as null, the
  // same answer as for never accepted.
  for (const auto& [stored, read] : {std::pair<const char*, json>{"+17", 17}, {"-5", -5}, {"later", nullptr}, {"", nullptr}}) {
    set_setting(pool, "eula_accepted_at", stored);
    EXPECT_EQ(ok("get_eula_accepted"), read) << stored;
  }
}

TEST_F(SettingsCommands, SmtpPasswordIsOnlyStoredEncrypted) {
  ok("set_smtp_settings", {{"host", " smtp.example.test "},
                           {"port", 465},
                           {"user", " me@example.test "},
                           {"pass", " secret "},
                           {"reportTo", " boss@x "}});
  // The password itself is not part of the answer; `hasPass` only tells that one is stored.
  EXPECT_EQ(ok("get_smtp_settings"), json({{"host", "smtp.example.test"},
                                          {"port", 465},
                                          {"user", "me@example.test"},
                                          {"hasPass", true},
                                          {"reportTo", "boss@x"}}));
  // The value does not fit a port number, so reading falls back to 465 instead of failing or
  // wrapping around.
  set_setting(pool, "smtp_port", "70000");  // stored by an older release
  EXPECT_EQ(ok("get_smtp_settings")["port"], 465);
  std::string stored = *get_setting(pool, "smtp_pass");
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  // Decrypting with the key now on hand proves that the save used the program's own master key,
  // and that the password was trimmed first.
  EXPECT_EQ(veltora::auth::decrypt_secret(veltora::auth::existing_master_key().value(), stored), "secret");

  // A blank password keeps the stored one.
  ok("set_smtp_settings", {{"host", "h"}, {"port", 587}, {"user", "u@h"}, {"pass", "  "}, {"reportTo", ""}});
  // The stored text is compared byte for byte, so a blank password must not even cause the old one
  // to be encrypted again. The port below shows that the other fields were saved all the same.
  EXPECT_EQ(*get_setting(pool, "smtp_pass"), stored);
  EXPECT_EQ(ok("get_smtp_settings")["port"], 587);
  set_setting(pool, "smtp_port", "+25");
  EXPECT_EQ(ok("get_smtp_settings")["port"], 25);

  // An older release's clear text is encrypted on first read and still reads as the same password.
  set_setting(pool, "smtp_pass", "old clear pw");
  // This read is what triggers the encryption, so it must come before the stored text is fetched
  // again.
  EXPECT_EQ(ok("get_smtp_settings")["hasPass"], true);
  std::string migrated = *get_setting(pool, "smtp_pass");
  EXPECT_NE(migrated, "old clear pw");
  EXPECT_EQ(veltora::auth::decrypt_secret(veltora::auth::existing_master_key().value(), migrated), "old clear pw");

  // A fractional port is refused while the arguments are read, before the range check that has its
  // own message.
  EXPECT_NE(error("set_smtp_settings", {{"host", "h"}, {"port", 1.5}, {"user", "u"}, {"pass", ""}, {"reportTo", ""}})
                .find("invalid args `port`"),
            std::string::npos);
}

// Saving refuses what the send path would refuse, with its texts, and writes nothing then.
TEST_F(SettingsCommands, SmtpValuesTheSendPathRefusesAreRefusedWhenSaved) {
  // The password is blank and none was stored before, which is why `hasPass` is still false at the
  // end.
  const json good = {{"host", "smtp.example.test"}, {"port", 465}, {"user", "me@example.test"}, {"pass", ""},
                     {"reportTo", "boss@example.test"}};
  ok("set_smtp_settings", good);
  // Each case changes one field of the good set, so the refusal can come only from that field.
  // Zero, negative and too large ports are whole numbers, so they reach the range check and get
  // its text, not the "invalid args" one. Host and port messages repeat the value as given, line
  // breaks included.
  const struct {
    const char* key;
    json value;
    std::string error;
  } cases[] = {
      {"host", "smtp.example.test\r\nRCPT TO:<x@y>", "SMTP 服务器地址“smtp.example.test\r\nRCPT TO:<x@y>”无效（只填主机名，不带协议、端口或路径）"},
      {"host", "smtps://smtp.example.test", "SMTP 服务器地址“smtps://smtp.example.test”无效（只填主机名，不带协议、端口或路径）"},
      {"host", "smtp.example.test:25", "SMTP 服务器地址“smtp.example.test:25”无效（只填主机名，不带协议、端口或路径）"},
      {"host", "smtp.example.test/x", "SMTP 服务器地址“smtp.example.test/x”无效（只填主机名，不带协议、端口或路径）"},
      {"port", 0, "SMTP 端口 0 无效（应为 1-65535）"},
      {"port", 70000, "SMTP 端口 70000 无效（应为 1-65535）"},
      {"port", -25, "SMTP 端口 -25 无效（应为 1-65535）"},
      {"user", "me@example.test\r\nBcc: x@y", "发件人地址无效：不能包含换行等控制字符"},
      {"user", "me", "发件人地址无效：缺少 @"},
      {"reportTo", "a@example.test, b@example.test", "收件人地址无效：只能填写一个地址"},
      {"reportTo", "a@example.test\nb@example.test", "收件人地址无效：不能包含换行等控制字符"},
  };
  for (const auto& c : cases) {
    json args = good;
    args[c.key] = c.value;
    EXPECT_EQ(error("set_smtp_settings", args), c.error) << c.key << " " << c.value.dump();
  }
  // Still the first saved set: a refused field must stop the other fields from being written too.
  EXPECT_EQ(ok("get_smtp_settings"), json({{"host", "smtp.example.test"},
                                          {"port", 465},
                                          {"user", "me@example.test"},
                                          {"hasPass", false},
                                          {"reportTo", "boss@example.test"}}));
  // Empty values clear the account, as before.
  ok("set_smtp_settings", {{"host", ""}, {"port", 465}, {"user", ""}, {"pass", ""}, {"reportTo", ""}});
}

// The mail login gets the decrypted secret or an older release's clear text, never a vault text
// that does not decrypt here (it stays stored until the user saves the password again).
TEST_F(SettingsCommands, SmtpPasswordThatDoesNotDecryptIsReportedNotReturned) {
  using veltora::projects::load_smtp_password;
  ok("set_smtp_settings", {{"host", "h"}, {"port", 465}, {"user", "u@h"}, {"pass", "secret"}, {"reportTo", ""}});
  EXPECT_EQ(load_smtp_password(pool).value(), "secret");

  // A key filled with one repeated byte stands for the key of another installation; what matters
  // is that it differs from the one in use here.
  veltora::auth::MasterKey other{};
  other.fill(7);
  const std::string foreign = veltora::auth::encrypt_secret(other, "secret");
  set_setting(pool, "smtp_pass", foreign);
  const auto read = load_smtp_password(pool);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "SMTP 密码无法解密，请到设置页重新保存");
  // The unreadable text must not be mistaken for clear text and encrypted again, which would bury
  // the original under a second layer.
  EXPECT_EQ(*get_setting(pool, "smtp_pass"), foreign);

  // Text that is not in the vault's form is returned as it is, and an empty setting is an empty
  // password, not an error.
  set_setting(pool, "smtp_pass", "old clear pw");
  EXPECT_EQ(load_smtp_password(pool).value(), "old clear pw");
  set_setting(pool, "smtp_pass", "");
  EXPECT_EQ(load_smtp_password(pool).value(), "");
}

TEST_F(SettingsCommands, PreferencesAcceptOnlyKnownKeysAndTruthTexts) {
  EXPECT_EQ(error("set_app_pref", {{"key", "theme"}, {"value", "true"}}), "不支持的偏好键：theme");
  EXPECT_EQ(error("set_app_pref", {{"key", "close_to_tray"}, {"value", "TRUE"}}), "偏好值仅支持 true/false");
  // Neither refusal wrote a row, so the default still applies.
  EXPECT_FALSE(get_setting(pool, "close_to_tray").has_value());

  // The flag belongs to the whole process and may hold what another test left, so it is set to the
  // opposite of the expected result first.
  veltora::close_to_tray_flag() = true;
  ok("set_app_pref", {{"key", "close_to_tray"}, {"value", "false"}});
  // Saving changes the running flag as well as the stored setting, so the choice takes effect
  // without a restart.
  EXPECT_FALSE(veltora::close_to_tray_flag().load());
  EXPECT_EQ(ok("get_app_prefs"), json({{"close_to_tray", false}, {"notifications_enabled", true}}));
  ok("set_app_pref", {{"key", "notifications_enabled"}, {"value", "false"}});
  ok("set_app_pref", {{"key", "close_to_tray"}, {"value", "true"}});
  EXPECT_TRUE(veltora::close_to_tray_flag().load());
  EXPECT_EQ(ok("get_app_prefs"), json({{"close_to_tray", true}, {"notifications_enabled", false}}));
  // A stored preference is on only for the text "true", so "yes" reads as off. This is the reverse
  // of `webhook_enabled`, where an unknown text reads as on.
  set_setting(pool, "notifications_enabled", "yes");
  EXPECT_EQ(ok("get_app_prefs")["notifications_enabled"], false);
}

// The value may be a JSON boolean as well as its text; JSON false and "false" have the same effect.
TEST_F(SettingsCommands, PreferenceValueMayBeAJsonBoolean) {
  veltora::close_to_tray_flag() = true;
  ok("set_app_pref", {{"key", "close_to_tray"}, {"value", false}});
  EXPECT_FALSE(veltora::close_to_tray_flag().load());
  // A JSON boolean is stored as its text, so readers have one form to deal with.
  EXPECT_EQ(*get_setting(pool, "close_to_tray"), "false");
  ok("set_app_pref", {{"key", "notifications_enabled"}, {"value", false}});
  ok("set_app_pref", {{"key", "notifications_enabled"}, {"value", true}});
  EXPECT_EQ(ok("get_app_prefs"), json({{"close_to_tray", false}, {"notifications_enabled", true}}));
  ok("set_app_pref", {{"key", "close_to_tray"}, {"value", true}});
  EXPECT_TRUE(veltora::close_to_tray_flag().load());

  // A number gets the preference's own refusal, not a general argument error, and 1 is not taken
  // as true.
  EXPECT_EQ(error("set_app_pref", {{"key", "close_to_tray"}, {"value", 1}}), "偏好值仅支持 true/false");
  EXPECT_EQ(error("set_app_pref", {{"key", "theme"}, {"value", false}}), "不支持的偏好键：theme");
  EXPECT_EQ(*get_setting(pool, "close_to_tray"), "true");
}

TEST_F(SettingsCommands, ManualCorrectionNeedsAnAnalysedAnswer) {
  pool.execute("INSERT INTO probe_runs (id, project_id, provider, model, created_at) VALUES ('r', 'default', 'p', 'm', 1)");
  // The answer exists but has no row in `analysis_results`, which is where a correction is kept.
  // An unknown answer id therefore gets the same refusal.
  pool.execute("INSERT INTO answer_snapshots (id, run_id, content, created_at) VALUES ('s', 'r', 'A', 1)");
  json args = {{"snapshotId", "s"}, {"mentioned", true}, {"rank", nullptr}, {"sentiment", "neutral"}, {"note", ""}};
  EXPECT_EQ(error("set_manual_override", args), "该回答尚未完成解析，无法保存人工修正");
  args["snapshotId"] = "no-such-answer";
  EXPECT_EQ(error("set_manual_override", args), "该回答尚未完成解析，无法保存人工修正");

  pool.execute("INSERT INTO analysis_results (id, snapshot_id, brand_mentioned, created_at) VALUES ('a', 's', 1, 1)");
  args["snapshotId"] = "s";
  ok("set_manual_override", args);
  // The correction is stored under the analysis names, so `mentioned` becomes `brand_mentioned`
  // and `rank` becomes `mention_rank`. A null rank is written out as null, not dropped.
  EXPECT_EQ(scalar(pool, "SELECT manual_override_json FROM analysis_results WHERE id = 'a'"),
            R"({"brand_mentioned":true,"mention_rank":null,"note":"","sentiment":"neutral"})");
  // A second save replaces the whole correction. The rank of -3 and the free sentiment text are
  // stored as given, without a range or word check.
  ok("set_manual_override",
     {{"snapshotId", "s"}, {"mentioned", false}, {"rank", -3}, {"sentiment", "负面"}, {"note", "手工 \"改\""}});
  EXPECT_EQ(scalar(pool, "SELECT manual_override_json FROM analysis_results WHERE id = 'a'"),
            R"({"brand_mentioned":false,"mention_rank":-3,"note":"手工 \"改\"","sentiment":"负面"})");
  // The analysed value stays 1 although the correction says false: corrections sit beside the
  // analysis and do not overwrite it.
  EXPECT_EQ(scalar(pool, "SELECT brand_mentioned FROM analysis_results WHERE id = 'a'"), "1");
  EXPECT_NE(error("set_manual_override", {{"snapshotId", "s"}, {"mentioned", true}, {"rank", 1.5}, {"sentiment", ""},
                                          {"note", ""}})
                .find("invalid args `rank`"),
            std::string::npos);
}

}  // namespace
